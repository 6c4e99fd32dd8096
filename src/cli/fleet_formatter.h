#pragma once

#include "core/miner/miner_row.h"

#include <QList>
#include <QString>

// The scan's result in its three formats. The firmware version reads "unknown" when the miner
// reports none (null in JSON); information not yet reported is empty (null in JSON). A miner whose
// information could not be read shows why in its status.
class FleetFormatter final {
public:
    FleetFormatter() = delete;

    static QString table(const QList<MinerRow> &rows);
    // An array of objects: address, hostName, model, platform, installType, buildName, fwVersion,
    // updates (channel, version, label, url), status ("ok", "unreadable", null before the first
    // refresh ended) and failure (the reason when unreadable, else null).
    static QString json(const QList<MinerRow> &rows);
    // The fleet screen's export too: see FleetCsv.
    static QString csv(const QList<MinerRow> &rows);
};
