/*
 * Steps two kinds of lock through taking, refusing and releasing, first by direct calls and then
 * with coroutines that wait. The waiting tests start a detached coroutine and then spin the event
 * loop, because a waiter retries on a timer and cannot get in while the test function itself runs.
 * The test and the coroutine share the lock and the result flags.
 */
#include "core/async/detached.h"
#include "core/locking/lock.h"
#include "test_support.h"

#include <QTimer>

#include <memory>
#include <optional>

class TestLocks : public QObject {
    Q_OBJECT

private slots:
    void exclusiveLock() {
        Lock lock;
        QVERIFY(lock.tryAcquire());
        QVERIFY(!lock.tryAcquire());
        lock.release();
        QVERIFY(lock.tryAcquire());
        lock.release();
        lock.release();
        QVERIFY(!lock.isLocked());
        QVERIFY(lock.tryAcquire());
    }

    void countingLock() {
        LockReentrantWithLimit lock(2);
        QVERIFY(lock.tryAcquire());
        QVERIFY(lock.tryAcquire());
        QVERIFY(!lock.tryAcquire());
        lock.release();
        QVERIFY(lock.tryAcquire());
        QCOMPARE(lock.count(), 2);
    }

    void overReleaseAdmitsMore() {
        LockReentrantWithLimit lock(1);
        // Nothing is held, so the count goes from 0 to -1. With a limit of 1 that leaves room for
        // two, -1 to 0 and 0 to 1, before a try is refused.
        lock.release();
        QCOMPARE(lock.count(), -1);
        QVERIFY(lock.tryAcquire());
        QVERIFY(lock.tryAcquire());
        QVERIFY(!lock.tryAcquire());
    }

    void acquireOnFreeLockCompletesAtOnce() {
        Lock lock;
        auto task = lock.acquire();
        QVERIFY(task.isReady());
        QVERIFY(lock.isLocked());
    }

    void acquireWaitsUntilAboutAHundredMsAfterRelease() {
        // Shared with the coroutine, so a failed check that returns early leaves nothing dangling.
        const auto lock = std::make_shared<Lock>();
        QVERIFY(lock->tryAcquire());
        const auto acquired = std::make_shared<bool>(false);
        // Parameters are kept in the coroutine's frame. Captures would live in the lambda object,
        // which is gone after this statement while the coroutine still waits.
        startDetached([](std::shared_ptr<Lock> lock, std::shared_ptr<bool> acquired) -> QCoro::Task<> {
            co_await lock->acquire();
            *acquired = true;
        }(lock, acquired));
        QTest::qWait(250);
        QVERIFY(!*acquired);
        // The waiter's next try is due at most one retry delay after the release; a timer due two
        // retry delays after it fires later however loaded the machine is, as the event loop fires
        // due timers in order.
        lock->release();
        QObject context;
        // Empty until the timer fires, then fixed at what the flag said at that moment, so a
        // waiter that gets in later still fails the check.
        const auto inTime = std::make_shared<std::optional<bool>>();
        QTimer::singleShot(2 * LockRetryDelay, Qt::PreciseTimer, &context, [=] { *inTime = *acquired; });
        QTRY_VERIFY_WITH_TIMEOUT(inTime->has_value(), 10000);
        QVERIFY(**inTime);
        QVERIFY(lock->isLocked());
    }

    void raisingTheLimitLetsWaitersIn() {
        const auto lock = std::make_shared<LockReentrantWithLimit>(1);
        QVERIFY(lock->tryAcquire());
        const auto entered = std::make_shared<int>(0);
        for (int i = 0; i < 2; ++i) {
            startDetached(
                [](std::shared_ptr<LockReentrantWithLimit> lock, std::shared_ptr<int> entered) -> QCoro::Task<> {
                    co_await lock->acquire();
                    ++*entered;
                }(lock, entered));
        }
        QTest::qWait(150);
        QCOMPARE(*entered, 0);
        // The first holder never releases, so only the new limit can let the two waiters in: 1 + 2
        // = 3.
        lock->setLimit(3);
        QTRY_COMPARE_WITH_TIMEOUT(*entered, 2, 5000);
        QCOMPARE(lock->count(), 3);
    }

    void loweringTheLimitKeepsHolders() {
        LockReentrantWithLimit lock(3);
        QVERIFY(lock.tryAcquire());
        QVERIFY(lock.tryAcquire());
        // Two holders exceed the new limit of 1. One release leaves 1, still full; the second
        // leaves 0 and makes room.
        lock.setLimit(1);
        QCOMPARE(lock.count(), 2);
        QVERIFY(!lock.tryAcquire());
        lock.release();
        QVERIFY(!lock.tryAcquire());
        lock.release();
        QVERIFY(lock.tryAcquire());
    }
};

QTEST_GUILESS_MAIN(TestLocks)
#include "test_locks.moc"
