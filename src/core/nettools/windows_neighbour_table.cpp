#include "core/nettools/windows_neighbour_table.h"

// The order matters: winsock2 before windows, then the IP Helper, whose header brings netioapi.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

QHash<quint32, QString> WindowsNeighbourTable::ipv4() const {
    QHash<quint32, QString> entries;
    MIB_IPNET_TABLE2 *table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || table == nullptr)
        return entries;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2 &row = table->Table[i];
        // Incomplete and unreachable entries have no address worth trusting yet.
        if (row.State == NlnsIncomplete || row.State == NlnsUnreachable)
            continue;
        const QString mac = macText(row.PhysicalAddress, static_cast<int>(row.PhysicalAddressLength));
        if (mac.isEmpty())
            continue;
        entries.insert(ntohl(row.Address.Ipv4.sin_addr.s_addr), mac);
    }
    FreeMibTable(table);
    return entries;
}

std::shared_ptr<NeighbourTable> NeighbourTable::system() {
    return std::make_shared<WindowsNeighbourTable>();
}
