// The update history end to end: the real tavro-cli updates a simulated farm and records each attempt;
// the desktop's history page reads the same file; tavro-cli history prints it in its three formats.

#include "cli/history_formatter.h"
#include "cli_child.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/history/history_journal.h"
#include "core/history/history_names.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_scan_range.h"
#include "miner_simulator.h"
#include "private_keyring.h"
#include "test_support.h"
#include "ui/history/history_filter.h"
#include "ui/history/history_model.h"
#include "ui/history/history_view.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

namespace {

// How long the calling thread has waited, ready to run, for a core (Linux's scheduler statistics);
// 0 where the system does not tell.
qint64 queuedMs() {
    // The file holds one line of numbers for the thread that reads it, so the call has to be made
    // on the thread being measured. The second field is the run-queue wait in nanoseconds;
    // "52000000 7300000 41" gives 7 ms after the integer division.
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() / 1000000 : 0;
}

// The macro has to expand to a plain string literal, because QStringLiteral works at compile time.
const QString Program = QStringLiteral(TAVRO_CLI_PROGRAM);
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
// The reason recorded for the miner whose upload is answered with status 500. It contains a comma,
// which is why the CSV case expects it in quotes.
const QString UploadRefused = QStringLiteral("Exception: Update failed, server responded with: 500");

// Each simulated miner gets its own loopback address, so at(3) is 127.0.8.3. The last number is
// also the number in the miner's host name.
QHostAddress at(int last) {
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(last));
}

using Outcome = CliOutcome;

// "address outcome from>to" of each row, sorted: what a front end's update left in the history.
QStringList rowsOf(const UpdateHistory &history) {
    // Times and row ids are left out, so two updates of equal farms made at different moments give
    // equal lists. Sorting removes the order in which the miners happened to finish. A miner that
    // was offered nothing has no target version, so its text ends with ">".
    QStringList rows;
    for (const UpdateHistory::Row &row : history.query({}))
        rows << QStringLiteral("%1 %2 %3>%4")
                    .arg(row.attempt.address, HistoryNames::outcome(row.attempt.outcome.kind), row.attempt.fromVersion,
                         row.attempt.toVersion);
    rows.sort();
    return rows;
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The farm, the catalogue host and the home folder are replaced for each case, while the keyring
// and the folder left by the first update live as long as the whole run. The command line is
// exercised as a child process; the desktop's classes run inside this one. The two meet in the
// history file under the home folder.
class TestUpdateHistoryFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    // The home folder given to each child process. It is null outside initTestCase and the span
    // from init to cleanup, so run() and historyFile() may be called only while it is set.
    std::unique_ptr<QTemporaryDir> m_home;
    // The home folder as the first update left it. After initTestCase it serves only as the source
    // of the copies, so changes made by one case do not reach the next.
    std::unique_ptr<QTemporaryDir> m_updated;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_miners;

    // The cases open this path directly to prepare or inspect what the child process reads and
    // writes, so it has to agree with the data folder the child derives from the environment that
    // run() passes.
    QString historyFile() const { return m_home->path() + QStringLiteral("/data/Tavro/history.sqlite"); }

    // Runs one command to its end against the current home folder, keyring and update host, so all
    // three must exist first. A program that does not start within 10 s gives a default Outcome
    // instead of failing the case here; the caller's own checks have to notice it.
    Outcome run(const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(cliEnvironment(m_home->path(), m_keyring->busAddress(), m_host->baseUrl()));
        process.start(Program, arguments);
        if (!process.waitForStarted(10000))
            return {};
        // With its input closed, the child reads end of file at once, so a question on standard
        // input cannot leave it waiting.
        process.closeWriteChannel();
        return finishCli(process);
    }

    // Three S19 miners the catalogue serves: .2 updates, .3 refuses the upload, .4 has another
    // password. The X9 at .5 is offered nothing: it is recorded as such, and no transfer to it starts.
    void startFarm() {
        // The image is added before the catalogue is set, because the catalogue entry carries the
        // URL that addImage returns. The entry names only the S19, which is what leaves the X9
        // without an offer.
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        UpdateHostSimulator::Image image;
        image.size = 200000;
        const QUrl latest = m_host->addImage(QStringLiteral("fw-2.0.bin"), image);
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", latest.toString()}}});
        m_miners = std::make_unique<MinerSimulator>();
        for (int last : {2, 3, 4})
            m_miners->addMiner(at(last)).info =
                SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(last));
        m_miners->addMiner(at(5)).info = SimulatedMiner::defaultInfo(QStringLiteral("X9"), QStringLiteral("rig-5"));
        // The fault is tied to the upload path alone, so the miner at .3 still answers its other
        // requests and the attempt gets as far as the uploading stage before it fails.
        HttpFault refused;
        refused.status = 500;
        m_miners->miner(at(3)).faults.insert(UploadPath, refused);
        // This differs from the password the desktop case hands over, so the attempt on .4 ends at
        // the login and never reaches an upload.
        m_miners->miner(at(4)).password = QStringLiteral("changed");
    }

    // Copies the tree with its layout, so data/Tavro/history.sqlite under one folder lands at the
    // same relative path under the other. QFile::copy makes no folders and refuses to replace an
    // existing file, so folders are made with mkpath and the target should start out empty. Hidden
    // entries and files lying next to the history come along too. The first failure ends the copy
    // and returns false.
    static bool copyFolder(const QString &from, const QString &to) {
        QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
            const QFileInfo info = it.fileInfo();
            if (info.isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
                return false;
        }
        return true;
    }

private slots:
    // The farm is updated once; each case starts from a copy of the folders that update left and a
    // fresh farm, so a case that changes the history or updates again sees no other case's traces.
    void initTestCase() {
        // The keyring's constructor reports failure by throwing. Turning that into QFAIL puts the
        // reason into the test report and, since initTestCase has then failed, Qt Test runs none
        // of the cases.
        try {
            m_keyring = std::make_unique<PrivateKeyring>();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        m_home = std::make_unique<QTemporaryDir>();
        startFarm();
        // The range covers all four miners. Exit code 1 is the expected result, since .3 and .4
        // fail, and the count on .2 shows that their failures did not stop its installation.
        const Outcome update = run({"update", "127.0.8.2-127.0.8.5", "--all", "--yes"});
        QCOMPARE(update.exitCode, 1);
        QCOMPARE(m_miners->miner(at(2)).updatesInstalled, 1);
        // Moving the pointer keeps the folder on disk under its new owner and leaves m_home null
        // until init() sets it. The simulators are dropped because init() starts its own on the
        // same addresses.
        m_updated = std::move(m_home);
        m_miners.reset();
        m_host.reset();
    }

    // Runs before each case and before each data row, so the three formats of one case get three
    // separate copies. If the copy fails, QVERIFY returns before the farm starts and Qt Test skips
    // that case.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(copyFolder(m_updated->path(), m_home->path()));
        startFarm();
    }

    // Qt Test calls this after a failed case as well. The old simulators are gone before the next
    // startFarm() builds new ones, so the fixed 127.0.8.x addresses are free again. Resetting
    // m_home deletes the case's folder from disk.
    void cleanup() {
        m_miners.reset();
        m_host.reset();
        m_home.reset();
    }

    void cleanupTestCase() {
        m_updated.reset();
        m_keyring.reset();
    }

    void theUpdateRecordsOneRowPerAttempt() {
        UpdateHistory history(historyFile());
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        const auto rows = history.query({});
        QCOMPARE(rows.size(), 4);
        // Four rows and four distinct keys together prove that no miner was recorded twice; the
        // row count alone would also accept two rows for one miner and none for another.
        QHash<QString, UpdateAttempt> byAddress;
        for (const UpdateHistory::Row &row : rows)
            byAddress.insert(row.attempt.address, row.attempt);
        QCOMPARE(byAddress.size(), 4);
        // Taking the X9's entry out leaves only the three S19 miners, so the loop below can demand
        // the same versions, channel and model of each one, whether its update succeeded or
        // failed.
        const UpdateAttempt offeredNothing = byAddress.take(QStringLiteral("127.0.8.5"));
        // The enums are compared as int so that a mismatch prints both values.
        QCOMPARE(int(offeredNothing.outcome.kind), int(MinerUpdateOutcome::Kind::NoUpdate));
        QCOMPARE(offeredNothing.model, QStringLiteral("X9"));
        QVERIFY(offeredNothing.toVersion.isEmpty());
        for (const UpdateAttempt &attempt : byAddress) {
            QCOMPARE(attempt.fromVersion, QStringLiteral("2024.2.0"));
            QCOMPARE(attempt.toVersion, QStringLiteral("2.0"));
            QCOMPARE(attempt.channel, QStringLiteral("latest"));
            QCOMPARE(attempt.model, QStringLiteral("S19"));
            QCOMPARE(attempt.hostName, QStringLiteral("rig-") + attempt.address.section(QLatin1Char('.'), -1));
            QVERIFY(attempt.startedAt.isValid() && attempt.endedAt >= attempt.startedAt);
            QVERIFY(attempt.rolloutId.isEmpty());
        }
        const UpdateAttempt updated = byAddress.value(QStringLiteral("127.0.8.2"));
        QCOMPARE(int(updated.outcome.kind), int(MinerUpdateOutcome::Kind::Succeeded));
        QVERIFY(updated.outcome.failureText.isEmpty());
        const UpdateAttempt refused = byAddress.value(QStringLiteral("127.0.8.3"));
        QCOMPARE(int(refused.outcome.kind), int(MinerUpdateOutcome::Kind::Failed));
        QCOMPARE(int(refused.outcome.stage), int(MinerStatus::Stage::Uploading));
        QCOMPARE(int(refused.outcome.failureKind), int(Failure::Kind::HttpStatus));
        QCOMPARE(refused.outcome.failureText, UploadRefused);
        const UpdateAttempt locked = byAddress.value(QStringLiteral("127.0.8.4"));
        QCOMPARE(int(locked.outcome.kind), int(MinerUpdateOutcome::Kind::Failed));
        QCOMPARE(int(locked.outcome.stage), int(MinerStatus::Stage::LoggingIn));
        QCOMPARE(int(locked.outcome.failureKind), int(Failure::Kind::Authentication));
        // Newest first.
        for (qsizetype i = 1; i < rows.size(); ++i)
            QVERIFY(rows[i - 1].attempt.endedAt >= rows[i].attempt.endedAt);
    }

    // The same selection updated through the desktop's path records the same rows as tavro-cli did:
    // one per miner, flashed or not, with the same outcome.
    void bothFrontEndsRecordTheSameRows() {
        // The temporary history is closed at the end of this statement, before the second update
        // starts. Checking for four rows keeps the final comparison from passing on two empty
        // lists.
        const QStringList recordedByCli = rowsOf(UpdateHistory(historyFile()));
        QCOMPARE(recordedByCli.size(), 4);

        // The update below runs inside this process, so it has to be pointed at the case's
        // simulated host here; run() does the same for a child through its environment.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        // The setting is static and so applies to this whole process, but not to the child
        // processes. The short delays notice a simulated miner's restart within fractions of a
        // second, and the limit still allows a slow machine 20 s.
        MinerKorvelOS::setRestartWatch({.firstDelay = std::chrono::milliseconds(20),
                                        .interval = std::chrono::milliseconds(30),
                                        .limit = std::chrono::seconds(20)});
        MinerManager manager;
        // The plan further down is built from the miners in the manager, so the search and the
        // first refreshes have to finish before it.
        runTask(manager.findMiners(MinerScanRange::fromInterval(at(2), at(5))));
        runTask(manager.waitForFirstRefreshes());
        QCOMPARE(manager.size(), 4);
        // The desktop's rows go to a file of their own, so none of the command line's rows can be
        // mistaken for them. The folder is declared before the history so that the history is
        // destroyed first.
        QTemporaryDir folder;
        UpdateHistory history(folder.filePath(QStringLiteral("history.sqlite")));
        FleetOperations &operations = FleetOperations::of(manager);
        // The rows arrive through this signal, so it has to be connected before the update starts;
        // an attempt that ended earlier would leave no row.
        connect(&operations, &FleetOperations::attemptEnded, &history, &UpdateHistory::record);
        UpdateChoices choices;
        choices.channel = QStringLiteral("latest");
        // The password is supplied by a coroutine when the update asks for one. Its lambda
        // captures nothing, so no captured state can go out of scope while it is suspended. Here
        // runTask is given 60 s, for an update that includes a restart.
        const BulkUpdateResult result =
            runTask(operations.update(
                        UpdatePlan::of({manager.begin(), manager.end()}, choices),
                        []() -> QCoro::Task<MinerPasswords> { co_return MinerPasswords(QStringLiteral("pelko")); }),
                    std::chrono::seconds(60));
        QVERIFY(result.started);
        QCOMPARE(rowsOf(history), recordedByCli);
    }

    void theDesktopPageShowsWhatTheCommandLineRecorded() {
        UpdateHistory history(historyFile());
        HistoryView view(history, nullptr);
        view.show();
        HistoryModel *model = view.model();
        // The page reads the history in the background, so the rows are waited for rather than
        // expected right after show().
        QTRY_COMPARE(model->rowCount(), 4);
        QStringList addresses;
        for (int row = 0; row < model->rowCount(); ++row)
            addresses << model->index(row, HistoryModel::Address).data().toString();
        addresses.sort();
        QCOMPARE(addresses, QStringList({"127.0.8.2", "127.0.8.3", "127.0.8.4", "127.0.8.5"}));

        auto *outcome = view.findChild<QComboBox *>(QStringLiteral("historyOutcomeFilter"));
        QVERIFY(outcome);
        // findText gives -1 when the entry does not exist, which would clear the selection instead
        // of choosing "Failed"; the count of two below, for .3 and .4, notices that.
        outcome->setCurrentIndex(outcome->findText(QStringLiteral("Failed")));
        QTRY_VERIFY(!model->isReading());
        QCOMPARE(view.filter()->rowCount(), 2);
        auto *miner = view.findChild<QLineEdit *>(QStringLiteral("historyMinerFilter"));
        QVERIFY(miner);
        // The capitals are deliberate: the recorded name is rig-3, so the filter has to ignore
        // case. It works on top of the outcome filter, which takes the two failed rows down to
        // one.
        QTest::keyClicks(miner, QStringLiteral("RIG-3"));
        QTRY_VERIFY(!model->isReading());
        QCOMPARE(view.filter()->rowCount(), 1);
        const QModelIndex shown = view.filter()->index(0, HistoryModel::Reason);
        QCOMPARE(shown.data().toString(), UploadRefused);
        QCOMPARE(view.filter()->index(0, HistoryModel::Outcome).data().toString(), QStringLiteral("Failed"));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("historyCount"))->text(),
                 QStringLiteral("Shown: 1 of 4 attempts"));

        // An attempt this process records shows without being asked for.
        UpdateAttempt attempt;
        attempt.address = QStringLiteral("127.0.8.3");
        attempt.hostName = QStringLiteral("rig-3");
        // An end time a minute ahead makes this attempt the newest, so it must appear in row 0. It
        // is also failed and named rig-3, so it passes both filters that are still set.
        attempt.endedAt = QDateTime::currentDateTimeUtc().addSecs(60);
        attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
        attempt.outcome.failureText = QStringLiteral("again");
        // The attempt is handed over and its arrival on the page is awaited. Of the five attempts
        // in all, two match the filters: the refused upload and this one.
        history.submit(attempt);
        // The page holds only the attempts that match; the count says how many there are in all.
        QTRY_COMPARE(model->totalCount(), 5);
        QCOMPARE(view.filter()->rowCount(), 2);
        QCOMPARE(view.filter()->index(0, HistoryModel::Reason).data().toString(), QStringLiteral("again"));
    }

    void theCommandLinePrintsTheHistory_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("table") << "table";
        QTest::newRow("json") << "json";
        QTest::newRow("csv") << "csv";
    }
    void theCommandLinePrintsTheHistory() {
        QFETCH(QString, format);
        // Error output must stay empty on a healthy history, so that whoever reads the output sees
        // rows and nothing else.
        const Outcome all = run({"history", "--format", format});
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(all.err, QString());
        const Outcome one = run({"history", "--miner", "127.0.8.3", "--format", format});
        QCOMPARE(one.exitCode, 0);

        if (format == QLatin1String("table")) {
            const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One header line and four rows.
            QCOMPARE(lines.size(), 5);
            QVERIFY(lines[0].startsWith(QStringLiteral("Ended (UTC)")));
            QVERIFY2(all.out.contains(QRegularExpression(
                         QStringLiteral("127\\.0\\.8\\.2 +rig-2 +S19 +2024\\.2\\.0 +2\\.0 +latest +succeeded"))),
                     qPrintable(all.out));
            const QStringList oneLines = one.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(oneLines.size(), 2);
            // The reason is the last column, so the line has to end with it. The second form
            // collapses runs of spaces, which accepts whatever padding the outcome column gets.
            QVERIFY2(oneLines[1].endsWith(QStringLiteral("failed  ") + UploadRefused) ||
                         oneLines[1].simplified().endsWith(QStringLiteral("failed ") + UploadRefused),
                     qPrintable(oneLines[1]));
        } else if (format == QLatin1String("json")) {
            // Text that is not valid JSON parses to a null document with an empty array, so the
            // row count also checks the syntax.
            const QJsonArray rows = QJsonDocument::fromJson(all.out.toUtf8()).array();
            QCOMPARE(rows.size(), 4);
            const QJsonArray mine = QJsonDocument::fromJson(one.out.toUtf8()).array();
            QCOMPARE(mine.size(), 1);
            const QJsonObject row = mine[0].toObject();
            QCOMPARE(row.value("address").toString(), QStringLiteral("127.0.8.3"));
            QCOMPARE(row.value("hostName").toString(), QStringLiteral("rig-3"));
            QCOMPARE(row.value("fromVersion").toString(), QStringLiteral("2024.2.0"));
            QCOMPARE(row.value("toVersion").toString(), QStringLiteral("2.0"));
            QCOMPARE(row.value("outcome").toString(), QStringLiteral("failed"));
            QCOMPARE(row.value("stage").toString(), QStringLiteral("uploading"));
            QCOMPARE(row.value("failureKind").toString(), QStringLiteral("http-status"));
            QCOMPARE(row.value("failureText").toString(), UploadRefused);
            // A key that is absent reads as undefined, for which isNull() is false. The key
            // therefore has to be present with an explicit null.
            QVERIFY(row.value("rolloutId").isNull());
            QVERIFY(QDateTime::fromString(row.value("endedAt").toString(), Qt::ISODateWithMs).isValid());
        } else {
            const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines[0], QStringLiteral("ended_at,started_at,address,host_name,model,from_version,to_version,"
                                              "channel,outcome,stage,failure_kind,failure_text,rollout_id,mac"));
            const QStringList oneLines = one.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(oneLines.size(), 2);
            // The expected text starts and ends with a comma, so it matches whole fields. The
            // quotes are needed because the reason itself contains a comma.
            QVERIFY2(oneLines[1].contains(QStringLiteral(",127.0.8.3,rig-3,S19,2024.2.0,2.0,latest,failed,uploading,"
                                                         "http-status,\"") +
                                          UploadRefused + QStringLiteral("\",")),
                     qPrintable(oneLines[1]));
        }
    }

    // The case records .7 at noon on 1 January 2030, .8 at 22:59:59 on 2 January and .9 at
    // midnight starting 3 January, all in UTC. The expected addresses are listed newest first, as
    // the command prints them.
    void theCommandLineNarrowsByTimeAndNumber_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("everything") << QStringList() << QStringList({"127.0.8.9", "127.0.8.8", "127.0.8.7"});
        QTest::newRow("since a day") << QStringList({"--since", "2030-01-02"})
                                     << QStringList({"127.0.8.9", "127.0.8.8"});
        // A bare day as the upper bound includes all of that day: .8 at 22:59:59 is in, while .9,
        // at the midnight that follows, is out.
        QTest::newRow("until a day, all of it")
            << QStringList({"--until", "2030-01-02"}) << QStringList({"127.0.8.8", "127.0.8.7"});
        // The lower bound is one second after .7, and the upper bound lies just past .8. The first
        // time names no zone and is read as UTC like the second.
        QTest::newRow("between times in UTC")
            << QStringList({"--since", "2030-01-01T12:00:01", "--until", "2030-01-02T23:00Z"})
            << QStringList({"127.0.8.8"});
        // Midnight at +01:00 is 23:00 UTC on 1 January, which is after .7 and before .8.
        QTest::newRow("a time with an offset")
            << QStringList({"--until", "2030-01-02T00:00:00+01:00"}) << QStringList({"127.0.8.7"});
        QTest::newRow("the newest two") << QStringList({"--limit", "2"}) << QStringList({"127.0.8.9", "127.0.8.8"});
        // The limit applies to what the miner filter leaves. Counted over the whole history first,
        // the newest row would be .9 and nothing would be printed for .8.
        QTest::newRow("one miner, the newest one")
            << QStringList({"--miner", "127.0.8.8", "--limit", "1"}) << QStringList({"127.0.8.8"});
    }
    void theCommandLineNarrowsByTimeAndNumber() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, addresses);
        // The copied file already holds the four rows of the first update, which would show up
        // among the expected addresses, so the case starts from an empty history.
        QVERIFY(QFile::remove(historyFile()));
        {
            // The enclosing block closes this history before the child process opens the same
            // file.
            UpdateHistory history(historyFile());
            int last = 7;
            for (const QString &ended : {QStringLiteral("2030-01-01T12:00:00Z"), QStringLiteral("2030-01-02T22:59:59Z"),
                                         QStringLiteral("2030-01-03T00:00:00Z")}) {
                UpdateAttempt attempt;
                // The counter runs along with the times: the first gets .7, the second .8 and the
                // third .9.
                attempt.address = QStringLiteral("127.0.8.%1").arg(last++);
                attempt.endedAt = QDateTime::fromString(ended, Qt::ISODate);
                attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
                history.record(attempt);
            }
        }
        const Outcome printed = run(QStringList({"history", "--format", "csv"}) + options);
        QCOMPARE(printed.exitCode, 0);
        QStringList lines = printed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The first CSV line is the header, not an attempt.
        lines.removeFirst();
        QStringList shown;
        // Field 2, counted from zero, is the address; it follows ended_at and started_at, neither
        // of which contains a comma.
        for (const QString &line : lines)
            shown << line.section(QLatin1Char(','), 2, 2);
        QCOMPARE(shown, addresses);
    }

    void theCommandLineRefusesBadTimesAndNumbers_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("said");
        QTest::newRow("not a time") << QStringList({"--since", "yesterday"}) << "--since needs an ISO date";
        // The text has the form of a date, but February has no 30th day, so a check of the form
        // alone would let it through.
        QTest::newRow("no such day") << QStringList({"--until", "2030-02-30"}) << "--until needs an ISO date";
        QTest::newRow("backwards") << QStringList({"--since", "2030-01-02", "--until", "2030-01-01"})
                                   << "--since is later than --until";
        QTest::newRow("no rows") << QStringList({"--limit", "0"}) << "--limit needs a whole number";
        QTest::newRow("not a number") << QStringList({"--limit", "ten"}) << "--limit needs a whole number";
        // The number itself is valid, so the refusal can only come from using the option with a
        // command that does not take it.
        QTest::newRow("not for scan") << QStringList({"--limit", "3"}) << "--limit does not apply to scan";
    }
    void theCommandLineRefusesBadTimesAndNumbers() {
        QFETCH(QStringList, options);
        QFETCH(QString, said);
        // The expected message selects the command: the one ending in "scan" is run with scan, the
        // others with history.
        const QStringList command =
            said.endsWith(QLatin1String("scan")) ? QStringList({"scan"}) : QStringList({"history"});
        const Outcome refused = run(command + options);
        // A refused command line exits with 2, which sets it apart from the 1 of a command that
        // ran and failed. Nothing may be printed as a result.
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(said), qPrintable(refused.err));
        QCOMPARE(refused.out, QString());
    }

    // Texts from miners: a right-to-left override cannot turn the lines around, and a very long
    // reason neither widens the table nor loses anything in CSV and JSON.
    void theCommandLineShowsHostileTextsSafely_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("table") << "table";
        QTest::newRow("csv") << "csv";
        QTest::newRow("json") << "json";
    }
    void theCommandLineShowsHostileTextsSafely() {
        QFETCH(QString, format);
        // 102400 characters, far beyond what a table column may take.
        const QString longReason = QString(qsizetype{100} * 1024, QLatin1Char('r'));
        {
            UpdateHistory history(historyFile());
            UpdateAttempt attempt;
            attempt.address = QStringLiteral("127.0.8.9");
            attempt.hostName = QStringLiteral("rig\u202E9-gir\u2066x\u2069");
            // Being a minute ahead makes this the newest row: the first object in JSON, and the
            // line right after the header in the other formats.
            attempt.endedAt = QDateTime::currentDateTimeUtc().addSecs(60);
            attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
            attempt.outcome.failureText = longReason;
            // A quote, a backslash, a line break and a control character in one text: JSON has to
            // escape them so that they come back unchanged, and the line formats must not let the
            // break split the row.
            attempt.model = QStringLiteral("S19 \"j\\\n\x01");
            history.record(attempt);
        }
        const Outcome printed = run({"history", "--format", format});
        QCOMPARE(printed.exitCode, 0);
        const QStringList lines = printed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (format == QLatin1String("json")) {
            const QJsonArray rows = QJsonDocument::fromJson(printed.out.toUtf8()).array();
            QCOMPARE(rows.size(), 5);
            // JSON gives every text back as it was recorded, direction marks included, so the
            // check for such marks further down is not applied to it.
            QCOMPARE(rows[0].toObject().value("failureText").toString(), longReason);
            QCOMPARE(rows[0].toObject().value("model").toString(), QStringLiteral("S19 \"j\\\n\x01"));
            QCOMPARE(rows[0].toObject().value("hostName").toString(), QStringLiteral("rig\u202E9-gir\u2066x\u2069"));
            return;
        }
        for (const QString &line : lines) {
            for (const char16_t bidi :
                 {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'})
                QVERIFY2(!line.contains(QChar(bidi)), qPrintable(line));
        }
        // The marks are removed without a substitute, so the visible letters close up to
        // rig9-girx.
        QVERIFY2(printed.out.contains(QStringLiteral("rig9-girx")), qPrintable(printed.out.left(400)));
        if (format == QLatin1String("csv")) {
            // The model comes before the reason in a row. Finding the whole reason on the line
            // after the header therefore also shows that the model's line break did not start a
            // new line.
            QVERIFY(lines[1].contains(longReason));
        } else {
            // Every line, the header's included, no longer than the capped columns allow.
            for (const QString &line : lines)
                QVERIFY2(line.size() < qsizetype{10} * (HistoryFormatter::MaxColumnWidth + 2),
                         qPrintable(line.left(200)));
            // The reason is the last column, and the ellipsis at its end marks that it was cut to
            // the column's limit.
            QVERIFY(lines[1].endsWith(QChar(0x2026)));
            // The other rows keep their reasons whole.
            QVERIFY(printed.out.contains(UploadRefused));
        }
    }

    // A history tavro-cli may read but not write: the update goes on, the file stays as it was, and
    // the first attempt that cannot be recorded says so once; the page says how many were not.
    void aReadOnlyHistoryIsSaidOnceAndLeftAlone() {
        // Only reading is left to the owner and the group. The guard below gives the owner write
        // access back however the case ends.
        QVERIFY(QFile::setPermissions(historyFile(), QFile::ReadOwner | QFile::ReadGroup));
        auto restore =
            qScopeGuard([this] { QFile::setPermissions(historyFile(), QFile::ReadOwner | QFile::WriteOwner); });
        QFile file(historyFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are kept to compare the whole file afterwards; a row count would miss a change
        // that adds no row.
        const QByteArray before = file.readAll();
        file.close();

        // The exit code is the same 1 as with a writable history, from the failures on .3 and .4.
        const Outcome update = run({"update", "127.0.8.2-127.0.8.5", "--all", "--yes"});
        QCOMPARE(update.exitCode, 1);
        QVERIFY2(update.out.contains(QStringLiteral("127.0.8.3")), qPrintable(update.out));
        // Four attempts end without being recorded, yet the message may appear only once.
        QCOMPARE(update.err.count(QStringLiteral("could not record")), 1);
        QVERIFY2(update.err.contains(QStringLiteral("the file is read-only")), qPrintable(update.err));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();

        UpdateHistory history(historyFile());
        HistoryView view(history, nullptr);
        view.show();
        auto *notice = view.findChild<QLabel *>(QStringLiteral("historyNotRecorded"));
        QVERIFY(notice);
        // The notice stays hidden while no attempt has been lost in this process; what the command
        // line could not record does not count here.
        QVERIFY(!notice->isVisible());
        UpdateAttempt attempt;
        attempt.address = QStringLiteral("127.0.8.2");
        // Submitting twice tells the count apart from the reason: the number goes up to 2 while
        // the text keeps giving the reason of the first.
        history.submit(attempt);
        history.submit(attempt);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Update attempts that could not be recorded: 2. The first could not "
                                                "because the file is read-only"));
        QCOMPARE(history.recordingNotice(), QStringLiteral("2 attempts could not be recorded: the file is read-only"));
        // Reading still works, so the page shows the four rows recorded before the file became
        // read-only.
        QTRY_COMPARE(view.model()->rowCount(), 4);
    }

    // A history far longer than a screen opens with one page read and reads the next as the table is
    // scrolled to its end; narrowing it reads only what matches.
    void thePageReadsRowsAsTheyAreScrolledTo() {
        // Together with the four copied rows this makes three full pages and a fourth with nine
        // rows, so the end of the history does not fall on a page boundary.
        constexpr int Rows = HistoryModel::PageSize * 3 + 5;
        int ofFarm7 = 0;
        {
            UpdateHistory history(historyFile());
            for (int i = 0; i < Rows; ++i) {
                // Counts the rows that get the host name farm-7: i = 7, 57, 107 and so on. The
                // names run only from farm-0 to farm-49, so no farm-70 can match the filter text
                // as well.
                ofFarm7 += i % 50 == 7 ? 1 : 0;
                UpdateAttempt attempt;
                attempt.address = QStringLiteral("127.0.8.%1").arg(100 + i % 50);
                attempt.hostName = QStringLiteral("farm-%1").arg(i % 50);
                // The attempts are one second apart, so their order by end time has no ties. The
                // qint64 arithmetic is needed because the start value does not fit into 32 bits.
                attempt.endedAt = QDateTime::fromMSecsSinceEpoch(qint64{1900000000000} + qint64{i} * 1000, Qt::UTC);
                attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
                history.record(attempt);
            }
        }
        UpdateHistory history(historyFile());
        HistoryView view(history, nullptr);
        view.resize(900, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        HistoryModel *model = view.model();
        QTRY_COMPARE(model->rowCount(), HistoryModel::PageSize);
        // The total is known from the first page on; it does not wait for the rows to be read.
        QCOMPARE(model->totalCount(), Rows + 4);
        auto *table = view.findChild<QTableView *>(QStringLiteral("historyTable"));
        QVERIFY(table);
        // Each page arrives after the scroll that asked for it.
        for (int i = 0; i < 500 && model->rowCount() < Rows + 4; ++i) {
            // Reaching the end of the scroll range is what makes the Qt view ask its model for
            // more rows. The range grows with each page, so the scroll has to be repeated.
            table->scrollToBottom();
            QTest::qWait(10);
        }
        QCOMPARE(model->rowCount(), Rows + 4);
        QCOMPARE(model->canFetchMore({}), false);
        // Newest first across the pages, none twice.
        QSet<qint64> ids;
        // Each row is compared with the one before it, so the loop starts at 1 and the id of row 0
        // is not collected. That is why Rows + 3 ids are expected out of Rows + 4 rows; a row read
        // twice would make the set smaller.
        for (int row = 1; row < model->rowCount(); ++row) {
            QVERIFY(model->row(row - 1).attempt.endedAt >= model->row(row).attempt.endedAt);
            ids.insert(model->row(row).id);
        }
        QCOMPARE(ids.size(), Rows + 3);

        auto *miner = view.findChild<QLineEdit *>(QStringLiteral("historyMinerFilter"));
        QTest::keyClicks(miner, QStringLiteral("FARM-7"));
        QTRY_VERIFY(!model->isReading());
        // The model's own count of matches and the rows on display have to agree with the number
        // counted while recording.
        QCOMPARE(model->matchingCount(), ofFarm7);
        QCOMPARE(view.filter()->rowCount(), ofFarm7);
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(model->row(row).attempt.hostName, QStringLiteral("farm-7"));
    }

    // Another program holds the history locked for 10 s, readers too (a file in the rollback-journal mode
    // under an exclusive transaction): the window's thread never waits for it. The page says it is
    // reading, an attempt submitted meanwhile waits, and once the program ends it waits in the journal
    // for the next program, which adds it. A stall comes from the code every time; the machine's load
    // only now and then, so one window in three without a stall is enough to pass, and the time the
    // thread was ready to run but waited for a core is left out.
    void aLockedHistoryNeverHoldsTheWindow() {
        {
            UpdateHistory history(historyFile());
            for (int i = 0; i < 20; ++i) {
                UpdateAttempt attempt;
                attempt.address = QStringLiteral("127.0.8.%1").arg(100 + i);
                attempt.endedAt = QDateTime::fromMSecsSinceEpoch(qint64{1900000000000} + i, Qt::UTC);
                history.record(attempt);
            }
        }
        {
            // The block ends the life of the query and the connection object before removeDatabase
            // is called, since Qt requires that nothing uses a connection when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal mode"));
            db.setDatabaseName(historyFile());
            QVERIFY(db.open());
            QSqlQuery mode(db);
            QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode = DELETE")) && mode.next());
            QCOMPARE(mode.value(0).toString(), QStringLiteral("delete"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("journal mode"));
        QProcess holder;
        holder.start(QStringLiteral(TAVRO_HISTORY_WRITER), {historyFile(), QStringLiteral("--lock")});
        // The holder's first output is the sign that it has the lock, and the clock for the lock's
        // duration starts only after it.
        QVERIFY(holder.waitForReadyRead(20000));
        QElapsedTimer held;
        held.start();
        // Covers the checks that may return early: closing the holder's input makes it end, so it
        // does not outlive the case with the lock still held.
        auto release = qScopeGuard([&holder] {
            holder.closeWriteChannel();
            holder.waitForFinished(20000);
        });

        // Holds the smallest of the rounds' worst stalls, so it starts at the largest value. A
        // round at or below 50 ms ends the loop. No round starts after 6 s, which leaves a late
        // one room to finish while the history is still locked.
        qint64 longest = std::numeric_limits<qint64>::max();
        int submitted = 0;
        for (int round = 0; round < 3 && longest > 50 && held.elapsed() < 6000; ++round) {
            QElapsedTimer clock;
            clock.start();
            qint64 last = 0;
            qint64 lastQueued = queuedMs();
            qint64 stall = 0;
            // Declared after the values its handler captures by reference, so it is destroyed
            // before them at the end of each round.
            QTimer tick;
            tick.setInterval(5);
            // The time the thread waited for a core that the busy machine gave to others is not a stall
            // of the window's own making.
            connect(&tick, &QTimer::timeout, this, [&] {
                const qint64 queued = queuedMs();
                // The gap since the last tick less the part spent waiting for a core. With the
                // last tick at 100 ms, this one at 180 ms and 30 ms more in the queue, the stall
                // is 50 ms.
                stall = std::max(stall, clock.elapsed() - last - (queued - lastQueued));
                last = clock.elapsed();
                lastQueued = queued;
            });
            tick.start();
            auto history = std::make_unique<UpdateHistory>(historyFile());
            auto view = std::make_unique<HistoryView>(*history, nullptr);
            view->show();
            // The label is read right after show(), without running the event loop, so the page
            // has to say this from the start.
            QCOMPARE(view->findChild<QLabel *>(QStringLiteral("historyCount"))->text(), QStringLiteral("Reading…"));
            UpdateAttempt attempt;
            attempt.address = QStringLiteral("127.0.9.%1").arg(++submitted);
            attempt.endedAt = QDateTime::currentDateTimeUtc();
            history->submit(attempt);
            // Typing changes the filter, and so asks for further reads while the first one still
            // cannot finish.
            QTest::keyClicks(view->findChild<QLineEdit *>(QStringLiteral("historyMinerFilter")), QStringLiteral("127"));
            QTest::qWait(1500);
            // A stall still going on when the wait ends has no tick after it to report it, so the
            // last stretch is measured by hand.
            stall = std::max(stall, clock.elapsed() - last - (queuedMs() - lastQueued));
            longest = std::min(longest, stall);
            tick.stop();
            // The attempt is still waiting, which shows that the lock held through the round and
            // the measurement was taken under it.
            QCOMPARE(history->pending(), 1);
            // Closing waits for the history's thread to give up opening: that is the program ending, not
            // the window working.
            view.reset();
            history.reset();
        }
        QVERIFY2(longest <= 50, qPrintable(QStringLiteral("the window's thread stalled for %1 ms").arg(longest)));
        // Waits out the rest of the 10 s counted from the lock. The lower bound of 0 covers rounds
        // that took longer than that.
        QTest::qWait(int(std::max<qint64>(0, 10000 - held.elapsed())));
        // From here on the holder's end is checked by the case itself, so the guard is no longer
        // needed.
        release.dismiss();
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));

        UpdateHistory history(historyFile());
        // The spy is attached after the history was opened, which works because the merge is
        // reported later, from the event loop that QTRY_COMPARE runs.
        QSignalSpy merged(&history, &UpdateHistory::journalMerged);
        QTRY_COMPARE(merged.size(), 1);
        // Each round submitted one attempt under a 127.0.9 address of its own, so the merge has to
        // report as many records as there were rounds. The prefix below leaves out the 127.0.8
        // rows.
        QCOMPARE(merged.at(0).at(0).toInt(), submitted);
        UpdateHistory::Filter filter;
        filter.minerPrefix = QStringLiteral("127.0.9.");
        QCOMPARE(history.count(filter), submitted);
    }

    // Another program holds the history locked past the end of an update: the update's records wait in
    // the journal, a reader says so and changes nothing, and the next program that records adds them,
    // once.
    void anUpdateOutlastedByALockKeepsItsRecords() {
        QProcess holder;
        holder.start(QStringLiteral(TAVRO_HISTORY_WRITER), {historyFile(), QStringLiteral("--lock")});
        QVERIFY(holder.waitForReadyRead(20000));
        auto release = qScopeGuard([&holder] {
            holder.closeWriteChannel();
            holder.waitForFinished(20000);
        });
        // The holder keeps the lock until this command has ended, so its records can reach only
        // the journal.
        const Outcome update = run({"update", "127.0.8.2-127.0.8.5", "--all", "--yes", "--reinstall"});
        QVERIFY2(update.err.contains(QStringLiteral("5 update records wait in")), qPrintable(update.err));
        // Looks into the journal directly, independent of what the command printed.
        const HistoryJournal journal(historyFile());
        QCOMPARE(journal.read().records.size(), size_t(5));

        // Runs while the lock is still held: the reader succeeds and repeats the same number, so
        // it neither added nor dropped a record.
        const Outcome read = run({"history"});
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.err.contains(QStringLiteral("5 update records wait in")), qPrintable(read.err));
        release.dismiss();
        holder.write("go\n");
        holder.closeWriteChannel();
        // The lock is certain to be gone only when the holder has ended, and the next command
        // depends on that.
        QVERIFY(holder.waitForFinished(20000));

        // The next program that records adds them; a second one finds nothing more to add.
        QVERIFY(run({"label", "--miners", "127.0.8.2", "--rack", "B3"}).exitCode == 0);
        QVERIFY(!journal.exists());
        QVERIFY(run({"label", "--miners", "127.0.8.2", "--rack", "B4"}).exitCode == 0);
        // Opened for reading only, so that the check itself does not add to the history it counts.
        const UpdateHistory history(historyFile(), nullptr, UpdateHistory::Access::Read);
        // Four rows from the first update and four from this one. Adding the journal twice would
        // give more.
        QCOMPARE(history.count({}), qint64(8));
        QCOMPARE(history.waiting(), 0);
        const Outcome after = run({"history"});
        QVERIFY2(!after.err.contains(QStringLiteral("wait in")), qPrintable(after.err));
    }

    void aDamagedHistoryIsReportedByTheCommandLine() {
        QFile file(historyFile());
        // Replaces the whole file with plain text, which does not begin with the header SQLite
        // expects.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a database at all, and long enough to have a header");
        file.close();
        const QByteArray before = contentsOf(historyFile());
        // Reading says what is wrong and leaves the file as it is.
        const Outcome read = run({"history"});
        QCOMPARE(read.exitCode, 1);
        QVERIFY2(read.err.contains(QStringLiteral("cannot be opened")) &&
                     read.err.contains(QStringLiteral("left as it is")),
                 qPrintable(read.err));
        QCOMPARE(contentsOf(historyFile()), before);
        QDir folder(QFileInfo(historyFile()).absolutePath());
        // The history command must not set the file aside; the same pattern has to match exactly
        // one file after the command that records.
        QCOMPARE(folder.entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files).size(), 0);
        // A command that records sets it aside, says so, and starts a new history.
        const Outcome written = run({"inventory", "--forget", "127.0.8.2"});
        QVERIFY2(written.err.contains(QStringLiteral("is damaged")) &&
                     written.err.contains(QStringLiteral("set aside")),
                 qPrintable(written.err));
        QCOMPARE(folder.entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files).size(), 1);
        // Reading succeeds again, which shows that a usable history now stands in place of the
        // damaged one.
        QCOMPARE(run({"history"}).exitCode, 0);
    }

    void anUnreadableHistoryEndsTheCommandWithOne() {
        // The data folder cannot be made: a file stands where it would be.
        QVERIFY(QDir(m_home->path() + QStringLiteral("/data/Tavro")).removeRecursively());
        QFile blocker(m_home->path() + QStringLiteral("/data/Tavro"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Outcome outcome = run({"history"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("cannot be opened")), qPrintable(outcome.err));
    }
};

// The test class is defined in this source file, so the code moc generates for it has to be
// included below, after the class definition.
TAVRO_TEST_MAIN(TestUpdateHistoryFlow)
#include "test_update_history_flow.moc"
