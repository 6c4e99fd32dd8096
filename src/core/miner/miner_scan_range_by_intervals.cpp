/*
 * Turns a list of address intervals into one ascending walk without repeats. The constructor
 * checks, sorts and merges them once; stepping, membership and counting then rely on m_intervals
 * being non-empty, ascending and separated by gaps. Stepping and membership find their interval by
 * binary search.
 */
#include "core/miner/miner_scan_range_by_intervals.h"

#include "core/async/failure.h"

#include <algorithm>

MinerScanRangeByIntervals::MinerScanRangeByIntervals(std::vector<Interval> intervals) {
    if (intervals.empty())
        throw Failure::withMessage(QStringLiteral("A scan range needs at least one interval"));
    for (const Interval &interval : intervals) {
        if (interval.first > interval.second)
            throw Failure::withMessage(QStringLiteral("A scan interval cannot start after its end"));
    }
    // Pairs sort by first address, so each interval can only touch or overlap the last merged one.
    // For example 20-30, 1-5, 6-9 becomes 1-9, 20-30.
    std::sort(intervals.begin(), intervals.end());
    m_intervals.push_back(intervals.front());
    for (auto it = intervals.cbegin() + 1; it != intervals.cend(); ++it) {
        Interval &last = m_intervals.back();
        // Adjacent intervals merge too; the 64-bit sum cannot wrap at 255.255.255.255.
        if (quint64(it->first) <= quint64(last.second) + 1)
            last.second = std::max(last.second, it->second);
        else
            m_intervals.push_back(*it);
    }
}

QHostAddress MinerScanRangeByIntervals::first() const {
    return QHostAddress(m_intervals.front().first);
}

std::optional<QHostAddress> MinerScanRangeByIntervals::next(const QHostAddress &address) const {
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const std::optional<quint32> successor = nextIPv4(address.toIPv4Address());
    if (!successor)
        return std::nullopt;
    return QHostAddress(*successor);
}

std::optional<quint32> MinerScanRangeByIntervals::nextIPv4(quint32 address) const {
    // The first interval that starts above the address; the one before it is the only one that can hold it.
    const auto above = std::upper_bound(m_intervals.cbegin(), m_intervals.cend(), address,
                                        [](quint32 v, const Interval &interval) { return v < interval.first; });
    if (above != m_intervals.cbegin()) {
        const Interval &holding = *(above - 1);
        // Being below the interval's end, the address can be raised by 1 without wrapping. With
        // 1-9 and 20-30, 4 gives 5, while 9 falls through to 20.
        if (address < holding.second)
            return address + 1;
    }
    if (above == m_intervals.cend())
        return std::nullopt;
    return above->first;
}

bool MinerScanRangeByIntervals::containsIPv4(quint32 address) const {
    const auto above = std::upper_bound(m_intervals.cbegin(), m_intervals.cend(), address,
                                        [](quint32 v, const Interval &interval) { return v < interval.first; });
    // With 1-9 and 20-30, 15 has 1-9 before it and fails as 15 > 9; 0 has no interval before it.
    return above != m_intervals.cbegin() && address <= (above - 1)->second;
}

quint64 MinerScanRangeByIntervals::size() const {
    quint64 total = 0;
    // Merged intervals share no address, so their sizes simply add up.
    for (const Interval &interval : m_intervals)
        total += quint64(interval.second) - interval.first + 1;
    return total;
}
