// A staged rollout of 20 simulated miners by the real tavro-cli, killed with SIGKILL at a random moment
// (the scan, the download, an upload, a comeback wait, a pause between waves) and then resumed by
// another run: every miner ends on the new version having received one complete image, and the
// history holds one rollout with one final outcome per miner.

#include "cli_child.h"
#include "core/history/update_history.h"
#include "miner_simulator.h"
#include "private_keyring.h"
#include "update_host_simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts the command-line program as a child process, while the simulated miners and the update
// host answer from the event loop of the test. A temporary home folder is passed to every run of
// one scenario, so what a killed run stored there is what the next one finds. The keyring and the
// host are made once in initTestCase() and shared; farms and homes are new for each scenario.
// Results are checked from three sides: the program's own output, the images each simulated miner
// received, and the rows in the history database.
const QString Program = QStringLiteral(TAVRO_CLI_PROGRAM);
const QString NewVersion = QStringLiteral("2.0");
const QString OldVersion = QStringLiteral("1.9");
constexpr int FarmSize = 20;
constexpr int Attempts = 8;

QHostAddress at(int index) {
    return QHostAddress(QStringLiteral("127.0.35.%1").arg(index + 2));
}

} // namespace

class TestRolloutCrash : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<UpdateHostSimulator> m_host;
    // The SHA-256 of the published image, not its bytes; the farm reports received images in the
    // same form.
    QByteArray m_image;

    // Points the child at the private keyring and the simulated host, so it uses neither the
    // user's own keyring nor a real update server.
    QProcessEnvironment environment(const QString &home) const {
        return cliEnvironment(home, m_keyring->busAddress(), m_host->baseUrl());
    }

    CliOutcome run(const QString &home, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment(home));
        process.start(Program, arguments);
        // A program that does not start gives a default CliOutcome, so the caller fails on its own
        // check of the result.
        if (!process.waitForStarted(10000))
            return {};
        // Nothing will be typed: a child that reads its input meets the end of it instead of
        // waiting.
        process.closeWriteChannel();
        return finishCli(process);
    }

    // The rollouts tavro-cli lists, as JSON objects.
    QJsonArray rollouts(const QString &home) {
        const CliOutcome listed = run(home, {"rollout", "list", "--format", "json"});
        // A failed listing looks the same as an empty one to the caller.
        if (listed.exitCode != 0)
            return {};
        return QJsonDocument::fromJson(listed.out.toUtf8()).array();
    }

private slots:
    void initTestCase() {
        try {
            m_keyring = std::make_unique<PrivateKeyring>();
        } catch (const std::exception &error) {
            // A failure in initTestCase() makes Qt Test skip the test functions, so none of them
            // runs without a keyring.
            QFAIL(error.what());
        }
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Large enough that a kill can land in an upload.
        const QUrl url = m_host->addImage(QStringLiteral("fw-2.0.bin"), {.size = 3'000'000});
        m_image = m_host->imageSha256(QStringLiteral("fw-2.0.bin"));
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", NewVersion}, {"label", "SorbexOS"}, {"url", url.toString()}}});
    }

    void aKilledRolloutResumesWithoutASecondImage() {
        // The fixed seed gives the same kill delays on every run, so an attempt that failed can be
        // tried again with its delay.
        QRandomGenerator random(181226);
        const QStringList update{"update", "127.0.35.2-127.0.35.21", "--all", "--staged", "--canary", "2", "--parallel",
                                 "4",      "--wave-pause",           "1s",    "--yes"};
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            // A new home and farm for each attempt: history or firmware left from the one before
            // would make the counts below wrong.
            QTemporaryDir home;
            MinerSimulator farm;
            for (int i = 0; i < FarmSize; ++i) {
                SimulatedMiner &miner = farm.addMiner(at(i));
                miner.info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
                miner.info.insert(QStringLiteral("fw_version"), OldVersion);
            }
            farm.setImageVersion(m_image, NewVersion);
            // Only hashes are compared here, and twenty uploads of 3,000,000 bytes would otherwise
            // keep some 60 MB per attempt in memory.
            farm.setRecordBodies(false);

            // Spread over the whole rollout: its scan, the waves and the pauses between them.
            const int killAfterMs = 200 + int(random.bounded(9000u));
            const QString where = QStringLiteral("attempt %1, killed after %2 ms").arg(attempt).arg(killAfterMs);
            QProcess first;
            first.setProcessEnvironment(environment(home.path()));
            first.start(Program, update);
            QVERIFY2(first.waitForStarted(10000), qPrintable(where));
            first.closeWriteChannel();
            QSignalSpy ended(&first, &QProcess::finished);
            // The simulators answer on this thread's event loop meanwhile.
            if (!ended.wait(killAfterMs)) {
                first.kill();
                QVERIFY2(ended.wait(10000), qPrintable(where));
            }

            const QJsonArray kept = rollouts(home.path());
            // Zero or one are both right, depending on when the kill came; two would mean that a
            // single run had stored its rollout twice.
            QVERIFY2(kept.size() <= 1, qPrintable(where));
            QString id;
            if (kept.isEmpty()) {
                // Killed before the rollout began: nothing was sent, and a new update does it all.
                QCOMPARE(farm.imagesReceived().size(), 0);
                const CliOutcome again = run(home.path(), update);
                QVERIFY2(again.exitCode == 0, qPrintable(where + again.err));
                id = rollouts(home.path()).first().toObject().value(QStringLiteral("id")).toString();
            } else {
                const QJsonObject rollout = kept.first().toObject();
                id = rollout.value(QStringLiteral("id")).toString();
                const QString state = rollout.value(QStringLiteral("state")).toString();
                qInfo("%s: %s, %d miners left, %lld images received", qPrintable(where), qPrintable(state),
                      rollout.value(QStringLiteral("left")).toInt(),
                      static_cast<long long>(farm.imagesReceived().size()));
                if (state != QStringLiteral("completed")) {
                    QVERIFY2(state == QStringLiteral("interrupted"), qPrintable(where + QStringLiteral(": ") + state));
                    // Until it is resumed or abandoned, an update of its miners is refused.
                    const CliOutcome refused = run(home.path(), update);
                    // The refusal must name the very command that continues this rollout, id
                    // included, so the user is not left without a way on.
                    QVERIFY2(refused.exitCode == 1 && refused.err.contains(QStringLiteral("rollout resume ") + id),
                             qPrintable(where + refused.err));
                    const CliOutcome resumed = run(home.path(), {"rollout", "resume", id, "--yes"});
                    QVERIFY2(resumed.exitCode == 0, qPrintable(where + resumed.out + resumed.err));
                }
            }
            QCOMPARE(rollouts(home.path()).first().toObject().value(QStringLiteral("state")).toString(),
                     QStringLiteral("completed"));

            for (int i = 0; i < FarmSize; ++i) {
                // A list of exactly one hash rules out a miner that was missed as well as one that
                // was sent the image again after the resume.
                QVERIFY2(farm.imagesReceived(at(i)) == QList<QByteArray>{m_image},
                         qPrintable(where + QStringLiteral(": %1 received %2 images")
                                                .arg(at(i).toString())
                                                .arg(farm.imagesReceived(at(i)).size())));
                QCOMPARE(farm.miner(at(i)).info.value(QStringLiteral("fw_version")).toString(), NewVersion);
            }
            // Opened for reading, and only after the child processes have ended, so the rows seen
            // here are the final ones.
            const UpdateHistory history(home.path() + QStringLiteral("/data/Tavro/history.sqlite"), nullptr,
                                        UpdateHistory::Access::Read);
            UpdateHistory::Filter filter;
            filter.rolloutId = id;
            QHash<QString, int> outcomes;
            for (const UpdateHistory::Row &row : history.query(filter)) {
                // Rows are counted by address. 20 addresses with a count of 1 each prove 20 rows
                // in all: a miner recorded both before the kill and after the resume would show a
                // 2.
                ++outcomes[row.attempt.address];
                QVERIFY2(row.attempt.outcome.kind == MinerUpdateOutcome::Kind::Succeeded,
                         qPrintable(where + QStringLiteral(": ") + row.attempt.address + QStringLiteral(" ") +
                                    row.attempt.outcome.failureText));
            }
            QCOMPARE(outcomes.size(), FarmSize);
            for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
                QVERIFY2(it.value() == 1, qPrintable(where + QStringLiteral(": ") + it.key()));
        }
    }

    // Killed during a pause between waves: listed and shown as interrupted, then abandoned, after
    // which its miners may be updated again.
    void anInterruptedRolloutIsListedShownAndAbandoned() {
        QTemporaryDir home;
        MinerSimulator farm;
        for (int i = 0; i < 4; ++i) {
            SimulatedMiner &miner = farm.addMiner(at(i));
            miner.info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
            miner.info.insert(QStringLiteral("fw_version"), OldVersion);
        }
        farm.setImageVersion(m_image, NewVersion);
        QProcess first;
        first.setProcessEnvironment(environment(home.path()));
        // With a canary of 1 and a pause of an hour, the child does one miner and then waits far
        // beyond the 60 seconds allowed below, so the kill is sure to land in the pause.
        first.start(Program, {"update", "127.0.35.2-127.0.35.5", "--all", "--staged", "--canary", "1", "--wave-pause",
                              "1h", "--yes"});
        QVERIFY(first.waitForStarted(10000));
        first.closeWriteChannel();
        QString printed;
        // Each read returns only what came since the last one, so the pieces are joined; the
        // message may arrive in two parts. The macro handles events between its tries, which lets
        // the simulators answer the child.
        QTRY_VERIFY_WITH_TIMEOUT((printed += QString::fromUtf8(first.readAllStandardError()))
                                     .contains(QStringLiteral("Pause between waves")),
                                 60000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));

        const CliOutcome listed = run(home.path(), {"rollout", "list"});
        QCOMPARE(listed.exitCode, 0);
        // The second line of the listing, as sections count from 0. It is the row of the only
        // rollout, and "1/" is its count of finished miners: the canary.
        const QString line = listed.out.section(QLatin1Char('\n'), 1, 1);
        QVERIFY2(line.contains(QStringLiteral("interrupted")) && line.contains(QStringLiteral("1/")),
                 qPrintable(listed.out));
        // The id is the first word of the row, up to the first space.
        const QString id = line.section(QLatin1Char(' '), 0, 0);
        const CliOutcome shown = run(home.path(), {"rollout", "show", id});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.out.startsWith(QStringLiteral("Rollout %1: interrupted").arg(id)), qPrintable(shown.out));
        // One miner ended and three pending add up to the four of the farm.
        QCOMPARE(shown.out.count(QStringLiteral(" ended ")), 1);
        QCOMPARE(shown.out.count(QStringLiteral(" pending")), 3);
        QCOMPARE(run(home.path(), {"rollout", "show", "no-such-rollout"}).exitCode, 1);

        const CliOutcome abandoned = run(home.path(), {"rollout", "abandon", id, "--yes"});
        QVERIFY2(abandoned.exitCode == 0, qPrintable(abandoned.err));
        QVERIFY2(abandoned.out.contains(QStringLiteral("3 miners left")), qPrintable(abandoned.out));
        // The state has moved from interrupted to stopped, so the rollout no longer holds back its
        // miners.
        QVERIFY(run(home.path(), {"rollout", "list"}).out.contains(QStringLiteral("stopped")));
        // Ended: it cannot be abandoned or resumed again, and its miners are free.
        QCOMPARE(run(home.path(), {"rollout", "abandon", id, "--yes"}).exitCode, 1);
        QCOMPARE(run(home.path(), {"rollout", "resume", id, "--yes"}).exitCode, 1);
        const CliOutcome again = run(home.path(), {"update", "--miners", "127.0.35.3", "--yes"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(farm.imagesReceived(at(1)), QList<QByteArray>{m_image});
        const UpdateHistory history(home.path() + QStringLiteral("/data/Tavro/history.sqlite"), nullptr,
                                    UpdateHistory::Access::Read);
        UpdateHistory::Filter filter;
        filter.rolloutId = id;
        // The abandoned rollout accounts for all four miners: the canary and the three it never
        // reached. The separate update of at(1) adds no row under this id.
        QCOMPARE(history.query(filter).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestRolloutCrash)
#include "test_rollout_crash.moc"
