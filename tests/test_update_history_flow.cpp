// The update history end to end: the real tavro-cli updates a simulated farm and records each attempt;
// the desktop's history page reads the same file; tavro-cli history prints it in its three formats.

#include "cli_child.h"
#include "core/history/update_history.h"
#include "miner_simulator.h"
#include "private_keyring.h"
#include "ui/history/history_filter.h"
#include "ui/history/history_model.h"
#include "ui/history/history_view.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>

namespace {

const QString Program = QStringLiteral(TAVRO_CLI_PROGRAM);
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
const QString UploadRefused = QStringLiteral("Exception: Update failed, server responded with: 500");

QHostAddress at(int last) {
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(last));
}

using Outcome = CliOutcome;

} // namespace

class TestUpdateHistoryFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_miners;

    QString historyFile() const { return m_home->path() + QStringLiteral("/data/Tavro/history.sqlite"); }

    Outcome run(const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(cliEnvironment(m_home->path(), m_keyring->busAddress(), m_host->baseUrl()));
        process.start(Program, arguments);
        if (!process.waitForStarted(10000))
            return {};
        process.closeWriteChannel();
        return finishCli(process);
    }

private slots:
    // Three S19 miners the catalogue serves: .2 updates, .3 refuses the upload, .4 has another
    // password. The X9 at .5 is offered nothing, so no update of it starts.
    void init() {
        try {
            m_keyring = std::make_unique<PrivateKeyring>();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        m_home = std::make_unique<QTemporaryDir>();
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
        HttpFault refused;
        refused.status = 500;
        m_miners->miner(at(3)).faults.insert(UploadPath, refused);
        m_miners->miner(at(4)).password = QStringLiteral("changed");

        const Outcome update = run({"update", "127.0.8.2-127.0.8.5", "--all", "--yes"});
        QCOMPARE(update.exitCode, 1);
        QCOMPARE(m_miners->miner(at(2)).updatesInstalled, 1);
    }

    void cleanup() {
        m_miners.reset();
        m_host.reset();
        m_home.reset();
        m_keyring.reset();
    }

    void theUpdateRecordsOneRowPerAttempt() {
        UpdateHistory history(historyFile());
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        const auto rows = history.query({});
        QCOMPARE(rows.size(), 3);
        QHash<QString, UpdateAttempt> byAddress;
        for (const UpdateHistory::Row &row : rows)
            byAddress.insert(row.attempt.address, row.attempt);
        QCOMPARE(byAddress.size(), 3);
        QVERIFY(!byAddress.contains(QStringLiteral("127.0.8.5")));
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

    void theDesktopPageShowsWhatTheCommandLineRecorded() {
        UpdateHistory history(historyFile());
        HistoryView view(history, nullptr);
        view.show();
        HistoryModel *model = view.model();
        QCOMPARE(model->rowCount(), 3);
        QStringList addresses;
        for (int row = 0; row < model->rowCount(); ++row)
            addresses << model->index(row, HistoryModel::Address).data().toString();
        addresses.sort();
        QCOMPARE(addresses, QStringList({"127.0.8.2", "127.0.8.3", "127.0.8.4"}));

        auto *outcome = view.findChild<QComboBox *>(QStringLiteral("historyOutcomeFilter"));
        QVERIFY(outcome);
        outcome->setCurrentIndex(outcome->findText(QStringLiteral("Failed")));
        QCOMPARE(view.filter()->rowCount(), 2);
        auto *miner = view.findChild<QLineEdit *>(QStringLiteral("historyMinerFilter"));
        QVERIFY(miner);
        QTest::keyClicks(miner, QStringLiteral("RIG-3"));
        QCOMPARE(view.filter()->rowCount(), 1);
        const QModelIndex shown = view.filter()->index(0, HistoryModel::Reason);
        QCOMPARE(shown.data().toString(), UploadRefused);
        QCOMPARE(view.filter()->index(0, HistoryModel::Outcome).data().toString(), QStringLiteral("Failed"));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("historyCount"))->text(),
                 QStringLiteral("Shown: 1 of 3 attempts"));

        // An attempt this process records shows without being asked for.
        UpdateAttempt attempt;
        attempt.address = QStringLiteral("127.0.8.3");
        attempt.hostName = QStringLiteral("rig-3");
        attempt.endedAt = QDateTime::currentDateTimeUtc().addSecs(60);
        attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
        attempt.outcome.failureText = QStringLiteral("again");
        history.record(attempt);
        QTRY_COMPARE(model->rowCount(), 4);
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
        const Outcome all = run({"history", "--format", format});
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(all.err, QString());
        const Outcome one = run({"history", "--miner", "127.0.8.3", "--format", format});
        QCOMPARE(one.exitCode, 0);

        if (format == QLatin1String("table")) {
            const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 4);
            QVERIFY(lines[0].startsWith(QStringLiteral("Ended (UTC)")));
            QVERIFY2(all.out.contains(QRegularExpression(
                         QStringLiteral("127\\.0\\.8\\.2 +rig-2 +S19 +2024\\.2\\.0 +2\\.0 +latest +succeeded"))),
                     qPrintable(all.out));
            const QStringList oneLines = one.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(oneLines.size(), 2);
            QVERIFY2(oneLines[1].endsWith(QStringLiteral("failed  ") + UploadRefused) ||
                         oneLines[1].simplified().endsWith(QStringLiteral("failed ") + UploadRefused),
                     qPrintable(oneLines[1]));
        } else if (format == QLatin1String("json")) {
            const QJsonArray rows = QJsonDocument::fromJson(all.out.toUtf8()).array();
            QCOMPARE(rows.size(), 3);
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
            QVERIFY(row.value("rolloutId").isNull());
            QVERIFY(QDateTime::fromString(row.value("endedAt").toString(), Qt::ISODateWithMs).isValid());
        } else {
            const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines[0], QStringLiteral("ended_at,started_at,address,host_name,model,from_version,to_version,"
                                              "channel,outcome,stage,failure_kind,failure_text,rollout_id"));
            const QStringList oneLines = one.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(oneLines.size(), 2);
            QVERIFY2(oneLines[1].contains(QStringLiteral(",127.0.8.3,rig-3,S19,2024.2.0,2.0,latest,failed,uploading,"
                                                         "http-status,\"") +
                                          UploadRefused + QStringLiteral("\",")),
                     qPrintable(oneLines[1]));
        }
    }

    void aDamagedHistoryIsReportedByTheCommandLine() {
        QFile file(historyFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a database at all, and long enough to have a header");
        file.close();
        const Outcome outcome = run({"history"});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.err.contains(QStringLiteral("is damaged")) &&
                     outcome.err.contains(QStringLiteral("set aside")),
                 qPrintable(outcome.err));
        QVERIFY(outcome.err.contains(QStringLiteral("no update attempts recorded")));
        QDir folder(QFileInfo(historyFile()).absolutePath());
        QCOMPARE(folder.entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files).size(), 1);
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

TAVRO_TEST_MAIN(TestUpdateHistoryFlow)
#include "test_update_history_flow.moc"
