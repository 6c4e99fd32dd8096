/*
 * Dumps the kernel's link-layer routes into a buffer with sysctl and walks them as a chain of
 * variable-length messages, each a header followed by the destination and its link-layer address.
 * Six-byte addresses that macText accepts go into a hash keyed by the IPv4 address in host byte
 * order. A failed size query, an empty table or two failed reads give an empty hash.
 */
#include "core/nettools/mac_neighbour_table.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysctl.h>

#include <cstddef>
#include <cstring>

QHash<quint32, QString> MacNeighbourTable::ipv4() const {
    QHash<quint32, QString> entries;
    int mib[6] = {CTL_NET, PF_ROUTE, 0, AF_INET, NET_RT_FLAGS, RTF_LLINFO};
    // The table can grow between asking its size and reading it: a little room more, and a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t size = 0;
        if (sysctl(mib, 6, nullptr, &size, nullptr, 0) != 0)
            return entries;
        if (size == 0)
            return entries;
        // A reported 800 bytes makes a buffer of 900. The second sysctl sets size to the bytes it
        // wrote, so end below marks the data and not the buffer.
        size += size / 8;
        QByteArray buffer(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (sysctl(mib, 6, buffer.data(), &size, nullptr, 0) != 0)
            continue;
        const char *next = buffer.constData();
        const char *end = next + size;
        while (next + sizeof(rt_msghdr) <= end) {
            rt_msghdr header;
            std::memcpy(&header, next, sizeof header);
            // A zero length would keep the loop on the same message for good; either case ends the
            // walk with the entries found so far.
            if (header.rtm_msglen == 0 || next + header.rtm_msglen > end)
                break;
            const char *addresses = next + sizeof(rt_msghdr);
            sockaddr_in destination;
            std::memcpy(&destination, addresses, sizeof destination);
            // The link-layer address follows the destination, rounded up to a long as the kernel lays it out.
            const size_t step = destination.sin_len > 0
                                    ? ((destination.sin_len + sizeof(long) - 1) & ~(sizeof(long) - 1))
                                    : sizeof(long);
            if (destination.sin_family == AF_INET &&
                addresses + step + sizeof(sockaddr_dl) <= next + header.rtm_msglen) {
                sockaddr_dl link;
                std::memcpy(&link, addresses + step, sizeof link);
                if (link.sdl_family == AF_LINK && link.sdl_alen == 6) {
                    // sdl_data starts with the interface name, sdl_nlen bytes without a
                    // terminator: after "en0" the MAC begins at its fourth byte.
                    const auto *bytes = reinterpret_cast<const unsigned char *>(addresses + step) +
                                        offsetof(sockaddr_dl, sdl_data) + link.sdl_nlen;
                    const QString mac = macText(bytes, link.sdl_alen);
                    if (!mac.isEmpty())
                        entries.insert(ntohl(destination.sin_addr.s_addr), mac);
                }
            }
            next += header.rtm_msglen;
        }
        return entries;
    }
    return entries;
}

std::shared_ptr<NeighbourTable> NeighbourTable::system() {
    return std::make_shared<MacNeighbourTable>();
}
