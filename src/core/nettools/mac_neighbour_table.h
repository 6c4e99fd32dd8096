#pragma once

#include "core/nettools/neighbour_table.h"

// macOS: the routing table's link-layer entries (sysctl NET_RT_FLAGS with RTF_LLINFO), as arp -a reads them.
class MacNeighbourTable final : public NeighbourTable {
public:
    MacNeighbourTable() = default;

    QHash<quint32, QString> ipv4() const override;
};
