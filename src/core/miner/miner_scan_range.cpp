/*
 * Walks IPv4 ranges lazily: each step asks the range for the successor of the current address, and
 * no successor ends the walk. The base class answers number steps through the QHostAddress ones
 * and finds an address by walking, while the interval range computes both directly from bounds
 * held as numbers. Both iterators hold only a pointer to the range, so it must outlive them.
 */
#include "core/miner/miner_scan_range.h"

#include "core/async/failure.h"
#include "core/miner/internet_address_utils.h"

#include <limits>

std::shared_ptr<const MinerScanRange> MinerScanRange::fromInterval(const QHostAddress &first,
                                                                   const QHostAddress &last) {
    if (first.protocol() != QAbstractSocket::IPv4Protocol || last.protocol() != QAbstractSocket::IPv4Protocol)
        throw Failure::withMessage(QStringLiteral("A scan range needs two IPv4 addresses, not %1 to %2")
                                       .arg(first.toString(), last.toString()));
    return std::make_shared<MinerScanRangeByInterval>(first, last);
}

MinerScanRangeIterator MinerScanRange::iterator() const {
    return MinerScanRangeIterator(*this);
}

MinerScanRange::StlIterator::StlIterator(const MinerScanRange *range) : m_range(range), m_current(range->first()) {}

MinerScanRange::StlIterator &MinerScanRange::StlIterator::operator++() {
    // Past the last address this becomes empty, which equals end(); advancing further throws,
    // since value() has nothing to return.
    m_current = m_range->next(m_current.value());
    return *this;
}

std::optional<quint32> MinerScanRange::nextIPv4(quint32 address) const {
    const std::optional<QHostAddress> successor = next(QHostAddress(address));
    if (!successor)
        return std::nullopt;
    return successor->toIPv4Address();
}

bool MinerScanRange::containsIPv4(quint32 address) const {
    for (std::optional<quint32> at = firstIPv4(); at && *at <= address; at = nextIPv4(*at)) {
        if (*at == address)
            return true;
    }
    return false;
}

MinerScanRangeByInterval::MinerScanRangeByInterval(const QHostAddress &first, const QHostAddress &last)
    : m_first(first), m_last(last), m_firstIPv4(first.toIPv4Address()), m_lastIPv4(last.toIPv4Address()) {}

std::optional<QHostAddress> MinerScanRangeByInterval::next(const QHostAddress &address) const {
    auto successor = InternetAddressUtils::nextInternetAddress(address, InternetAddressUtils::anyIPv4());
    if (!successor || InternetAddressUtils::compare(*successor, m_last) > 0)
        return std::nullopt;
    return successor;
}

std::optional<quint32> MinerScanRangeByInterval::nextIPv4(quint32 address) const {
    // The maximum is tested first: adding 1 to it wraps to 0, which would pass the comparison and
    // restart the walk.
    if (address == std::numeric_limits<quint32>::max() || address + 1 > m_lastIPv4)
        return std::nullopt;
    return address + 1;
}

MinerScanRangeIterator::MinerScanRangeIterator(const MinerScanRange &range) : m_range(&range) {}

bool MinerScanRangeIterator::moveNext() {
    // A failed step leaves m_current on the last address, so further calls fail too instead of
    // starting over.
    const auto candidate = m_current ? m_range->nextIPv4(*m_current) : std::optional<quint32>(m_range->firstIPv4());
    if (!candidate)
        return false;
    m_current = candidate;
    return true;
}

QHostAddress MinerScanRangeIterator::current() const {
    return m_current ? QHostAddress(*m_current) : InternetAddressUtils::anyIPv4();
}

quint64 MinerScanRangeByInterval::size() const {
    const quint32 first = m_first.toIPv4Address();
    const quint32 last = m_last.toIPv4Address();
    return last < first ? 1 : quint64(last) - first + 1;
}
