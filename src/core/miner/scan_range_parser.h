#pragma once

#include "core/miner/miner_scan_range_by_intervals.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Reads scan ranges as the command line and the settings take them: FIRST-LAST, a CIDR block (its
// host addresses) or one address, all IPv4 in dotted decimal. Anything else is a Failure whose text
// names the entry.
class ScanRangeParser final {
public:
    using Interval = MinerScanRangeByIntervals::Interval;

    ScanRangeParser() = delete;

    static Interval parse(const QString &text);
    static std::vector<Interval> parseAll(const QStringList &texts);
    // One address in dotted decimal, as --miners takes it.
    static QHostAddress parseAddress(const QString &text);

    // The entries of a list of ranges, separated by commas, blanks or line breaks.
    static QStringList split(const QString &list);
    // Why the entry is not a range; none when it is one.
    static std::optional<QString> check(const QString &text);

    // The host addresses of a CIDR block: without the network and broadcast addresses, except for
    // /31 (two hosts on a point-to-point link) and /32 (the one address). Host bits of base are ignored.
    static Interval hostsOfBlock(quint32 base, int prefixLength);
};
