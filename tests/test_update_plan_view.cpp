// The update plan on the fleet screen: the confirmation is where it is planned and shows the waves cut
// from the miners that will be flashed and each miner not flashed with its reason, as the command line
// does; selected miners hidden by the filter are left out unless ticked in, nothing to send leaves no
// active Update button, and the mode and schedule outlive the page.

#include "cli/plan_table.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "memory_credential_store.h"
#include "miner_simulator.h"
#include "ui/app/application_objects.h"
#include "ui/app/navigator.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "ui/miner/update_confirm_dialog.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Used both to plant the upload fault and to count uploads, so the two speak of the same request.
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
// Expected texts are worked out from this size, such as 8 selected with 7 hidden, or 8 less 3
// current giving "Update 5 miners?". A change here means changing those texts too.
constexpr int FarmSize = 8;

QHostAddress at(int index) {
    return QHostAddress(QStringLiteral("127.0.45.%1").arg(index + 2));
}

void setPreference(const QString &key, const QVariant &value) {
    PreferenceStore::instance().setValue(key, value);
    PreferenceStore::instance().sync();
}

// Gathers the text of hidden labels too, because findChildren() pays no heed to visibility. Where
// being seen matters, the tests ask isVisible() of the widget itself.
QString textsOf(const QDialog *dialog) {
    QStringList shown;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        shown << label->text();
    return shown.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test calls init() before and cleanup() after each test slot, so each test has its own
// simulators, window and manager. A test shapes the farm first, then scans it, opens the page,
// selects miners and reads the plan from the dialog.
class TestUpdatePlanView : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateHostSimulator> m_host;
    // Declared before the window, so that even plain destruction, which runs in reverse order,
    // takes the window down ahead of the simulators.
    std::unique_ptr<MinerSimulator> m_farm;
    std::unique_ptr<QWidget> m_window;
    // Borrowed from the ApplicationObjects that init() makes for the window, and set anew for each
    // test.
    MinerManager *m_manager = nullptr;
    // Once in the layout the page belongs to the window. The guarded pointer turns null when the
    // window deletes the page, so the delete in openPage() does not meet the previous test's page.
    QPointer<MinerKorvelOSView> m_view;

    // Tells the miners apart by the local address a request arrived on, since one simulator
    // records the requests for the whole farm.
    int uploadsTo(int index) const {
        int count = 0;
        for (const RecordedRequest &request : m_farm->requestsTo(UploadPath))
            count += request.localAddress == at(index) ? 1 : 0;
        return count;
    }
    // The warning puts the missing name in the test log; a null result alone would not tell which
    // widget was sought.
    template <typename T> T *child(const QString &name) const {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qWarning("no %s", qPrintable(name));
        return found;
    }
    // Deletes the old page before building the new one, so a lookup by name cannot find a widget
    // of the old page. The manager is left alone, and with it the miners found and their
    // selection.
    void openPage() {
        delete m_view.data();
        m_view = new MinerKorvelOSView(*m_manager, m_window.get());
        m_window->layout()->addWidget(m_view);
        QTRY_VERIFY(m_view->isLoaded());
    }
    // Waits up to five seconds for the dialog, with events running meanwhile. The result is null
    // if none appeared, so each caller verifies it before use.
    QDialog *pressUpdate() {
        QTest::mouseClick(child<QPushButton>(QStringLiteral("updateButton")), Qt::LeftButton);
        (void)QTest::qWaitFor([this] { return m_window->findChild<QDialog *>(QStringLiteral("updateConfirmDialog")); },
                              5000);
        return m_window->findChild<QDialog *>(QStringLiteral("updateConfirmDialog"));
    }

private slots:
    // Eight S19 miners, rig-0 to rig-7, on 1.9; the catalogue offers 2.0.
    void init() {
        // The store is one instance shared by all tests, so what an earlier test left is cleared
        // before this test's values are set.
        PreferenceStore::instance().clear();
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        setPreference(QStringLiteral("software_channel"), QStringLiteral("latest"));
        // The first test sees this canary as a wave of three, and theChoiceOutlivesThePage expects
        // it back after typing 5.
        setPreference(QStringLiteral("rollout_canary"), QStringLiteral("3"));
        setPreference(QStringLiteral("max_parallel_updates"), 10);
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        // Delays of a few milliseconds keep the wait for a restarted miner short, as the tests
        // give a whole update 20 seconds.
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});

        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Taken after listen(), when the host has its address, and set before the application
        // objects below are built.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        const QUrl image = m_host->addImage(QStringLiteral("fw-2.0.bin"), {.size = 4000});
        // The entry stands under one model and in the channel chosen above. A miner of another
        // model has no offer, which the last test uses to get "no update in the channel".
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", image.toString()}}});
        m_farm = std::make_unique<MinerSimulator>();
        for (int i = 0; i < FarmSize; ++i) {
            SimulatedMiner &miner = m_farm->addMiner(at(i));
            // With eight miners the names end at rig-7, so the filter text "rig-1" matches one
            // miner. From eleven miners on it would match rig-10 as well.
            miner.info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
            miner.info.insert(QStringLiteral("fw_version"), QStringLiteral("1.9"));
        }
        // Ties the image's hash to version 2.0, so that a miner flashed with it counts as current
        // afterwards; the second half of the hidden miners test depends on that.
        m_farm->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));

        m_window = std::make_unique<QWidget>();
        auto *objects = new ApplicationObjects(m_window.get());
        new Navigator(m_window.get());
        // A layout built with a widget as parent installs itself there, and openPage() adds the
        // page through that layout.
        new QVBoxLayout(m_window.get());
        m_window->resize(1400, 700);
        m_manager = &objects->get<MinerManager>();
        // A child widget reports isVisible() only while its ancestors are shown, so the visibility
        // checks need the window on screen.
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The window goes first, while the simulators its objects talk to still exist.
    void cleanup() {
        m_window.reset();
        m_farm.reset();
        m_host.reset();
    }

    // The first three selected miners already run 2.0 and the others refuse the upload: the canary is
    // the first three that get an image, so it fails and the rest are never touched.
    void theCanaryIsTheFirstMinersThatGetAnImage() {
        // Versions are set before the scan, so the first refresh already reads them.
        for (int i = 0; i < 3; ++i)
            m_farm->miner(at(i)).info.insert(QStringLiteral("fw_version"), QStringLiteral("2.0"));
        // Only the upload fails. The information can still be read, so these miners are planned as
        // usual.
        for (int i = 3; i < FarmSize; ++i)
            m_farm->miner(at(i)).faults.insert(UploadPath, HttpFault::fromRule(QStringLiteral("500")));
        // The scan finds the miners and the second wait lets their first refresh end, so the plan
        // is made from known versions.
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(at(0), at(FarmSize - 1))));
        runTask(m_manager->waitForFirstRefreshes());
        openPage();
        m_manager->selectAll();

        QDialog *dialog = pressUpdate();
        QVERIFY(dialog);
        // Entry 1 is the staged mode; the waves checked below belong to it.
        dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"))->setCurrentIndex(1);
        const QString text = textsOf(dialog);
        QVERIFY2(text.contains(QStringLiteral("Update 5 miners?")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Already on the offered version, not flashed again: 3")),
                 qPrintable(text));
        // Of the five miners left, rig-3 to rig-5 fill the canary of three, and rig-6 and rig-7
        // make up wave 2.
        QVERIFY2(text.contains(QStringLiteral("Wave 1, canary: 3 miners\nWave 2: 2 miners")), qPrintable(text));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);

        StagedRollout &rollout = FleetOperations::of(*m_manager).rollout();
        QTRY_COMPARE_WITH_TIMEOUT(rollout.state(), StagedRollout::State::Halted, 20000);
        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::CanaryFailed);
        QCOMPARE(rollout.halt().failed, 3);
        // One upload each for rig-3 to rig-5 also shows that a refused upload is not sent again.
        // The current miners 0 to 2 and the second wave, 6 and 7, get none.
        for (int i = 0; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), i >= 3 && i < 6 ? 1 : 0);
        // Ends the halted rollout before cleanup() takes the window away.
        rollout.stop();
    }

    // Selected miners the filter hides are not updated unless the operator ticks them in; the counter
    // says how many are hidden.
    void hiddenSelectedMinersAreLeftOutUnlessTickedIn() {
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(at(0), at(FarmSize - 1))));
        runTask(m_manager->waitForFirstRefreshes());
        openPage();
        // Selected before the filter is typed, so the seven miners it hides stay in the selection.
        m_manager->selectAll();
        QTest::keyClicks(child<QLineEdit>(QStringLiteral("fleetFilter")), QStringLiteral("rig-1"));
        QTRY_VERIFY2(child<QLabel>(QStringLiteral("selectionCounter"))
                         ->text()
                         .contains(QStringLiteral("8 selected, 7 of them hidden by the filter")),
                     qPrintable(child<QLabel>(QStringLiteral("selectionCounter"))->text()));

        QDialog *dialog = pressUpdate();
        QVERIFY(dialog);
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Update 1 miners?")), qPrintable(textsOf(dialog)));
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Selected but hidden by the filter, not updated: 7")),
                 qPrintable(textsOf(dialog)));
        auto *include = dialog->findChild<QCheckBox *>(QStringLiteral("includeHiddenBox"));
        QVERIFY(include && include->isVisible());
        include->setChecked(true);
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Update 8 miners?")), qPrintable(textsOf(dialog)));
        // Back to the one visible miner before confirming; with the box left ticked, all eight
        // would be sent the image.
        include->setChecked(false);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);

        FleetOperations &operations = FleetOperations::of(*m_manager);
        // The start is awaited before the end. Without this line the next one could pass before
        // the update had begun.
        QTRY_VERIFY(operations.isUpdating());
        QTRY_VERIFY_WITH_TIMEOUT(!operations.isUpdating(), 20000);
        for (int i = 0; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), i == 1 ? 1 : 0);

        // Every selected miner current now that is shown: nothing to send, and nothing to confirm.
        child<QLineEdit>(QStringLiteral("fleetFilter"))->clear();
        // The other seven are still selected and still on 1.9, so they have to go before the
        // updated miner can stand alone in the plan.
        m_manager->deselectAll();
        m_manager->select(m_manager->at(1));
        dialog = pressUpdate();
        QVERIFY(dialog);
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Update 0 miners?")), qPrintable(textsOf(dialog)));
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton"))->isEnabled());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<QDialog *>(QStringLiteral("updateConfirmDialog")));
    }

    // The mode and the schedule chosen in the confirmation stay chosen, even once the page is left and
    // built afresh; the canary and the halt share come from the preferences each time.
    void theChoiceOutlivesThePage() {
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(at(0), at(FarmSize - 1))));
        runTask(m_manager->waitForFirstRefreshes());
        openPage();
        m_manager->selectAll();
        QDialog *dialog = pressUpdate();
        QVERIFY(dialog);
        // Mode, pause and canary are all changed and the dialog is then cancelled, so the test
        // also shows that a choice is kept without being confirmed.
        dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"))->setCurrentIndex(1);
        dialog->findChild<QSpinBox *>(QStringLiteral("scheduleWavePause"))->setValue(7);
        // Differs from the preference of 3, so the last check can tell a canary read afresh from
        // one that was kept.
        dialog->findChild<QLineEdit *>(QStringLiteral("canaryField"))->setText(QStringLiteral("5"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
        // The old dialog has to be gone first, because pressUpdate() finds dialogs by name and
        // could return this one again.
        QTRY_VERIFY(!m_window->findChild<QDialog *>(QStringLiteral("updateConfirmDialog")));

        // Nothing is selected again here, since the selection lives in the manager and not in the
        // page.
        openPage();
        dialog = pressUpdate();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"))->currentIndex(), 1);
        // The schedule shows without the mode being touched, so the restored mode takes effect and
        // is not merely displayed.
        QTRY_VERIFY(dialog->findChild<QWidget *>(QStringLiteral("rolloutScheduleBox"))->isVisible());
        QCOMPARE(dialog->findChild<QSpinBox *>(QStringLiteral("scheduleWavePause"))->value(), 7);
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("canaryField"))->text(), QStringLiteral("3"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
    }

    // The confirmation and the command line's table are two renderings of one plan: the same miners
    // flashed, the same miners not flashed, each with its reason; the canary and the halt share are
    // chosen in the dialog, and a canary that cannot be read leaves nothing to confirm.
    void theDialogAndTheCommandLineShowTheSamePlan() {
        // One miner group for each outcome: 0 to 2 are current, 3 is a model without an offer, 4
        // cannot be read, and 5 to 7 are left to flash.
        for (int i = 0; i < 3; ++i)
            m_farm->miner(at(i)).info.insert(QStringLiteral("fw_version"), QStringLiteral("2.0"));
        m_farm->miner(at(3)).info = SimulatedMiner::defaultInfo(QStringLiteral("X9"), QStringLiteral("rig-3"));
        m_farm->miner(at(4)).faults.insert(QStringLiteral("/api/v1/info"), HttpFault::fromRule(QStringLiteral("500")));
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(at(0), at(FarmSize - 1))));
        runTask(m_manager->waitForFirstRefreshes());
        openPage();
        m_manager->selectAll();
        // The cast gives access to plan() and notFlashedLines(), and yields null for a dialog of
        // another class.
        auto *dialog = qobject_cast<UpdateConfirmDialog *>(pressUpdate());
        QVERIFY(dialog);
        dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"))->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>(QStringLiteral("canaryField"))->setText(QStringLiteral("2"));
        dialog->findChild<QSpinBox *>(QStringLiteral("haltShareBox"))->setValue(40);

        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Update 3 miners?")), qPrintable(textsOf(dialog)));
        // Three miners with a canary of two: rig-5 and rig-6 go first, rig-7 follows in wave 2.
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Wave 1, canary: 2 miners\nWave 2: 1 miners")),
                 qPrintable(textsOf(dialog)));
        const QStringList notFlashed = dialog->notFlashedLines();
        // A failed comparison leaves the test, so the indexes 0 to 4 below are within the list.
        // The lines come in the order of the miners.
        QCOMPARE(notFlashed.size(), 5);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(notFlashed[i], at(i).toString() + QStringLiteral(": already on 2.0"));
        QCOMPARE(notFlashed[3], at(3).toString() + QStringLiteral(": no update in the channel"));
        QCOMPARE(notFlashed[4], at(4).toString() + QStringLiteral(": its information or catalogue could not be read"));
        QVERIFY(dialog->findChild<QListView *>(QStringLiteral("notFlashedList"))->isVisible());

        // The command line plans the same miners from the same preferences, with the same two choices.
        UpdateChoices choices = UpdateChoices::fromSettings(Settings(PreferenceStore::instance()));
        choices.staged = true;
        choices.canary = *WavePlan::Canary::parse(QStringLiteral("2"));
        choices.haltAtPercent = 40;
        // Takes every miner of the manager, which equals the dialog's set because all are selected
        // and no filter is typed.
        const UpdatePlan command = UpdatePlan::of({m_manager->begin(), m_manager->end()}, choices);
        const QString table = PlanTable::of(command);
        QCOMPARE(PlanTable::of(dialog->plan()), table);
        // The halt share and the number of waves are compared on their own, besides the rendered
        // text.
        QCOMPARE(dialog->plan().choices().haltAtPercent, 40);
        QCOMPARE(dialog->plan().waves().size(), command.waves().size());
        // Each row the table says gets nothing is a line of the dialog's list, and no other.
        QStringList nothing;
        // Addresses are cut from both renderings: up to the first space in the table, up to the
        // first colon in the list. IPv4 addresses hold neither.
        for (const QString &line : table.split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("nothing: ")))
                nothing << line.section(QLatin1Char(' '), 0, 0);
        }
        QStringList listed;
        for (const QString &line : notFlashed)
            listed << line.section(QLatin1Char(':'), 0, 0);
        QCOMPARE(nothing, listed);

        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton"));
        QVERIFY(confirm->isEnabled());
        dialog->findChild<QLineEdit *>(QStringLiteral("canaryField"))->setText(QStringLiteral("two"));
        QVERIFY(!confirm->isEnabled());
        // 34% of the three miners to flash is 1.02, which rounds up to the canary of two expected
        // below.
        dialog->findChild<QLineEdit *>(QStringLiteral("canaryField"))->setText(QStringLiteral("34%"));
        QVERIFY(confirm->isEnabled());
        QVERIFY2(textsOf(dialog).contains(QStringLiteral("Wave 1, canary: 2 miners")), qPrintable(textsOf(dialog)));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
    }
};

TAVRO_TEST_MAIN(TestUpdatePlanView)
#include "test_update_plan_view.moc"
