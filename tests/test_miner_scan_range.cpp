#include "async/failure.h"
#include "miner/internet_address_utils.h"
#include "miner/miner_scan_range.h"
#include "test_support.h"

namespace {
QHostAddress ip(const char *text) { return QHostAddress(QString::fromLatin1(text)); }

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
            << "10.0.0.254" << "10.0.1.1" << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
        QTest::newRow("equal bounds") << "10.0.0.9" << "10.0.0.9" << QStringList{"10.0.0.9"};
        QTest::newRow("first above last") << "10.0.0.9" << "10.0.0.1" << QStringList{"10.0.0.9"};
        QTest::newRow("top of the space")
            << "255.255.255.254" << "255.255.255.255" << QStringList{"255.255.255.254", "255.255.255.255"};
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
        QCOMPARE(all.size(), 253);
        QCOMPARE(all.first(), QStringLiteral("192.168.1.2"));
        QCOMPARE(all.last(), QStringLiteral("192.168.1.254"));
    }

    void hugeRangeIsLazy() {
        // 16.7 million addresses: walking the first few must not build a list.
        const auto range = MinerScanRange::fromInterval(ip("10.0.0.0"), ip("10.255.255.255"));
        QCOMPARE(walk(*range, 3), (QStringList{"10.0.0.0", "10.0.0.1", "10.0.0.2"}));
        QCOMPARE(range->next(ip("10.255.255.254"))->toString(), QStringLiteral("10.255.255.255"));
        QVERIFY(!range->next(ip("10.255.255.255")));
    }

    void iteratorProtocol() {
        const auto range = MinerScanRange::fromInterval(ip("10.0.0.1"), ip("10.0.0.1"));
        auto it = range->iterator();
        QCOMPARE(it.current().toString(), QStringLiteral("0.0.0.0"));
        QVERIFY(it.moveNext());
        QVERIFY(!it.moveNext());
        QVERIFY(!it.moveNext());
        QCOMPARE(it.current().toString(), QStringLiteral("10.0.0.1"));
    }

    void nonIPv4BoundsAreRefused_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("IPv6 first") << "::1" << "10.0.0.1";
        QTest::newRow("IPv6 last") << "10.0.0.1" << "fe80::1";
        QTest::newRow("both IPv6") << "::1" << "::2";
        QTest::newRow("null") << "" << "10.0.0.1";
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
        QTest::newRow("numeric, not text order") << "10.0.0.2" << "10.0.0.10" << -1;
        QTest::newRow("first byte decides") << "192.168.1.200" << "10.0.0.1" << 1;
        QTest::newRow("unsigned bytes") << "10.0.0.200" << "10.0.0.100" << 1;
        QTest::newRow("equal") << "10.0.0.1" << "10.0.0.1" << 0;
        QTest::newRow("IPv4 before IPv6") << "255.255.255.255" << "::" << -1;
        QTest::newRow("IPv6 bytes") << "::2" << "::1" << 1;
    }
    void compare() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int result = InternetAddressUtils::compare(QHostAddress(a), QHostAddress(b));
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    void compareValues() {
        QCOMPARE(InternetAddressUtils::compare(ip("10.0.0.2"), ip("10.0.0.10")), -8);
        QCOMPARE(InternetAddressUtils::compare(ip("1.2.3.4"), ip("::")), -12);
    }

    void successorUnderMask_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("next");
        QTest::newRow("host bits exhausted") << "192.168.1.255" << "255.255.255.0" << "";
        QTest::newRow("plain carry") << "192.168.1.255" << "0.0.0.0" << "192.168.2.0";
        QTest::newRow("inside the host bits") << "192.168.1.254" << "255.255.255.0" << "192.168.1.255";
        QTest::newRow("overflow") << "255.255.255.255" << "0.0.0.0" << "";
        QTest::newRow("held bit skipped") << "10.0.0.1" << "0.0.0.2" << "10.0.0.4";
        QTest::newRow("IPv6") << "fe80::ffff" << "::" << "fe80::1:0";
    }
    void successorUnderMask() {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(QString, next);
        const auto result = InternetAddressUtils::nextInternetAddress(QHostAddress(address), QHostAddress(mask));
        QCOMPARE(result ? result->toString() : QString(), next);
    }

    void shortMaskIsAnIndexError() {
        QVERIFY_THROWS_EXCEPTION(Failure, InternetAddressUtils::nextAddress(QByteArray(16, '\0'), QByteArray(4, '\0')));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::newRow("IPv4") << "10.0.0.1" << true;
        QTest::newRow("IPv6") << "fe80::1" << true;
        QTest::newRow("host name") << "miner.local" << false;
        QTest::newRow("abc") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("out of range") << "192.168.1.300" << false;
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
