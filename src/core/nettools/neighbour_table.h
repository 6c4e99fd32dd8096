#pragma once

#include <QHash>
#include <QString>

#include <memory>

// The system's table of the hardware (MAC) addresses of hosts on the same link, as the kernel learnt
// them from the traffic it sent there: a miner that a scan just reached is in it when it shares a link
// with this computer, and absent behind a router. Each system reads it its own way; system() is this
// build's.
class NeighbourTable {
    Q_DISABLE_COPY_MOVE(NeighbourTable)

public:
    NeighbourTable() = default;
    virtual ~NeighbourTable() = default;

    static std::shared_ptr<NeighbourTable> system();

    // The complete IPv4 entries: address (as a number) to MAC ("02:00:00:aa:bb:01", lower case).
    // Empty when the table cannot be read: then no miner has a known MAC, which is never an error.
    virtual QHash<quint32, QString> ipv4() const = 0;

    // Six bytes as the table spells them; empty for all zeros or broadcast (an entry being resolved).
    static QString macText(const unsigned char *bytes, int length);
    // A MAC typed by a person or another program (colons, dashes or none; any case), spelt as ipv4() spells it;
    // empty when it is not one.
    static QString normalisedMac(const QString &text);
};
