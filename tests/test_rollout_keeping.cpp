// Staged rollouts kept in the update history as they run: the plan and each miner's progress in the
// file (the transfer marked before the image is sent), a rollout interrupted and resumed by another
// process (ended miners kept, a miner that may have its image read first, never a second image for a
// miner that runs the new version), an update refused while a rollout of its miners is interrupted,
// abandoning one, and a file cut anywhere that still opens or is set aside, never emptied.

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/http/http_limits.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_scan_range.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>

using namespace std::chrono_literals;

namespace {

const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
const QString NewVersion = QStringLiteral("2.0");
const QString OldVersion = QStringLiteral("1.9");
constexpr int FarmSize = 6;

QHostAddress farmAddress(int index) {
    return QHostAddress(QStringLiteral("127.0.34.%1").arg(index + 2));
}

QCoro::Task<MinerPasswords> factoryPassword() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

UpdateChoices choices(std::chrono::milliseconds wait = 5s) {
    UpdateChoices options;
    options.channel = QStringLiteral("latest");
    options.staged = true;
    options.canary = *WavePlan::Canary::parse(QStringLiteral("1"));
    options.limit = 2;
    options.confirmWait = wait;
    options.haltAtPercent = 100;
    return options;
}

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestRolloutKeeping : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_farm;
    std::unique_ptr<UpdateHistory> m_history;
    std::unique_ptr<MinerManager> m_manager;

    QString historyPath() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    FleetOperations &operations() const { return FleetOperations::of(*m_manager); }
    std::vector<std::shared_ptr<Miner>> fleet() const { return {m_manager->begin(), m_manager->end()}; }
    SimulatedMiner &device(int index) { return m_farm->miner(farmAddress(index)); }
    int uploadsTo(int index) const {
        int count = 0;
        for (const RecordedRequest &request : m_farm->requestsTo(UploadPath))
            count += request.localAddress == farmAddress(index) ? 1 : 0;
        return count;
    }

    // The process that ran the rollout is gone: a new history and fleet, as the next program has them.
    void restart(int found = FarmSize) {
        m_manager.reset();
        m_history.reset();
        m_history = std::make_unique<UpdateHistory>(historyPath());
        m_manager = std::make_unique<MinerManager>();
        FleetOperations &ops = operations();
        ops.keepRolloutsIn(m_history.get());
        connect(&ops, &FleetOperations::attemptEnded, m_history.get(), &UpdateHistory::submit);
        if (found > 0) {
            runTask(m_manager->findMiners(MinerScanRange::fromInterval(farmAddress(0), farmAddress(found - 1))));
            runTask(m_manager->waitForFirstRefreshes());
        }
    }

    RolloutRecord kept(const QString &id) {
        if (!runTask(m_history->flush(10s)))
            throw std::runtime_error("history not written");
        const std::optional<RolloutRecord> rollout = m_history->rollout(id);
        if (!rollout)
            throw std::runtime_error("rollout not kept");
        return *rollout;
    }

    // A rollout as a process that died left it: the plan of the farm in waves of 1, 3 and 2, its first
    // wave done.
    RolloutRecord interrupted() const {
        RolloutRecord rollout;
        rollout.id = QStringLiteral("20261218T120000Z-abcdef");
        rollout.startedAt = QDateTime::currentDateTimeUtc();
        rollout.host = QSysInfo::machineHostName();
        // No process has this id on this computer while the test runs.
        rollout.pid = 0x7ffffffe;
        rollout.choices = choices(1500ms).toJson();
        rollout.position.waves = {{0}, {1, 2, 3}, {4, 5}};
        rollout.position.nextWave = 1;
        rollout.position.windowFinished = 1;
        for (int i = 0; i < FarmSize; ++i) {
            RolloutRecord::Entry entry;
            entry.position = i;
            entry.address = entry.identity = farmAddress(i).toString();
            entry.hostName = QStringLiteral("rig-%1").arg(i);
            entry.model = QStringLiteral("S19");
            entry.from = OldVersion;
            entry.to = NewVersion;
            entry.action = QStringLiteral("upgrade");
            rollout.entries.push_back(entry);
        }
        return rollout;
    }

private slots:
    void initTestCase() {
        // A silent miner's probe gives up soon.
        HttpLimits::current().answerDeadline = 500ms;
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
    }

    void init() {
        EventLog::instance().clear();
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        const QUrl image = m_host->addImage(QStringLiteral("fw-2.0.bin"), {.size = 20000});
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", NewVersion}, {"label", "SorbexOS"}, {"url", image.toString()}}});
        m_farm = std::make_unique<MinerSimulator>();
        for (int i = 0; i < FarmSize; ++i) {
            SimulatedMiner &miner = m_farm->addMiner(farmAddress(i));
            miner.info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
            miner.info.insert(QStringLiteral("fw_version"), OldVersion);
        }
        m_farm->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), NewVersion);
        restart();
        QCOMPARE(m_manager->size(), FarmSize);
    }

    void cleanup() {
        m_manager.reset();
        m_history.reset();
        m_farm.reset();
        m_host.reset();
        m_dir.reset();
    }

    void aRolloutIsKeptAsItRunsAndItsTransferIsMarkedFirst() {
        // The canary's upload is answered late: meanwhile its entry says the image may be on its way.
        device(0).faults.insert(UploadPath, HttpFault::fromRule(u"delay:1500"));
        StagedRollout &rollout = operations().rollout();
        auto task = rollout.start(UpdatePlan::of(fleet(), choices()), factoryPassword);
        QTRY_COMPARE_WITH_TIMEOUT(m_farm->requestsTo(UploadPath).size(), 1, 10000);
        // Read as soon as the upload's head arrived: the mark was in the file before its first byte left.
        const std::optional<RolloutRecord> seen = m_history->rollout(rollout.id());
        QVERIFY(seen);
        const RolloutRecord &running = *seen;
        QCOMPARE(running.entries[0].progress, RolloutRecord::Progress::Transferring);
        QCOMPARE(running.position.state, RolloutRecord::State::Running);
        QCOMPARE(running.pid, QCoreApplication::applicationPid());
        QCOMPARE(running.entries[0].transfers, 1);
        QVERIFY(running.entries[0].transferStartedAt.isValid());
        QCOMPARE(running.entries[1].progress, RolloutRecord::Progress::Pending);

        QCOMPARE(runTask(std::move(task), 30s), StagedRollout::State::Completed);
        const RolloutRecord done = kept(rollout.id());
        QCOMPARE(done.position.state, RolloutRecord::State::Completed);
        QCOMPARE(done.position.nextWave, int(done.position.waves.size()));
        // The waves as the plan cut them, the canary first.
        std::vector<int> positions;
        for (const std::vector<int> &wave : done.position.waves)
            positions.insert(positions.end(), wave.begin(), wave.end());
        QCOMPARE(positions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(done.position.waves.front(), std::vector<int>{0});
        QCOMPARE(UpdateChoices::fromJson(done.choices).canary, choices().canary);
        for (const RolloutRecord::Entry &entry : done.entries) {
            QCOMPARE(entry.progress, RolloutRecord::Progress::Ended);
            QCOMPARE(entry.outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
            QCOMPARE(entry.transfers, 1);
        }
        const std::vector<RolloutRecord> listed = m_history->rollouts();
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed[0].succeeded, FarmSize);
        QCOMPARE(listed[0].failed, 0);
        QCOMPARE(listed[0].left, 0);
        QVERIFY(!operations().isInterrupted(listed[0]));
    }

    void aResumedRolloutReadsFirstAndNeverSendsASecondImage() {
        RolloutRecord rollout = interrupted();
        auto &entries = rollout.entries;
        // Wave 1 had ended.
        entries[0].progress = RolloutRecord::Progress::Ended;
        entries[0].outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        entries[0].outcome.version = NewVersion;
        entries[0].transfers = 1;
        device(0).info.insert(QStringLiteral("fw_version"), NewVersion);
        // Its image arrived before the program died: it runs it now.
        entries[1].progress = RolloutRecord::Progress::Transferring;
        entries[1].transfers = 1;
        device(1).info.insert(QStringLiteral("fw_version"), NewVersion);
        // Its upload was cut: still on the old version, it gets the image once more.
        entries[2].progress = RolloutRecord::Progress::Transferring;
        entries[2].transfers = 1;
        // It took the image and has not answered since.
        entries[3].progress = RolloutRecord::Progress::Waiting;
        entries[3].transfers = 1;
        // A second cut transfer: it is not sent a third.
        entries[5].progress = RolloutRecord::Progress::Transferring;
        entries[5].transfers = 2;
        m_history->submitRollout(rollout);
        QVERIFY(runTask(m_history->flush(10s)));

        // The next program: the silent miner is not found by its scan.
        m_farm->miner(farmAddress(3)).faults.insert(QStringLiteral("/"), HttpFault::fromRule(u"silent"));
        m_farm->miner(farmAddress(3)).faults.insert(QStringLiteral("/api/v1/info"), HttpFault::fromRule(u"silent"));
        restart();
        QCOMPARE(m_manager->size(), FarmSize - 1);
        operations().noteRollouts(m_history->rollouts(true));
        QCOMPARE(operations().interruptedRollouts().size(), size_t(1));

        StagedRollout &resumed = operations().rollout();
        // The silent miner did not come back within the health wait: the rollout halts after its wave.
        QCOMPARE(runTask(resumed.resumeInterrupted(*m_history->rollout(rollout.id), factoryPassword), 30s),
                 StagedRollout::State::Halted);
        QCOMPARE(resumed.halt().reason, RolloutHalt::Reason::NotBack);
        QVERIFY(operations().interruptedRollouts().empty());
        QCOMPARE(resumed.id(), rollout.id);
        QCOMPARE(kept(rollout.id).position.state, RolloutRecord::State::Halted);
        QCOMPARE(runTask(resumed.resume(), 30s), StagedRollout::State::Completed);

        const RolloutRecord done = kept(rollout.id);
        QCOMPARE(done.position.state, RolloutRecord::State::Completed);
        using Kind = MinerUpdateOutcome::Kind;
        const QList<Kind> expected{Kind::Succeeded,    Kind::Succeeded, Kind::Succeeded,
                                   Kind::NotConfirmed, Kind::Succeeded, Kind::Failed};
        const QList<int> uploads{0, 0, 1, 0, 1, 0};
        for (int i = 0; i < FarmSize; ++i) {
            QCOMPARE(done.entries[size_t(i)].progress, RolloutRecord::Progress::Ended);
            QCOMPARE(done.entries[size_t(i)].outcome.kind, expected[i]);
            QCOMPARE(uploadsTo(i), uploads[i]);
        }
        QVERIFY(done.entries[5].outcome.failureText.contains(QStringLiteral("sent twice")));
        QCOMPARE(done.entries[2].transfers, 2);
        // One attempt for each miner that ended after the interruption, in the rollout.
        UpdateHistory::Filter filter;
        filter.rolloutId = rollout.id;
        const QList<UpdateHistory::Row> rows = m_history->query(filter);
        QCOMPARE(rows.size(), FarmSize - 1);
        QSet<QString> addresses;
        for (const UpdateHistory::Row &row : rows)
            addresses.insert(row.attempt.address);
        QCOMPARE(addresses.size(), FarmSize - 1);
    }

    void anUpdateOfAnInterruptedRolloutsMinerIsRefused() {
        RolloutRecord rollout = interrupted();
        m_history->submitRollout(rollout);
        QVERIFY(runTask(m_history->flush(10s)));
        operations().noteRollouts(m_history->rollouts(true));

        const BulkUpdateResult refused =
            runTask(operations().update(UpdatePlan::of({fleet()[2]}, choices()), factoryPassword));
        QVERIFY(!refused.started);
        QCOMPARE(refused.refusal, Refusal::Interrupted);
        for (const QString &named : {rollout.id, QStringLiteral("tavro-cli rollout resume ") + rollout.id,
                                     QStringLiteral("tavro-cli rollout abandon ") + rollout.id})
            QVERIFY2(refused.failureText.contains(named), qPrintable(refused.failureText));
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), 0);

        // A miner of the rollout that had ended may be updated again.
        rollout.entries[0].progress = RolloutRecord::Progress::Ended;
        operations().noteRollouts({rollout});
        const BulkUpdateResult allowed =
            runTask(operations().update(UpdatePlan::of({fleet()[0]}, choices()), factoryPassword), 30s);
        QVERIFY(allowed.started);
        QCOMPARE(uploadsTo(0), 1);
    }

    void abandoningRecordsEveryMinerLeftAndEndsTheRollout() {
        RolloutRecord rollout = interrupted();
        rollout.entries[0].progress = RolloutRecord::Progress::Ended;
        rollout.entries[0].outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        rollout.entries[1].progress = RolloutRecord::Progress::Transferring;
        rollout.entries[1].transfers = 1;
        m_history->submitRollout(rollout);
        QVERIFY(runTask(m_history->flush(10s)));
        operations().noteRollouts(m_history->rollouts(true));

        QCOMPARE(runTask(operations().rollout().abandon(*m_history->rollout(rollout.id))), std::nullopt);
        QVERIFY(operations().interruptedRollouts().empty());
        const RolloutRecord done = kept(rollout.id);
        QCOMPARE(done.position.state, RolloutRecord::State::Stopped);
        QVERIFY(!operations().isInterrupted(done));
        QCOMPARE(done.entries[0].outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
        QCOMPARE(done.entries[1].outcome.kind, MinerUpdateOutcome::Kind::NotConfirmed);
        for (size_t i = 2; i < done.entries.size(); ++i)
            QCOMPARE(done.entries[i].outcome.kind, MinerUpdateOutcome::Kind::NotStarted);
        UpdateHistory::Filter filter;
        filter.rolloutId = rollout.id;
        QCOMPARE(m_history->query(filter).size(), FarmSize - 1);
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), 0);
        // Ended: there is nothing left to abandon.
        QVERIFY(runTask(operations().rollout().abandon(done)).has_value());
    }

    // What was read before is read again before anything is sent: a rollout another program ended
    // meanwhile is not gone on with, and a miner another program updated since the scan is not sent
    // the image again.
    void aResumeReadsTheRolloutAndItsMinersAgain() {
        RolloutRecord rollout = interrupted();
        m_history->submitRollout(rollout);
        QVERIFY(runTask(m_history->flush(10s)));
        const RolloutRecord read = *m_history->rollout(rollout.id);
        RolloutRecord::Position ended = read.position;
        ended.state = RolloutRecord::State::Stopped;
        m_history->submitRolloutPosition(rollout.id, ended, QStringLiteral("another-computer"), 1);
        QVERIFY(runTask(m_history->flush(10s)));
        StagedRollout &resumed = operations().rollout();
        QCOMPARE(runTask(resumed.resumeInterrupted(read, factoryPassword)), StagedRollout::State::NotStarted);
        QVERIFY2(resumed.failureText().contains(QStringLiteral("not interrupted any more")),
                 qPrintable(resumed.failureText()));
        QCOMPARE(runTask(resumed.abandon(read)), StagedRollout::EndedMeanwhileText.arg(rollout.id));
        QCOMPARE(m_history->rollout(rollout.id)->position.state, RolloutRecord::State::Stopped);

        rollout.id = QStringLiteral("20261218T130000Z-0f0f0f");
        m_history->submitRollout(rollout);
        QVERIFY(runTask(m_history->flush(10s)));
        // This program's scan found half of the farm: the rollout looks for the rest where they were.
        restart(3);
        QCOMPARE(m_manager->size(), 3);
        // Updated by another program after this one's scan: the fleet still says 1.9.
        device(1).info.insert(QStringLiteral("fw_version"), NewVersion);
        QCOMPARE(
            runTask(operations().rollout().resumeInterrupted(*m_history->rollout(rollout.id), factoryPassword), 30s),
            StagedRollout::State::Completed);
        QCOMPARE(m_manager->size(), FarmSize);
        QCOMPARE(uploadsTo(1), 0);
        QCOMPARE(kept(rollout.id).entries[1].outcome.kind, MinerUpdateOutcome::Kind::AlreadyCurrent);
        for (const int sent : {2, 3, 4, 5})
            QCOMPARE(uploadsTo(sent), 1);
    }

    void aFileCutAnywhereOpensOrIsSetAsideNeverEmptied() {
        // A rollout of 2,000 miners, its entries marked and ended in many small commits, the program still
        // running: the write-ahead log holds the last of them.
        RolloutRecord rollout = interrupted();
        rollout.entries.clear();
        rollout.position.waves = {{}};
        for (int i = 0; i < 2000; ++i) {
            RolloutRecord::Entry entry;
            entry.position = i;
            entry.address = entry.identity = QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250);
            entry.to = NewVersion;
            entry.action = QStringLiteral("upgrade");
            rollout.entries.push_back(entry);
            rollout.position.waves[0].push_back(i);
        }
        m_history->submitRollout(rollout);
        for (int i = 0; i < 300; ++i) {
            runTask(m_history->markTransfer(rollout.id, i, 10s));
            UpdateAttempt attempt;
            attempt.address = rollout.entries[size_t(i)].address;
            attempt.rolloutId = rollout.id;
            attempt.rolloutPosition = i;
            attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
            attempt.endedAt = QDateTime::currentDateTimeUtc();
            m_history->submit(attempt);
        }
        QVERIFY(runTask(m_history->flush(10s)));
        const QByteArray file = contentsOf(historyPath());
        const QByteArray log = contentsOf(historyPath() + QStringLiteral("-wal"));
        QVERIFY(!file.isEmpty());
        QVERIFY(!log.isEmpty());

        QRandomGenerator random(20261218);
        int setAside = 0;
        int readWhole = 0;
        QDir cuts(m_dir->filePath(QStringLiteral("cuts")));
        QVERIFY(cuts.mkpath(QStringLiteral(".")));
        for (int attempt = 0; attempt < 24; ++attempt) {
            // Half the time the log is cut (a kill during a commit), else the file itself (a disk that lost
            // its end).
            const bool cutLog = attempt % 2 == 0;
            const QByteArray &whole = cutLog ? log : file;
            const qsizetype at = qsizetype(random.bounded(quint32(whole.size())));
            const QString path = cuts.filePath(QStringLiteral("%1/history.sqlite").arg(attempt));
            QVERIFY(cuts.mkpath(QString::number(attempt)));
            write(path, cutLog ? file : whole.left(at));
            write(path + QStringLiteral("-wal"), cutLog ? whole.left(at) : QByteArray());
            const QByteArray cut = contentsOf(path);

            UpdateHistory opened(path);
            const QString where =
                QStringLiteral("attempt %1, %2 cut at %3").arg(attempt).arg(cutLog ? "log" : "file").arg(at);
            if (!opened.setAsidePath().isEmpty()) {
                // Damaged: kept byte for byte beside a new history, and said.
                QVERIFY2(!cutLog, qPrintable(where));
                QCOMPARE(contentsOf(opened.setAsidePath()), cut);
                QVERIFY2(!opened.notices().isEmpty(), qPrintable(where));
                ++setAside;
                continue;
            }
            QVERIFY2(opened.isOpen(), qPrintable(where + QStringLiteral(": ") + opened.openFailure()));
            // What the file holds is read whole: the rollout as it was at some commit, never a part of one.
            std::optional<RolloutRecord> read;
            try {
                read = opened.rollout(rollout.id);
            } catch (const Failure &failure) {
                QFAIL(qPrintable(where + QStringLiteral(": ") + failure.text()));
            }
            if (read) {
                ++readWhole;
                // Its start is one commit: all of it or none.
                QCOMPARE(read->entries.size(), size_t(2000));
                int ended = 0;
                for (const RolloutRecord::Entry &entry : read->entries) {
                    ended += entry.progress == RolloutRecord::Progress::Ended ? 1 : 0;
                    // An entry ends after its transfer is marked, in a later commit.
                    if (entry.progress == RolloutRecord::Progress::Ended)
                        QVERIFY2(entry.transfers == 1, qPrintable(where));
                }
                QVERIFY2(ended <= 300, qPrintable(where));
            }
        }
        // Both ends of the rule were met.
        QVERIFY(setAside > 0);
        QVERIFY(readWhole > 0);
    }
};

TAVRO_GUILESS_TEST_MAIN(TestRolloutKeeping)
#include "test_rollout_keeping.moc"
