#pragma once

#include "core/miner/miner_scan_range.h"

#include <utility>
#include <vector>

// Several IPv4 intervals walked as one range: ascending, each address once. The intervals are kept
// sorted and merged, so overlapping or adjacent ones never yield an address twice; addresses are
// computed on demand, never listed.
class MinerScanRangeByIntervals final : public MinerScanRange {
public:
    // Inclusive [first, last] pairs of IPv4 addresses as numbers, in any order, possibly overlapping.
    using Interval = std::pair<quint32, quint32>;

    // Throws a Failure for an empty list or an interval whose first address is above its last.
    explicit MinerScanRangeByIntervals(std::vector<Interval> intervals);

    QHostAddress first() const override;
    std::optional<QHostAddress> next(const QHostAddress &address) const override;
    quint32 firstIPv4() const override { return m_intervals.front().first; }
    std::optional<quint32> nextIPv4(quint32 address) const override;
    bool containsIPv4(quint32 address) const override;

    // The sorted, merged intervals.
    const std::vector<Interval> &intervals() const { return m_intervals; }
    // How many addresses the range yields.
    quint64 size() const override;

private:
    std::vector<Interval> m_intervals;
};
