/*
 * Checks the order and equality of miners, the partial updates of a miner's status and the lock
 * each miner carries. The order tests run a table of address pairs through compare and hold
 * compareTo, equals, hash and identityKey to the same answer. The lock test needs the event loop
 * to turn, since the second acquire waits in a detached coroutine.
 */
#include "core/async/detached.h"
#include "core/miner/miner_status.h"
#include "fake_miner.h"
#include "test_support.h"

class TestMiner : public QObject {
    Q_OBJECT

private slots:
    void fleetOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("numeric, not text") << "10.0.0.2"
                                           << "10.0.0.10" << -1;
        // As text "1" sorts before "9" and the answer would be reversed; by value 9.x comes before
        // 10.x.
        QTest::newRow("across a byte") << "9.255.255.255"
                                       << "10.0.0.0" << -1;
        QTest::newRow("same address") << "192.168.1.3"
                                      << "192.168.1.3" << 0;
        QTest::newRow("IPv4 before IPv6") << "255.0.0.1"
                                          << "::1" << -1;
        QTest::newRow("names by text") << "miner-b"
                                       << "miner-a" << 1;
        // One side is no address, so both are compared as text, where "1" precedes "a".
        QTest::newRow("name against address by text") << "10.0.0.1"
                                                      << "a-miner" << -1;
    }
    void fleetOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const FakeMiner first(a);
        const FakeMiner second(b);
        const int result = Miner::compare(first, second);
        // Reduces the result to -1, 0 or 1, so the table states only the direction and not the
        // size.
        QCOMPARE((result > 0) - (result < 0), sign);
        QCOMPARE(first.compareTo(second), result);
        QCOMPARE(first.equals(&second), sign == 0);
        // Equal miners must share a hash and a key or hash containers would hold them twice.
        // Unequal ones are not checked, as hashes may collide.
        if (sign == 0) {
            QCOMPARE(Miner::hash(first), Miner::hash(second));
            QCOMPARE(first.identityKey(), second.identityKey());
        }
    }

    void equalNamesFallThroughToPort() {
        const FakeMiner plain(QStringLiteral("miner"));
        const FakeMiner other(QStringLiteral("miner"), 8080);
        QVERIFY(Miner::compare(plain, other) < 0);
        QVERIFY(!plain.equals(&other));
        // A miner given no port equals one given port 80, which is also why it sorts before 8080
        // above.
        const FakeMiner explicit80(QStringLiteral("miner"), 80);
        QCOMPARE(Miner::compare(plain, explicit80), 0);
    }

    void equality() {
        const FakeMiner miner(QStringLiteral("10.0.0.1"));
        QVERIFY(miner.equals(&miner));
        QVERIFY(!miner.equals(nullptr));
        QObject notAMiner;
        QVERIFY(!miner.equals(&notAMiner));
        QCOMPARE(miner.name(), QStringLiteral("10.0.0.1"));
    }

    void statusSetTouchesOnlyWhatIsGiven() {
        MinerStatus status;
        QCOMPARE(status.progress(), 0.0);
        QVERIFY(status.hasProgress());
        QVERIFY(!status.hasSuccess());
        QVERIFY(!status.hasError());

        status.set(true, {.progress = 0.4, .hasSuccess = true, .hasError = true});
        // Only progress is named here, so the two flags set by the call before must survive.
        status.set(true, {.progress = 0.5});
        QCOMPARE(status.progress(), 0.5);
        QVERIFY(status.hasSuccess());
        QVERIFY(status.hasError());

        // Progress is switched off, but its last value of 0.5 stays readable.
        status.set(false);
        QVERIFY(!status.hasProgress());
        QCOMPARE(status.progress(), 0.5);

        // A flag given as false is cleared, unlike one left out.
        status.set(false, {.progress = 0.0, .hasSuccess = false, .hasError = false});
        QVERIFY(!status.hasSuccess());
        QVERIFY(!status.hasError());
    }

    void ownLockSerialisesUpdates() {
        // Shared with the coroutine, so a failed check that returns early leaves nothing dangling.
        const auto miner = std::make_shared<FakeMiner>(QStringLiteral("127.0.0.1"));
        // Finishes the first acquire before the second starts, so the second is sure to find the
        // lock held.
        runTask(miner->acquire());
        const auto second = std::make_shared<bool>(false);
        startDetached([](std::shared_ptr<FakeMiner> m, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await m->acquire();
            *done = true;
        }(miner, second));
        QTest::qWait(150);
        QVERIFY(!*second);
        miner->release();
        QTRY_VERIFY_WITH_TIMEOUT(*second, 500);
    }
};

QTEST_GUILESS_MAIN(TestMiner)
#include "test_miner.moc"
