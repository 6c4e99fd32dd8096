#include "core/nettools/linux_neighbour_table.h"

#include <QFile>
#include <QHostAddress>

namespace {
// The kernel's ATF_COM: the entry has its hardware address.
constexpr uint CompleteFlag = 0x2;
} // namespace

QHash<quint32, QString> LinuxNeighbourTable::parse(const QString &text) {
    // "IP address  HW type  Flags  HW address  Mask  Device", one entry a line after the title.
    QHash<quint32, QString> entries;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 4)
            continue;
        bool ok = false;
        const uint flags = fields[2].toUInt(&ok, 16);
        if (!ok || !(flags & CompleteFlag))
            continue;
        const QHostAddress address(fields[0]);
        const QString mac = normalisedMac(fields[3]);
        if (address.protocol() != QAbstractSocket::IPv4Protocol || mac.isEmpty())
            continue;
        entries.insert(address.toIPv4Address(), mac);
    }
    return entries;
}

QHash<quint32, QString> LinuxNeighbourTable::ipv4() const {
    QFile file(QStringLiteral("/proc/net/arp"));
    // A file of the kernel's: its size reads as 0, so it is read whole rather than by size.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return parse(QString::fromLatin1(file.readAll()));
}

#ifdef Q_OS_LINUX
std::shared_ptr<NeighbourTable> NeighbourTable::system() {
    return std::make_shared<LinuxNeighbourTable>();
}
#endif
