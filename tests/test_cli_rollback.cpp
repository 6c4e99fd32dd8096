// tavro-cli rollback end to end: a staged rollout by the real program, then its roll-back, which gives
// each changed miner the image of the version it ran before, names the miner whose catalogue lacks it,
// and is recorded as the rollout that undoes the first.

#include "cli_child.h"
#include "core/history/update_history.h"
#include "miner_simulator.h"
#include "private_keyring.h"
#include "update_host_simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(TAVRO_CLI_PROGRAM);
const QString Newest = QStringLiteral("2.0");
const QString Older = QStringLiteral("1.9");
const QString Oldest = QStringLiteral("1.8");

QHostAddress at(int last) {
    return QHostAddress(QStringLiteral("127.0.26.%1").arg(last));
}

} // namespace

class TestCliRollback : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_miners;
    QHash<QString, QByteArray> m_imageOf;

    QString historyFile() const { return m_home->path() + QStringLiteral("/data/Tavro/history.sqlite"); }

    CliOutcome run(const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(cliEnvironment(m_home->path(), m_keyring->busAddress(), m_host->baseUrl()));
        process.start(Program, arguments);
        if (!process.waitForStarted(10000))
            return {};
        process.closeWriteChannel();
        return finishCli(process);
    }

    QStringList rolloutIds() const {
        UpdateHistory history(historyFile());
        QStringList ids;
        for (const UpdateHistory::Row &row : history.query({}))
            if (!ids.contains(row.attempt.rolloutId))
                ids << row.attempt.rolloutId;
        return ids;
    }

private slots:
    // S19 miners at .2 to .4 on 1.9 and at .5 on 1.8, an S21 at .6 on 1.9 whose catalogue offers the
    // newest version only; a staged rollout takes them all to 2.0.
    void init() {
        try {
            m_keyring = std::make_unique<PrivateKeyring>();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        m_home = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        QJsonArray full;
        qint64 size = 31000;
        for (const QString &version : {Newest, Older, Oldest}) {
            const QString name = QStringLiteral("fw-%1.bin").arg(version);
            const QUrl url = m_host->addImage(name, {.size = size -= 1000});
            full.append(QJsonObject{
                {"channel", "latest"}, {"version", version}, {"label", "SorbexOS"}, {"url", url.toString()}});
            m_imageOf.insert(version, m_host->imageSha256(name));
        }
        m_host->setCatalogue(QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"), full);
        m_host->setCatalogue(QStringLiteral("S21"), QStringLiteral("aml"), QStringLiteral("nand"),
                             QJsonArray{full.first()});
        m_miners = std::make_unique<MinerSimulator>();
        for (int last = 2; last <= 6; ++last) {
            SimulatedMiner &miner = m_miners->addMiner(at(last));
            miner.info = SimulatedMiner::defaultInfo(last == 6 ? QStringLiteral("S21") : QStringLiteral("S19"),
                                                     QStringLiteral("rig-%1").arg(last));
            miner.info.insert(QStringLiteral("fw_version"), last == 5 ? Oldest : Older);
        }
        for (const QString &version : {Newest, Older, Oldest})
            m_miners->setImageVersion(m_imageOf.value(version), version);

        const CliOutcome update =
            run({"update", "127.0.26.2-127.0.26.6", "--all", "--staged", "--canary", "1", "--yes"});
        QVERIFY2(update.exitCode == 0, qPrintable(update.err));
        for (int last = 2; last <= 6; ++last)
            QCOMPARE(m_miners->imagesReceived(at(last)), QList<QByteArray>{m_imageOf.value(Newest)});
    }

    void cleanup() {
        m_miners.reset();
        m_host.reset();
        m_home.reset();
        m_keyring.reset();
    }

    void aRollbackGivesBackEachPreviousImageOnce() {
        const QStringList before = rolloutIds();
        QCOMPARE(before.size(), 1);
        const QString &undone = before.first();

        // Waves of 1, 2 and 1, a second apart.
        const CliOutcome rollback = run({"rollback", undone, "--yes", "--canary", "1", "--wave-pause", "1s"});
        // The S21 could not be rolled back: not everything asked was done.
        QVERIFY2(rollback.exitCode == 1, qPrintable(rollback.out + rollback.err));
        QVERIFY2(rollback.out.contains(QStringLiteral("1.9 (roll back from 2.0)")), qPrintable(rollback.out));
        QVERIFY2(rollback.out.contains(QStringLiteral("1.8 (roll back from 2.0)")), qPrintable(rollback.out));
        QCOMPARE(rollback.err.count(QStringLiteral("Pause between waves: the next wave starts in 0:01")), 2);
        QVERIFY2(rollback.out.contains(QStringLiteral("nothing: version 1.9 is no longer offered for S21 in channel "
                                                      "latest")),
                 qPrintable(rollback.out));
        for (int last = 2; last <= 5; ++last) {
            const QString previous = last == 5 ? Oldest : Older;
            QCOMPARE(m_miners->imagesReceived(at(last)),
                     (QList<QByteArray>{m_imageOf.value(Newest), m_imageOf.value(previous)}));
        }
        QCOMPARE(m_miners->imagesReceived(at(6)), QList<QByteArray>{m_imageOf.value(Newest)});

        UpdateHistory history(historyFile());
        const QStringList after = rolloutIds();
        QCOMPARE(after.size(), 2);
        UpdateHistory::Filter filter;
        filter.rolloutId = after.first() == undone ? after.last() : after.first();
        // A row for each miner of the roll-back: the S21 says why it was left as it is.
        const QList<UpdateHistory::Row> rows = history.query(filter);
        QCOMPARE(rows.size(), 5);
        for (const UpdateHistory::Row &row : rows) {
            QCOMPARE(row.attempt.undoesRolloutId, undone);
            const bool offered = row.attempt.address != at(6).toString();
            QCOMPARE(int(row.attempt.outcome.kind),
                     int(offered ? MinerUpdateOutcome::Kind::Succeeded : MinerUpdateOutcome::Kind::NoUpdate));
        }
        const CliOutcome json = run({"history", "--format", "json"});
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.out.count(QStringLiteral("\"undoesRolloutId\":\"%1\"").arg(undone)), 5);

        // Run again, it finds nothing left to do and sends nothing.
        const CliOutcome again = run({"rollback", undone, "--yes"});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.out.contains(QStringLiteral("nothing: already runs 1.9")), qPrintable(again.out));
        QVERIFY2(again.err.contains(QStringLiteral("nothing in rollout")), qPrintable(again.err));
        QCOMPARE(m_miners->imagesReceived().size(), 5 + 4);
    }

    void anUnknownRolloutIsRefusedBeforeAnyScan() {
        const qsizetype requests = m_miners->requests().size();
        // A roll-back that ends before it sends anything only read the history: not a byte changes.
        const auto bytes = [this] {
            QFile file(historyFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        {
            // At rest, as a closed history is: its log folded into the file.
            UpdateHistory history(historyFile());
        }
        const QByteArray before = bytes();
        QVERIFY(!before.isEmpty());
        const CliOutcome unknown = run({"rollback", "20990101T000000Z-abcdef", "--yes"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("no update attempt of rollout 20990101T000000Z-abcdef")),
                 qPrintable(unknown.err));
        QCOMPARE(m_miners->requests().size(), requests);
        QCOMPARE(bytes(), before);
        QCOMPARE(run({"rollback"}).exitCode, 2);
        QCOMPARE(run({"rollback", "x", "--all"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliRollback)
#include "test_cli_rollback.moc"
