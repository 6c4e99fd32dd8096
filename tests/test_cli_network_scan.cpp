/*
 * Runs the command line's network scan against fake miners that a probe function hands out by
 * address. Each test gives a manager its probe, builds the settings on a temporary store, lets
 * runTask() carry the scan to its end and then looks at the manager's miners, the probe count or
 * the event log. The log is one instance for the whole process, so init() empties it and replaces
 * the store file before every test.
 */
#include "cli/console_input.h"
#include "cli/network_scan.h"
#include "cli/usage_error.h"
#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/settings/settings.h"
#include "fake_miner.h"
#include "test_support.h"

#include <QSettings>
#include <QTemporaryFile>

using namespace std::chrono_literals;
using MinerPtr = MinerManager::MinerPtr;

namespace {

// Miners at .2 and .3; the one at .2 reports its information after 50 ms, the other never.
QCoro::Task<MinerPtr> probe(QString host) {
    // The host is taken by value because it is read after this suspension, when a reference to the
    // caller's string might no longer hold.
    co_await delay(1ms);
    if (host != QLatin1String("127.0.1.2") && host != QLatin1String("127.0.1.3"))
        co_return MinerPtr();
    auto miner = FakeMiner::at(host);
    // The miner is the timer's context object: if it is destroyed before the 50 ms are over, the
    // call is dropped, so the raw pointer is not used after its end. A shared pointer here would
    // keep the miner alive instead.
    if (host == QLatin1String("127.0.1.2"))
        QTimer::singleShot(50, miner.get(), [raw = miner.get()] { raw->markDone(); });
    co_return miner;
}

QStringList messages() {
    QStringList result;
    for (const EventRecord &record : EventLog::instance().records())
        result << record.message;
    return result;
}

} // namespace

class TestCliNetworkScan : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryFile> m_storeFile;
    ConsoleInput m_input;

    // A preference store of this test alone.
    std::unique_ptr<QSettings> store() {
        // The file is opened by its name, so init() must have created it first.
        return std::make_unique<QSettings>(m_storeFile->fileName(), QSettings::IniFormat);
    }

private slots:
    void init() {
        EventLog::instance().clear();
        // Replacing the old file object also deletes its file, so no preference passes from one
        // test to the next.
        m_storeFile = std::make_unique<QTemporaryFile>();
        QVERIFY(m_storeFile->open());
    }

    void aSilentMinerDoesNotHoldTheRun() {
        MinerManager manager;
        manager.setProbe(&probe);
        const auto preferences = store();
        const Settings settings(*preferences);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(NetworkScan::run(FleetOperations::of(manager),
                                         {{QHostAddress(QStringLiteral("127.0.1.1")).toIPv4Address(),
                                           QHostAddress(QStringLiteral("127.0.1.4")).toIPv4Address()}},
                                         settings, false, m_input, 400ms),
                        10s));
        // The miner at .3 never reports, so the run has to last for the 400 ms it is given; 350
        // leaves room for coarse timers.
        QVERIFY(clock.elapsed() >= 350);
        QCOMPARE(manager.size(), 2);
        // The miners are expected in the order of their addresses: first .2, which reported after
        // 50 ms, then .3.
        QVERIFY(manager.at(0)->isFirstRefreshDone());
        QVERIFY(!manager.at(1)->isFirstRefreshDone());
        QCOMPARE(messages(), (QStringList{"Network scan started.", "Network scan ended successfully."}));
    }

    void theSettingsRangeIsScannedWhenNoneIsGiven() {
        MinerManager manager;
        manager.setProbe(&probe);
        const auto preferences = store();
        preferences->setValue(SettingsKeys::ScanIntervalFirst, QStringLiteral("127.0.1.3"));
        preferences->setValue(SettingsKeys::ScanIntervalLast, QStringLiteral("127.0.1.9"));
        const Settings settings(*preferences);
        // The empty list of intervals makes the scan use the range from the settings. It starts at
        // .3, so the miner at .2 must not turn up.
        QVERIFY(runTask(NetworkScan::run(FleetOperations::of(manager), {}, settings, false, m_input, 100ms)));
        QCOMPARE(manager.size(), 1);
        QCOMPARE(manager.at(0)->name(), QStringLiteral("127.0.1.3"));
    }

    void aVeryLargeRangeNeedsYesOffATerminal() {
        // The test's standard input is not a terminal: without --yes, nothing is probed.
        MinerManager manager;
        int probed = 0;
        // The outer lambda counts at the call and is no coroutine itself. The inner one captures
        // nothing, because a lambda coroutine reaches its captures through the closure object,
        // which may be gone when it resumes.
        manager.setProbe([&probed](const QString &) -> QCoro::Task<MinerManager::MinerPtr> {
            ++probed;
            return []() -> QCoro::Task<MinerManager::MinerPtr> { co_return MinerManager::MinerPtr(); }();
        });
        const auto preferences = store();
        const Settings settings(*preferences);
        const std::vector<MinerScanRangeByIntervals::Interval> slash15{
            {QHostAddress(QStringLiteral("127.2.0.0")).toIPv4Address(),
             QHostAddress(QStringLiteral("127.3.0.0")).toIPv4Address()}};
        try {
            runTask(NetworkScan::run(FleetOperations::of(manager), slash15, settings, false, m_input, 100ms));
            QFAIL("a scan of 65,537 addresses started without --yes");
        } catch (const UsageError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("65537 addresses")), qPrintable(error.message()));
        }
        QCOMPARE(probed, 0);
        // The limit itself still passes without --yes; one address more needs it.
        QVERIFY(runTask(NetworkScan::allowSize(NetworkScan::LargeRange, false, m_input)));
        QVERIFY(runTask(NetworkScan::allowSize(NetworkScan::LargeRange + 1, true, m_input)));
    }

    void aScanThatFailsIsReportedAndLogged() {
        MinerManager manager;
        manager.setProbe([](const QString &) -> QCoro::Task<MinerManager::MinerPtr> {
            return []() -> QCoro::Task<MinerManager::MinerPtr> {
                throw Failure::withMessage(QStringLiteral("the probe broke"));
                // Never reached, but without it the lambda would be no coroutine, and the
                // exception would leave at the call instead of through the task.
                co_return MinerManager::MinerPtr();
            }();
        });
        const auto preferences = store();
        preferences->setValue(SettingsKeys::ScanIntervalFirst, QStringLiteral("127.0.1.3"));
        preferences->setValue(SettingsKeys::ScanIntervalLast, QStringLiteral("127.0.1.4"));
        const Settings settings(*preferences);
        // The failure comes back as false, not as an exception; its text is found in the log.
        QVERIFY(!runTask(NetworkScan::run(FleetOperations::of(manager), {}, settings, false, m_input)));
        QCOMPARE(messages(), (QStringList{"Network scan started.", "Network scan failed: Exception: the probe broke"}));
        QCOMPARE(EventLog::instance().records().back().kind, EventRecord::Kind::Error);
    }
};

TAVRO_GUILESS_TEST_MAIN(TestCliNetworkScan)
#include "test_cli_network_scan.moc"
