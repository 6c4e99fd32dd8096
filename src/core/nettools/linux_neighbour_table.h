#pragma once

#include "core/nettools/neighbour_table.h"

// Linux: /proc/net/arp of the network namespace this process runs in.
class LinuxNeighbourTable final : public NeighbourTable {
public:
    LinuxNeighbourTable() = default;

    QHash<quint32, QString> ipv4() const override;

    // The complete entries of the file's text (flag ATF_COM set).
    static QHash<quint32, QString> parse(const QString &text);
};
