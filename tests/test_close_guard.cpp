#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/preference_store.h"
#include "support/fake_miner.h"
#include "ui/app/application_objects.h"
#include "ui/app/main_window.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "widget_test_main.h"

#include <QDialog>
#include <QHostAddress>
#include <QPushButton>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {
using MinerPtr = MinerManager::MinerPtr;

QCoro::Task<MinerPasswords> pelko() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

QDialog *shownDialog(const QWidget &window) {
    for (QDialog *dialog : window.findChildren<QDialog *>(QStringLiteral("closeGuardDialog"))) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void press(const QWidget &window, const QString &button) {
    QDialog *dialog = shownDialog(window);
    QVERIFY2(dialog, "no question before closing");
    QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
}
} // namespace

class TestCloseGuard : public QObject {
    Q_OBJECT

    std::unique_ptr<Tavro> startRoot() {
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        return root;
    }

    // Miners that take their time to update, found by a scan of the root's fleet.
    static std::vector<std::shared_ptr<FakeMiner>> slowMiners(MinerManager &fleet, int count) {
        std::vector<std::shared_ptr<FakeMiner>> miners;
        for (int i = 0; i < count; ++i) {
            miners.push_back(FakeMiner::at(QStringLiteral("127.0.1.%1").arg(i + 2)));
            miners.back()->updateDuration = 1s;
            miners.back()->offer(QStringLiteral("latest"));
        }
        fleet.setProbe([miners](const QString &host) -> QCoro::Task<MinerPtr> {
            for (const auto &miner : miners) {
                if (miner->uri().host() == host)
                    co_return miner;
            }
            co_return MinerPtr();
        });
        runTask(fleet.findMiners(MinerScanRange::fromInterval(
            QHostAddress(QStringLiteral("127.0.1.2")), QHostAddress(QStringLiteral("127.0.1.%1").arg(count + 1)))));
        return miners;
    }

private slots:
    void init() {
        PreferenceStore::instance().clear();
        EventLog::instance().clear();
    }

    void nothingRunningClosesAtOnce() {
        const auto root = startRoot();
        QVERIFY(root->mainWindow().close());
        QVERIFY(!root->mainWindow().isVisible());
        QVERIFY(!shownDialog(root->mainWindow()));
    }

    // A close during an update asks first; "keep running" changes nothing, "stop and close" lets no
    // further miner start, waits for the running one's outcome, and then the window closes.
    void closingDuringAnUpdateAsksThenStopsFirst() {
        const auto root = startRoot();
        MinerManager &fleet = root->objects().get<MinerManager>();
        FleetOperations &operations = FleetOperations::of(fleet);
        const auto miners = slowMiners(fleet, 4);
        QSignalSpy ended(&operations, &FleetOperations::attemptEnded);
        std::optional<BulkUpdateResult> result;
        std::vector<MinerPtr> all(miners.begin(), miners.end());
        auto update = [](FleetOperations &operations, std::vector<MinerPtr> all,
                         std::optional<BulkUpdateResult> &result) -> QCoro::Task<> {
            result = co_await operations.update(UpdatePlan::of(std::move(all), {.channel = QStringLiteral("latest")}),
                                                &pelko);
        };
        QCoro::Task<> running = update(operations, all, result);
        QTRY_COMPARE(FakeMiner::running, 1);
        MainWindow &window = root->mainWindow();

        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        press(window, QStringLiteral("closeKeepButton"));
        QTRY_VERIFY(!shownDialog(window));
        QVERIFY(operations.isUpdating());
        QVERIFY(window.isVisible());

        const auto started = [&miners] {
            int count = 0;
            for (const auto &miner : miners)
                count += miner->updates;
            return count;
        };
        QVERIFY(!window.close());
        // A second close while the question is open asks nothing more.
        QVERIFY(!window.close());
        const int startedBeforeClosing = started();
        press(window, QStringLiteral("closeAnywayButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        QVERIFY(!operations.isUpdating());
        QVERIFY(result.has_value());
        QVERIFY(!result->allSucceeded());
        // The running miner ended with its outcome told to the history; no other was started.
        QCOMPARE(started(), startedBeforeClosing);
        QVERIFY(startedBeforeClosing < int(miners.size()));
        QCOMPARE(ended.count(), startedBeforeClosing);
    }

    // A close while a staged rollout waits between its waves asks too, says it can be resumed, and
    // leaves it as it stands: kept as running in the history, for the next start to offer.
    void closingWhileARolloutWaitsLeavesItToResume() {
        const auto root = startRoot();
        MinerManager &fleet = root->objects().get<MinerManager>();
        FleetOperations &operations = FleetOperations::of(fleet);
        const auto miners = slowMiners(fleet, 2);
        for (const auto &miner : miners)
            miner->updateDuration = 10ms;
        UpdateChoices choices{.channel = QStringLiteral("latest"), .staged = true};
        choices.canary = *WavePlan::Canary::parse(QStringLiteral("1"));
        choices.schedule.wavePause = 1h;
        StagedRollout &rollout = operations.rollout();
        QCoro::Task<StagedRollout::State> running =
            rollout.start(UpdatePlan::of({miners.begin(), miners.end()}, choices), &pelko);
        QTRY_COMPARE_WITH_TIMEOUT(rollout.wait(), StagedRollout::Wait::Pause, 10000);
        const QString id = rollout.id();
        MainWindow &window = root->mainWindow();

        QVERIFY(!window.close());
        QDialog *dialog = shownDialog(window);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("closeAnywayButton"))->text(),
                 QStringLiteral("Close"));
        press(window, QStringLiteral("closeAnywayButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        // Not stopped: the second miner was never started, and the rollout waits to be resumed.
        QCOMPARE(rollout.state(), StagedRollout::State::Running);
        QCOMPARE(miners[1]->updates, 0);
        const std::optional<RolloutRecord> kept = root->objects().get<UpdateHistory>().rollout(id);
        QVERIFY(kept);
        QCOMPARE(kept->position.state, RolloutRecord::State::Running);
        QCOMPARE(kept->position.nextWave, 1);
        // The process would end here; the test ends the wait so that nothing is left suspended.
        rollout.stop();
        QCOMPARE(runTask(std::move(running)), StagedRollout::State::Stopped);
    }
};

TAVRO_TEST_MAIN(TestCloseGuard)
#include "test_close_guard.moc"
