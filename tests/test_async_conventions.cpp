/*
 * Checks how errors travel through detached coroutines and what text they carry. A task handed to
 * startDetached has no caller to rethrow to, so its exception goes to the handler held by
 * UncaughtErrorHandler. That handler is shared by the whole process, so the tests that replace it
 * put the earlier one back when they finish. Timed cases lean on the event loop, which
 * QTRY_VERIFY, QTest::qWait and runTask keep turning.
 */
#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/async/uncaught_error_handler.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonParseError>

class TestAsyncConventions : public QObject {
    Q_OBJECT

private slots:
    void failureTexts() {
        QCOMPARE(Failure::withMessage(QStringLiteral("boom")).text(), QStringLiteral("Exception: boom"));
        QCOMPARE(Failure::plain(QStringLiteral("[http://x/] server returned 500")).text(),
                 QStringLiteral("[http://x/] server returned 500"));
        // what() hands out bytes, so the umlaut shows that they are UTF-8.
        QCOMPARE(QString::fromUtf8(Failure::withMessage(QStringLiteral("ü")).what()), QStringLiteral("Exception: ü"));
        // Foreign errors keep their own text.
        QCOMPARE(errorText(std::make_exception_ptr(std::runtime_error("disk full"))), QStringLiteral("disk full"));
        QCOMPARE(errorText(std::make_exception_ptr(Failure::plain(QStringLiteral("plain")))), QStringLiteral("plain"));
        // An int has no what() to ask, so a fixed text stands in.
        QCOMPARE(errorText(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    }

    void detachedErrorReachesHandlerAndLoopGoesOn() {
        QStringList reports;
        const auto previous = UncaughtErrorHandler::install([&](QString text) { reports << std::move(text); });
        // Shared with the coroutines, so a failed check that returns early leaves nothing dangling.
        const auto secondRan = std::make_shared<bool>(false);
        // The lambda captures nothing: captures would die with the temporary closure while the
        // coroutine is suspended. Parameters are copied into the coroutine's frame.
        startDetached([]() -> QCoro::Task<> {
            co_await delay(std::chrono::milliseconds(10));
            throw Failure::withMessage(QStringLiteral("late failure"));
        }());
        startDetached([](std::shared_ptr<bool> ran) -> QCoro::Task<> {
            co_await delay(std::chrono::milliseconds(30));
            *ran = true;
        }(secondRan));
        // An error thrown before the first suspension is reported too.
        startDetached([]() -> QCoro::Task<> {
            throw Failure::plain(QStringLiteral("at once"));
            // Never reached, but co_return is what makes this lambda a coroutine. Without it the
            // throw would leave the call itself, before startDetached had a task.
            co_return;
        }());
        QTRY_VERIFY(*secondRan);
        // The task started last reports first, because it fails without waiting; the other needs
        // 10 ms.
        QCOMPARE(reports, (QStringList{QStringLiteral("at once"), QStringLiteral("Exception: late failure")}));
        UncaughtErrorHandler::install(previous);
    }

    void detachedSuccessReportsNothing() {
        QStringList reports;
        const auto previous = UncaughtErrorHandler::install([&](QString text) { reports << std::move(text); });
        const auto ran = std::make_shared<bool>(false);
        startDetached([](std::shared_ptr<bool> ran) -> QCoro::Task<> {
            co_await delay(std::chrono::milliseconds(1));
            *ran = true;
        }(ran));
        QTRY_VERIFY(*ran);
        // Leaves time for a report that comes after the flag is set.
        QTest::qWait(10);
        QVERIFY(reports.isEmpty());
        UncaughtErrorHandler::install(previous);
    }

    // A detached task is owned until it ends, whichever way; one that never waits is never held.
    void detachedTasksAreHeldWhileTheyRun() {
        const auto previous = UncaughtErrorHandler::install([](const QString &) {});
        const int before = detachedTasksRunning();
        const auto release = std::make_shared<bool>(false);
        const auto waitFor = [](std::shared_ptr<bool> release, bool fail) -> QCoro::Task<> {
            while (!*release)
                co_await delay(std::chrono::milliseconds(5));
            if (fail)
                throw Failure::plain(QStringLiteral("ended badly"));
        };
        startDetached(waitFor(release, false));
        startDetached(waitFor(release, true));
        startDetached([]() -> QCoro::Task<> { co_return; }());
        // Three were started, but the one that never waits has already ended, so two remain.
        QCOMPARE(detachedTasksRunning(), before + 2);
        *release = true;
        QTRY_COMPARE(detachedTasksRunning(), before);
        UncaughtErrorHandler::install(previous);
    }

    void delayWaitsOnTheLoop() {
        QElapsedTimer clock;
        clock.start();
        runTask(delay(std::chrono::milliseconds(100)));
        // Five milliseconds of slack allow for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= 95);
    }
};

// Timers need an application object, but no display.
QTEST_GUILESS_MAIN(TestAsyncConventions)
#include "test_async_conventions.moc"
