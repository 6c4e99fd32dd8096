/*
 * Checks the address ranges a miner scan walks and the address arithmetic beside them. Ranges come
 * from one interval or from a list of intervals, and a shared helper collects their addresses as
 * text through the iterator, up to a limit. The tests cover byte carries, both ends of the address
 * space, merging of intervals and refusal of bad bounds. The remaining tests cover comparing,
 * stepping and parsing single addresses, for IPv4 and IPv6.
 */
#include "core/async/failure.h"
#include "core/miner/internet_address_utils.h"
#include "core/miner/miner_scan_range.h"
#include "core/miner/miner_scan_range_by_intervals.h"
#include "test_support.h"

namespace {
QHostAddress ip(const char *text) {
    return QHostAddress(QString::fromLatin1(text));
}

// Collects at most atMost addresses. The size is tested before moveNext, so a walk that reaches
// the limit does not advance once more, and a range that never ended would fail the test instead
// of hanging it.
QStringList walk(const MinerScanRange &range, int atMost = 100000) {
    QStringList result;
    auto it = range.iterator();
    while (result.size() < atMost && it.moveNext())
        result << it.current().toString();
    return result;
}
} // namespace

class TestMinerScanRange : public QObject {
    Q_OBJECT

private slots:
    void intervals_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("carry into the third byte")
            << "10.0.0.254"
            << "10.0.1.1" << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
        QTest::newRow("equal bounds") << "10.0.0.9"
                                      << "10.0.0.9" << QStringList{"10.0.0.9"};
        // Reversed bounds are no error for a single interval: the first address is yielded and the
        // walk ends. The interval list below refuses them instead.
        QTest::newRow("first above last") << "10.0.0.9"
                                          << "10.0.0.1" << QStringList{"10.0.0.9"};
        QTest::newRow("top of the space") << "255.255.255.254"
                                          << "255.255.255.255" << QStringList{"255.255.255.254", "255.255.255.255"};
    }
    void intervals() {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QStringList, expected);
        const auto range = MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));
        QCOMPARE(walk(*range), expected);
        // A range can be walked again from the start, also with range-for.
        QStringList again;
        for (const QHostAddress &address : *range)
            again << address.toString();
        QCOMPARE(again, expected);
    }

    void defaultRangeYields253() {
        const auto range = MinerScanRange::fromInterval(ip("192.168.1.2"), ip("192.168.1.254"));
        const QStringList all = walk(*range);
        // Both bounds count: 254 - 2 + 1 = 253.
        QCOMPARE(all.size(), 253);
        QCOMPARE(all.first(), QStringLiteral("192.168.1.2"));
        QCOMPARE(all.last(), QStringLiteral("192.168.1.254"));
    }

    void hugeRangeIsLazy() {
        // 16.7 million addresses: walking the first few must not build a list.
        const auto range = MinerScanRange::fromInterval(ip("10.0.0.0"), ip("10.255.255.255"));
        QCOMPARE(walk(*range, 3), (QStringList{"10.0.0.0", "10.0.0.1", "10.0.0.2"}));
        // next depends just on the address it is given, so the end of the range can be tested
        // without walking there.
        QCOMPARE(range->next(ip("10.255.255.254"))->toString(), QStringLiteral("10.255.255.255"));
        QVERIFY(!range->next(ip("10.255.255.255")));
    }

    void severalIntervals_data() {
        // The bounds are a flat list read in pairs: first, last, first, last. Each row needs an
        // even number of them.
        QTest::addColumn<QStringList>("bounds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << QStringList{"10.0.0.1", "10.0.0.3"} << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
        QTest::newRow("given out of order") << QStringList{"10.0.0.9", "10.0.0.9", "10.0.0.1", "10.0.0.2"}
                                            << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.9"};
        QTest::newRow("overlapping") << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.2", "10.0.0.4"}
                                     << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        QTest::newRow("duplicate single")
            << QStringList{"10.0.0.5", "10.0.0.5", "10.0.0.5", "10.0.0.5"} << QStringList{"10.0.0.5"};
        QTest::newRow("adjacent across a byte") << QStringList{"10.0.1.0", "10.0.1.1", "10.0.0.254", "10.0.0.255"}
                                                << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
        QTest::newRow("contained") << QStringList{"10.0.0.1", "10.0.0.4", "10.0.0.2", "10.0.0.2"}
                                   << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        // Here one interval already ends at the largest 32-bit value, so a test for adjacency that
        // adds 1 to that end would wrap to 0.
        QTest::newRow("top of the space")
            << QStringList{"255.255.255.255", "255.255.255.255", "255.255.255.254", "255.255.255.254"}
            << QStringList{"255.255.255.254", "255.255.255.255"};
    }
    void severalIntervals() {
        QFETCH(QStringList, bounds);
        QFETCH(QStringList, expected);
        std::vector<MinerScanRangeByIntervals::Interval> intervals;
        for (qsizetype i = 0; i < bounds.size(); i += 2)
            intervals.emplace_back(QHostAddress(bounds[i]).toIPv4Address(),
                                   QHostAddress(bounds[i + 1]).toIPv4Address());
        const MinerScanRangeByIntervals range(intervals);
        QCOMPARE(walk(range), expected);
        // The size counts distinct addresses: the overlapping row has two intervals of three
        // addresses each but a size of 4.
        QCOMPARE(range.size(), quint64(expected.size()));
    }

    void severalIntervalsAreLazyAndSkipGaps() {
        // Two /8 blocks and a single address: walking across the gaps must not build a list.
        const MinerScanRangeByIntervals range({{ip("11.0.0.0").toIPv4Address(), ip("11.255.255.255").toIPv4Address()},
                                               {ip("10.0.0.7").toIPv4Address(), ip("10.0.0.7").toIPv4Address()},
                                               {ip("12.0.0.0").toIPv4Address(), ip("12.255.255.255").toIPv4Address()}});
        QCOMPARE(range.intervals().size(), size_t(2));
        QCOMPARE(range.size(), quint64(1) + quint64{2} * 16777216);
        QCOMPARE(walk(range, 3), (QStringList{"10.0.0.7", "11.0.0.0", "11.0.0.1"}));
        // Steps over the seam between the two merged blocks.
        QCOMPARE(range.next(ip("11.255.255.255"))->toString(), QStringLiteral("12.0.0.0"));
        QVERIFY(!range.next(ip("12.255.255.255")));
        // An IPv6 address has no successor in an IPv4 range; the answer is empty, not an
        // exception.
        QVERIFY(!range.next(ip("::1")));
    }

    void badIntervalListsAreRefused() {
        // An empty list and an interval whose first number is above its last both throw when the
        // range is built.
        QVERIFY_THROWS_EXCEPTION(Failure, MinerScanRangeByIntervals({}));
        QVERIFY_THROWS_EXCEPTION(Failure, MinerScanRangeByIntervals({{2, 1}}));
    }

    void iteratorProtocol() {
        const auto range = MinerScanRange::fromInterval(ip("10.0.0.1"), ip("10.0.0.1"));
        auto it = range->iterator();
        // Before the first moveNext the iterator stands on no address of the range and reports
        // 0.0.0.0. After the end, moveNext keeps returning false and current stays on the last
        // address.
        QCOMPARE(it.current().toString(), QStringLiteral("0.0.0.0"));
        QVERIFY(it.moveNext());
        QVERIFY(!it.moveNext());
        QVERIFY(!it.moveNext());
        QCOMPARE(it.current().toString(), QStringLiteral("10.0.0.1"));
    }

    void nonIPv4BoundsAreRefused_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("IPv6 first") << "::1"
                                    << "10.0.0.1";
        QTest::newRow("IPv6 last") << "10.0.0.1"
                                   << "fe80::1";
        QTest::newRow("both IPv6") << "::1"
                                   << "::2";
        // An empty text makes a null QHostAddress, which is neither IPv4 nor IPv6 and is refused
        // like the IPv6 bounds.
        QTest::newRow("null") << ""
                              << "10.0.0.1";
    }
    void nonIPv4BoundsAreRefused() {
        QFETCH(QString, first);
        QFETCH(QString, last);
        try {
            MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));
            QFAIL("range accepted");
        } catch (const Failure &failure) {
            QVERIFY(failure.text().startsWith(QStringLiteral("Exception: A scan range needs two IPv4 addresses")));
        }
    }

    void compare_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("numeric, not text order") << "10.0.0.2"
                                                 << "10.0.0.10" << -1;
        QTest::newRow("first byte decides") << "192.168.1.200"
                                            << "10.0.0.1" << 1;
        // Read as a signed byte, 200 would be -56 and sort below 100.
        QTest::newRow("unsigned bytes") << "10.0.0.200"
                                        << "10.0.0.100" << 1;
        QTest::newRow("equal") << "10.0.0.1"
                               << "10.0.0.1" << 0;
        // The family decides before the bytes do: even the highest IPv4 address sorts before the
        // lowest IPv6 one.
        QTest::newRow("IPv4 before IPv6") << "255.255.255.255"
                                          << "::" << -1;
        QTest::newRow("IPv6 bytes") << "::2"
                                    << "::1" << 1;
    }
    void compare() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int result = InternetAddressUtils::compare(QHostAddress(a), QHostAddress(b));
        // Reduces the result to -1, 0 or 1, since the rows fix the order and not the size of the
        // difference.
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    void compareValues() {
        // The exact values are the difference of the first unequal bytes, 2 - 10 = -8, and for
        // mixed families the difference of the address lengths, 4 - 16 = -12.
        QCOMPARE(InternetAddressUtils::compare(ip("10.0.0.2"), ip("10.0.0.10")), -8);
        QCOMPARE(InternetAddressUtils::compare(ip("1.2.3.4"), ip("::")), -12);
    }

    void successorUnderMask_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("next");
        // Bits set in the mask must keep their value. The last byte is the only free one here and
        // is already 255, so there is no successor.
        QTest::newRow("host bits exhausted") << "192.168.1.255"
                                             << "255.255.255.0"
                                             << "";
        QTest::newRow("plain carry") << "192.168.1.255"
                                     << "0.0.0.0"
                                     << "192.168.2.0";
        QTest::newRow("inside the host bits") << "192.168.1.254"
                                              << "255.255.255.0"
                                              << "192.168.1.255";
        QTest::newRow("overflow") << "255.255.255.255"
                                  << "0.0.0.0"
                                  << "";
        // The mask holds the bit worth 2, which is 0 in 10.0.0.1. Addresses ending in 2 and 3
        // would set it, so the carry passes over it and gives 10.0.0.4.
        QTest::newRow("held bit skipped") << "10.0.0.1"
                                          << "0.0.0.2"
                                          << "10.0.0.4";
        QTest::newRow("IPv6") << "fe80::ffff"
                              << "::"
                              << "fe80::1:0";
    }
    void successorUnderMask() {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(QString, next);
        const auto result = InternetAddressUtils::nextInternetAddress(QHostAddress(address), QHostAddress(mask));
        // A missing successor becomes an empty string, the form the rows use for it.
        QCOMPARE(result ? result->toString() : QString(), next);
    }

    void shortMaskIsAnIndexError() {
        // The mask needs as many bytes as the address; 4 against 16 throws Failure.
        QVERIFY_THROWS_EXCEPTION(Failure, InternetAddressUtils::nextAddress(QByteArray(16, '\0'), QByteArray(4, '\0')));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::newRow("IPv4") << "10.0.0.1" << true;
        QTest::newRow("IPv6") << "fe80::1" << true;
        // Only address literals parse; a host name gives no value.
        QTest::newRow("host name") << "miner.local" << false;
        QTest::newRow("abc") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("out of range") << "192.168.1.300" << false;
        // Blanks are not trimmed, so a caller with typed text has to do that first.
        QTest::newRow("blanks") << " 10.0.0.1" << false;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QCOMPARE(InternetAddressUtils::parse(text).has_value(), parses);
    }
};

QTEST_GUILESS_MAIN(TestMinerScanRange)
#include "test_miner_scan_range.moc"
