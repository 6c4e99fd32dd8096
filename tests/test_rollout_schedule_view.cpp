// The schedule of a staged rollout on the fleet screen: its controls in the confirmation, a start that
// waits with its countdown in the summary and sends nothing meanwhile, and a stop that ends the wait.

#include "core/async/delay.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/rollout_clock.h"
#include "core/fleet/staged_rollout.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "memory_credential_store.h"
#include "miner_simulator.h"
#include "ui/app/application_objects.h"
#include "ui/app/navigator.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Takes two simulated miners through a scheduled update as a user would, with clicks and keys on
// the fleet view and its confirmation dialog. The view, the manager and the rollout belong
// together: the test reaches the same rollout through FleetOperations, gives it a StoppedClock
// before anything is clicked, and then compares what the widgets show with the rollout's own
// state. As that clock never gets to the start time, only the stop button ends the wait, and the
// farm's request list shows that no image was sent.
QHostAddress at(int index) {
    return QHostAddress(QStringLiteral("127.0.29.%1").arg(index + 2));
}

void setPreference(const QString &key, const QVariant &value) {
    PreferenceStore::instance().setValue(key, value);
    PreferenceStore::instance().sync();
}

// A wall clock that stands still at 21:00 while its sleeps really pass: a wait for 22:00 never ends by
// itself.
class StoppedClock final : public RolloutClock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 10), QTime(21, 0)); }
    // At most 50 ms of real time pass for each sleep, so a wait goes through many ticks in a short
    // test, while the event loop stays free to handle clicks and repaints.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        // Counted as the sleep begins, so a growing number shows that the rollout is still
        // checking the clock.
        ++sleeps;
        co_await delay(std::min(duration, std::chrono::milliseconds(50)));
    }
    int sleeps = 0;
};

} // namespace

class TestRolloutScheduleView : public QObject {
    Q_OBJECT

private slots:
    void aScheduledStartCountsDownAndAStopEndsIt() {
        // Cleared before the values below are set, so that nothing left in the store from earlier
        // can change what the view does.
        PreferenceStore::instance().clear();
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        // The same channel as the catalogue entry below, so that the view has an image to offer.
        setPreference(QStringLiteral("software_channel"), QStringLiteral("latest"));
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});

        UpdateHostSimulator host;
        host.listen();
        qputenv("TAVRO_UPDATE_BASE_URL", host.baseUrl().toString().toUtf8());
        const QUrl image = host.addImage(QStringLiteral("fw-2.0.bin"), {.size = 4000});
        host.setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", image.toString()}}});
        MinerSimulator farm;
        for (int i = 0; i < 2; ++i)
            farm.addMiner(at(i)).info =
                SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));

        // Declared after the simulators and so destroyed before them, together with the objects
        // and the view it owns, which still talk to both.
        QWidget window;
        auto *objects = new ApplicationObjects(&window);
        new Navigator(&window);
        auto *column = new QVBoxLayout(&window);
        window.resize(1400, 700);
        MinerManager &manager = objects->get<MinerManager>();
        runTask(manager.findMiners(MinerScanRange::fromInterval(at(0), at(1))));
        runTask(manager.waitForFirstRefreshes());
        StagedRollout &rollout = FleetOperations::of(manager).rollout();
        auto clock = std::make_shared<StoppedClock>();
        // Set before the view can start a rollout, or the wait would go by the computer's real
        // time and its countdown could not be known.
        rollout.setClock(clock);

        auto *view = new MinerKorvelOSView(manager, &window);
        column->addWidget(view);
        window.show();
        QTRY_VERIFY(view->isLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        manager.selectAll();
        auto *update = window.findChild<QPushButton *>(QStringLiteral("updateButton"));
        QTest::mouseClick(update, Qt::LeftButton);
        // The dialog may open some turns of the event loop after the click, so it is waited for
        // first and fetched again once it is there.
        QTRY_VERIFY(window.findChild<QDialog *>(QStringLiteral("updateConfirmDialog")));
        QDialog *dialog = window.findChild<QDialog *>(QStringLiteral("updateConfirmDialog"));
        auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"));
        auto *schedule = dialog->findChild<QWidget *>(QStringLiteral("rolloutScheduleBox"));
        QVERIFY(mode && schedule);
        // The schedule belongs to staged mode only and stays hidden until the Down key selects it
        // at index 1.
        QVERIFY(!schedule->isVisible());
        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Down);
        QCOMPARE(mode->currentIndex(), 1);
        QVERIFY(schedule->isVisible());

        auto *startBox = schedule->findChild<QCheckBox *>(QStringLiteral("scheduleStartBox"));
        auto *startTime = schedule->findChild<QTimeEdit *>(QStringLiteral("scheduleStartTime"));
        auto *pause = schedule->findChild<QSpinBox *>(QStringLiteral("scheduleWavePause"));
        // Checked before use: findChild() returns null when an object name has changed, and the
        // next lines would crash instead of failing.
        QVERIFY(startBox && startTime && pause);
        QCOMPARE(startBox->text(), QStringLiteral("Start at"));
        QCOMPARE(pause->accessibleName(), QStringLiteral("Pause between waves (minutes)"));
        // Each control has its label, the pause's read out with it.
        QLabel *pauseTitle = nullptr;
        // Found through its buddy and not its text, which also proves that the label is tied to
        // the spin box.
        for (QLabel *label : schedule->findChildren<QLabel *>())
            if (label->buddy() == pause)
                pauseTitle = label;
        QVERIFY(pauseTitle && pauseTitle->isVisible());
        QCOMPARE(pauseTitle->text(), QStringLiteral("Pause between waves (minutes)"));
        // The time can be edited only once its box is ticked, so a time that has no effect cannot
        // be entered.
        QVERIFY(!startTime->isEnabled());
        QTest::mouseClick(startBox, Qt::LeftButton);
        QVERIFY(startTime->isEnabled());
        startTime->setTime(QTime(22, 0));
        pause->setValue(2);

        // The confirmation says again when the waves will go.
        QStringList shown;
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            shown << label->text();
        // The labels are joined with line breaks, so the mode and the schedule may stand in one
        // label or in two that follow each other, but they have to come in this order.
        QVERIFY2(shown.join(QLatin1Char('\n'))
                     .contains(QStringLiteral("Mode: Staged\nStart at 22:00 \u00b7 Pause between waves (minutes): 2")),
                 qPrintable(shown.join(QLatin1Char('\n'))));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);

        // Polled, because the click only sets off the rollout and the wait begins in a later turn
        // of the event loop.
        QTRY_COMPARE(rollout.wait(), StagedRollout::Wait::Start);
        QCOMPARE(rollout.choices().schedule.wavePause, std::chrono::milliseconds(2min));
        auto *summary = window.findChild<QLabel *>(QStringLiteral("fleetSummary"));
        // From 21:00 to 22:00 is one hour, and with the clock standing still the text keeps this
        // value however long the test takes.
        QTRY_VERIFY2(summary->text().startsWith(QStringLiteral("Starts in 1:00:00")), qPrintable(summary->text()));
        // A rollout that waits holds the fleet: no second update can be planned beside it.
        QVERIFY(!update->isEnabled());
        // At least three more sleeps have to begin before the farm is checked, so "nothing sent"
        // is seen during a wait that goes on and not just at its first moment.
        const int ticks = clock->sleeps;
        QTRY_VERIFY(clock->sleeps > ticks + 2);
        QVERIFY(farm.requestsTo(QStringLiteral("/api/v1/firmware/update")).isEmpty());

        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("stopAfterRunningButton")), Qt::LeftButton);
        QTRY_COMPARE(rollout.state(), StagedRollout::State::Stopped);
        // Checked again after the stop, since ending the wait must not let the first wave through.
        QVERIFY(farm.requestsTo(QStringLiteral("/api/v1/firmware/update")).isEmpty());
        // A stopped rollout gives the fleet back, so the button that was disabled during the wait
        // can be used again.
        QTRY_VERIFY(update->isEnabled());
    }
};

TAVRO_TEST_MAIN(TestRolloutScheduleView)
#include "test_rollout_schedule_view.moc"
