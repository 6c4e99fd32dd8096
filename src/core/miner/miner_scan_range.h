#pragma once

#include <QHostAddress>

#include <iterator>
#include <memory>
#include <optional>

class MinerScanRangeIterator;

// An ascending, inclusive sequence of addresses probed by one scan. A kind of range gives its first
// address and the successor of an address; iteration is lazy and can be repeated.
class MinerScanRange {
public:
    // Ranges larger than this are most likely a slip (a /8 typed for a /24) and take hours to scan:
    // the front ends ask before they use one.
    static constexpr quint64 LargeRange = 65536;

    virtual ~MinerScanRange() = default;

    // A range from first to last inclusive. Both bounds must be IPv4 addresses; anything else is
    // refused with a Failure (a scan mask has four bytes).
    static std::shared_ptr<const MinerScanRange> fromInterval(const QHostAddress &first, const QHostAddress &last);

    virtual QHostAddress first() const = 0;
    virtual std::optional<QHostAddress> next(const QHostAddress &address) const = 0;
    // How many addresses the range holds.
    virtual quint64 size() const = 0;
    // The same walk on IPv4 addresses as numbers. A scan takes one step per address, and a QHostAddress
    // step builds byte arrays; a kind of range that knows its addresses as numbers answers here.
    virtual quint32 firstIPv4() const { return first().toIPv4Address(); }
    virtual std::optional<quint32> nextIPv4(quint32 address) const;
    // Whether the range holds the IPv4 address (as a number).
    virtual bool containsIPv4(quint32 address) const;

    MinerScanRangeIterator iterator() const;

    // Range-for support over the same protocol.
    class StlIterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QHostAddress;
        using difference_type = std::ptrdiff_t;
        using pointer = const QHostAddress *;
        using reference = const QHostAddress &;

        StlIterator() = default;
        explicit StlIterator(const MinerScanRange *range);
        reference operator*() const { return m_current.value(); }
        StlIterator &operator++();
        bool operator==(const StlIterator &other) const {
            return m_current.has_value() == other.m_current.has_value() &&
                   (!m_current || *m_current == *other.m_current);
        }

    private:
        const MinerScanRange *m_range = nullptr;
        std::optional<QHostAddress> m_current;
    };
    StlIterator begin() const { return StlIterator(this); }
    StlIterator end() const { return {}; }
};

class MinerScanRangeByInterval final : public MinerScanRange {
public:
    MinerScanRangeByInterval(const QHostAddress &first, const QHostAddress &last);

    QHostAddress first() const override { return m_first; }
    const QHostAddress &last() const { return m_last; }
    // The plain successor, or none past the last address or past 255.255.255.255.
    std::optional<QHostAddress> next(const QHostAddress &address) const override;
    quint64 size() const override;
    quint32 firstIPv4() const override { return m_firstIPv4; }
    std::optional<quint32> nextIPv4(quint32 address) const override;
    bool containsIPv4(quint32 address) const override { return address >= m_firstIPv4 && address <= m_lastIPv4; }

private:
    QHostAddress m_first;
    QHostAddress m_last;
    quint32 m_firstIPv4;
    quint32 m_lastIPv4;
};

// Walks one range: moveNext, then current.
class MinerScanRangeIterator final {
public:
    explicit MinerScanRangeIterator(const MinerScanRange &range);

    bool moveNext();
    // The address last yielded; 0.0.0.0 before the first successful moveNext.
    QHostAddress current() const;
    quint32 currentIPv4() const { return m_current.value_or(0); }

private:
    const MinerScanRange *m_range;
    std::optional<quint32> m_current;
};
