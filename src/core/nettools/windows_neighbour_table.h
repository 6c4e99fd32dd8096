#pragma once

#include "core/nettools/neighbour_table.h"

// Windows: GetIpNetTable2 of the IP Helper API.
class WindowsNeighbourTable final : public NeighbourTable {
public:
    WindowsNeighbourTable() = default;

    QHash<quint32, QString> ipv4() const override;
};
