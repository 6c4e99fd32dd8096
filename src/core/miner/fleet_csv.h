#pragma once

#include "core/miner/miner_row.h"

#include <QList>
#include <QString>

// The fleet as comma-separated values, the same for the command line and the fleet screen: a header
// row, then one line per miner quoted as RFC 4180 says, the offered versions joined with ", ", the
// firmware version "unknown" when the miner reports none, then the row's status (MinerRow::status) and
// last the hardware address (empty when not known).
class FleetCsv final {
public:
    FleetCsv() = delete;

    static QString csv(const QList<MinerRow> &rows);
    // One cell: control characters and bidirectional controls removed, a leading formula character
    // neutralised, quoted when needed.
    static QString field(const QString &text);
    // U+202A to U+202E and U+2066 to U+2069: a host name holding one could show itself, and the
    // cells after it, in an order other than the one stored.
    static bool isBidiControl(QChar c);
};
