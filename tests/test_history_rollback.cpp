// The roll-back from the update history page, driven by the keyboard: a rollout's row offers it, a row
// without a rollout does not, the question lists each miner's way back and the one that cannot go
// back with its reason, and confirming gives every other miner the image of its previous version.

#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_passwords.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "memory_credential_store.h"
#include "miner_simulator.h"
#include "ui/app/application_objects.h"
#include "ui/app/navigator.h"
#include "ui/history/history_model.h"
#include "ui/history/history_view.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// These strings serve as hash keys, catalogue versions and reported firmware versions. The dialog
// checks spell out "2.0 to 1.9" and "1.9 is no longer offered", so changing a value here means
// changing those texts too.
const QString Newest = QStringLiteral("2.0");
const QString Older = QStringLiteral("1.9");
constexpr int Farm = 4; // the last one an S21, whose catalogue lacks the older version

QHostAddress at(int index) {
    return QHostAddress(QStringLiteral("127.0.27.%1").arg(index + 2));
}

void setPreference(const QString &key, const QVariant &value) {
    PreferenceStore::instance().setValue(key, value);
    PreferenceStore::instance().sync();
}

// Handed to the rollout as its source of passwords; it answers at once, so no prompt interrupts
// the run.
QCoro::Task<MinerPasswords> factoryPassword() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

// Gathers labels at any depth below the dialog, since findChildren searches recursively. Text
// shown by other kinds of widget is not included.
QString dialogText(const QDialog *dialog) {
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    // The line break keeps the end of one label and the start of the next from forming a match
    // that no single label contains.
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class TestHistoryRollback : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the test itself, so the short restart polling is in place
    // before the first simulated miner is updated.
    void initTestCase() { MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s}); }

    void theKeyboardRollsBackARolloutFromItsRow() {
        // Clearing has to come before the preferences below are written, or it would wipe them as
        // well.
        PreferenceStore::instance().clear();
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        setPreference(QStringLiteral("software_channel"), QStringLiteral("latest"));
        setPreference(QStringLiteral("rollout_canary"), QStringLiteral("1"));
        setPreference(QStringLiteral("rollout_health_wait"), 10);
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        EventLog::instance().clear();

        UpdateHostSimulator host;
        host.listen();
        // Set before the application objects are created, so that they find the simulated host
        // from the start.
        qputenv("TAVRO_UPDATE_BASE_URL", host.baseUrl().toString().toUtf8());
        QJsonArray entries;
        QHash<QString, QByteArray> imageOf;
        // The order matters: Newest goes in first, and the S21 catalogue below takes
        // entries.first() as its only entry.
        for (const QString &version : {Newest, Older}) {
            const QString name = QStringLiteral("fw-%1.bin").arg(version);
            const QUrl url = host.addImage(name, {.size = version == Newest ? 20000 : 19000});
            entries.append(QJsonObject{
                {"channel", "latest"}, {"version", version}, {"label", "SorbexOS"}, {"url", url.toString()}});
            // The SHA-256 is what identifies an image from here on: the miner simulator maps it to
            // a version, and the final checks compare it with what each miner received.
            imageOf.insert(version, host.imageSha256(name));
        }
        host.setCatalogue(QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"), entries);
        // With only 2.0 on offer, the S21 can join the first rollout from 1.9 but has no image to
        // go back to.
        host.setCatalogue(QStringLiteral("S21"), QStringLiteral("aml"), QStringLiteral("nand"),
                          QJsonArray{entries.first()});
        MinerSimulator farm;
        for (int i = 0; i < Farm; ++i) {
            SimulatedMiner &miner = farm.addMiner(at(i));
            miner.info = SimulatedMiner::defaultInfo(i == Farm - 1 ? QStringLiteral("S21") : QStringLiteral("S19"),
                                                     QStringLiteral("rig-%1").arg(i));
            // Starting at 1.9 makes that the previous version of each miner once the first rollout
            // has brought it to 2.0.
            miner.info.insert(QStringLiteral("fw_version"), Older);
        }
        for (const QString &version : {Newest, Older})
            farm.setImageVersion(imageOf.value(version), version);

        QWidget window;
        auto *objects = new ApplicationObjects(&window);
        new Navigator(&window);
        auto *column = new QVBoxLayout(&window);
        window.resize(1200, 700);
        MinerManager &manager = objects->get<MinerManager>();
        runTask(manager.findMiners(MinerScanRange::fromInterval(at(0), at(Farm - 1))));
        // The plan is built from these miners, so their first refreshes must be over before it is
        // made.
        runTask(manager.waitForFirstRefreshes());
        QCOMPARE(manager.size(), Farm);

        // Declared before the history, so it is destroyed after it and the folder outlives the
        // database object.
        QTemporaryDir folder;
        UpdateHistory history(folder.filePath(QStringLiteral("history.sqlite")));
        QVERIFY(history.isWritable());
        // An update of everything at once, long ago: its row has no rollout to undo.
        UpdateAttempt alone;
        // Being two days old, this attempt sorts below the rows of the rollout, where Ctrl+End
        // will find it.
        alone.startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
        alone.endedAt = alone.startedAt.addSecs(60);
        alone.address = at(0).toString();
        alone.fromVersion = QStringLiteral("1.8");
        alone.toVersion = Older;
        alone.channel = QStringLiteral("latest");
        alone.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        history.record(alone);
        FleetOperations &operations = FleetOperations::of(manager);
        // Connected before the rollout starts, so each attempt that ends is written to the history
        // as it happens.
        connect(&operations, &FleetOperations::attemptEnded, &history, &UpdateHistory::record);
        UpdateChoices options;
        options.canary = WavePlan::Canary{1, false};
        options.channel = QStringLiteral("latest");
        options.limit = 2;
        StagedRollout &rollout = operations.rollout();
        QCOMPARE(runTask(rollout.start(UpdatePlan::of({manager.begin(), manager.end()}, options), factoryPassword)),
                 StagedRollout::State::Completed);
        // Keeps a copy of the id, because the same rollout object also runs the roll-back and then
        // reports a different one.
        const QString undone = rollout.id();

        auto *view = new HistoryView(history, &window);
        view->setFleet(&manager);
        column->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *table = view->findChild<QTableView *>(QStringLiteral("historyTable"));
        auto *button = view->findChild<QPushButton *>(QStringLiteral("historyRollbackButton"));
        QVERIFY(table && button);
        QCOMPARE(button->text(), QStringLiteral("Roll back this rollout"));
        // The model reads in the background, so rows are counted only once it has finished: four
        // from the rollout and the single one make 5.
        QTRY_VERIFY(!view->model()->isReading());
        QCOMPARE(view->model()->rowCount(), Farm + 1);

        table->setFocus();
        QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(view->currentRollout().isEmpty());
        QVERIFY(!button->isEnabled());
        QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view->currentRollout(), undone);
        QVERIFY(button->isEnabled());

        // Reached with Tab, pressed with the space bar.
        for (int i = 0; i < 12 && window.focusWidget() != button; ++i)
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        // The loop stops after 12 Tabs, so a button that cannot be reached fails here instead of
        // hanging the test.
        QCOMPARE(window.focusWidget(), button);
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(window.findChild<QDialog *>(QStringLiteral("rollbackConfirmDialog")));
        QDialog *dialog = window.findChild<QDialog *>(QStringLiteral("rollbackConfirmDialog"));
        const QString text = dialogText(dialog);
        // The count is 3, not 4: the S21 is listed with its reason but left out of the number.
        QVERIFY2(text.contains(QStringLiteral("Roll back 3 miners of rollout %1?").arg(undone)), qPrintable(text));
        for (int i = 0; i < Farm - 1; ++i)
            QVERIFY2(text.contains(QStringLiteral("%1: 2.0 to 1.9").arg(at(i).toString())), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("%1: 1.9 is no longer offered for S21").arg(at(Farm - 1).toString())),
                 qPrintable(text));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("rollbackConfirmButton"));
        QVERIFY(confirm);
        // The confirm button must already hold the focus, so that the space bar alone is enough
        // for a keyboard user.
        QCOMPARE(dialog->focusWidget(), confirm);
        QTest::keyClick(confirm, Qt::Key_Space);

        QTRY_COMPARE_WITH_TIMEOUT(rollout.state(), StagedRollout::State::Completed, 20000);
        // The first rollout ended as Completed too, so the new id is what shows that a second one
        // ran.
        QVERIFY(rollout.id() != undone);
        for (int i = 0; i < Farm - 1; ++i)
            QCOMPARE(farm.imagesReceived(at(i)), (QList<QByteArray>{imageOf.value(Newest), imageOf.value(Older)}));
        // The S21 received 2.0 and nothing after it, while the lists above hold 2.0 and then 1.9.
        QCOMPARE(farm.imagesReceived(at(Farm - 1)), QList<QByteArray>{imageOf.value(Newest)});
        // The roll-back adds four rows to the five already there, so 9 are expected after reading
        // again.
        view->reload();
        // Every miner of the roll-back has its row, the one that could not be rolled back too.
        QTRY_COMPARE(view->model()->rowCount(), Farm + 1 + Farm);
        // Row 0 is the latest attempt, and its rollout column names both the new id and the one it
        // undoes.
        QCOMPARE(view->model()->index(0, HistoryModel::Rollout).data().toString(),
                 QStringLiteral("%1 (rolls back %2)").arg(rollout.id(), undone));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
TAVRO_TEST_MAIN(TestHistoryRollback)
#include "test_history_rollback.moc"
