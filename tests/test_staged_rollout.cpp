// Staged rollouts over a simulated farm: the wave plan, a canary that halts everything after it, a
// rollout that runs every wave, a miner that never comes back, a failed share above the threshold,
// and what the operator does after a halt: resume, retry the failed miners, stop.

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/http/http_limits.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_scan_range.h"
#include "core/miner/wave_plan.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>

#include <numeric>

using namespace std::chrono_literals;

namespace {

const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
const QString UnlockPath = QStringLiteral("/api/v1/unlock");
const QString NewVersion = QStringLiteral("2.0");
// Offered after NewVersion in the same channel, as an older release.
const QString OlderVersion = QStringLiteral("1.9");
constexpr int FarmSize = 10;

QHostAddress farmAddress(int index) {
    return QHostAddress(QStringLiteral("127.0.3.%1").arg(index + 2));
}

QString joined(const std::vector<int> &sizes) {
    QStringList parts;
    for (const int size : sizes)
        parts << QString::number(size);
    return parts.join(QLatin1Char(','));
}

QCoro::Task<MinerPasswords> factoryPassword() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

} // namespace

class TestStagedRollout : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_farm;
    std::unique_ptr<MinerManager> m_manager;
    QUrl m_newImage;

    SimulatedMiner &device(int index) { return m_farm->miner(farmAddress(index)); }
    // Counts the requests that reached the miner, whatever the answer was: an upload refused with
    // 500 counts as 1 too. The farm records the requests to all its miners together, so they are
    // told apart by the local address they came in on.
    int uploadsTo(int index) const {
        int count = 0;
        for (const RecordedRequest &request : m_farm->requestsTo(UploadPath))
            count += request.localAddress == farmAddress(index) ? 1 : 0;
        return count;
    }
    void breakUpload(int index, const QString &rule) {
        device(index).faults.insert(UploadPath, HttpFault::fromRule(rule));
    }
    std::vector<std::shared_ptr<Miner>> fleet() const { return {m_manager->begin(), m_manager->end()}; }
    // The tests count on getting the same object for the same manager each time: an update begun
    // through one call has to block a rollout started through another.
    FleetOperations &operations() const { return FleetOperations::of(*m_manager); }

    static UpdateChoices options(const QString &canary, int haltAt, std::chrono::milliseconds wait, int limit) {
        UpdateChoices options;
        // The text has to be a valid canary, because the optional is dereferenced at once: "0" or
        // "three" would leave it empty. canaryTexts_data() shows what is accepted.
        options.canary = *WavePlan::Canary::parse(canary);
        options.staged = true;
        options.haltAtPercent = haltAt;
        options.confirmWait = wait;
        options.channel = QStringLiteral("latest");
        // The limit bounds two things: how far the waves grow after the canary and how many
        // uploads run at once. With a canary of 2 and a limit of 1, both canary miners are in wave
        // 1 but are updated one after the other.
        options.limit = limit;
        return options;
    }

    // Finds the entry by the miner's name, which for this farm is its address, so a test need not
    // know how a plan orders its entries. An address outside the rollout throws, so no wrong entry
    // is compared.
    const StagedRollout::Entry &entryAt(StagedRollout &rollout, int index) {
        for (const StagedRollout::Entry &entry : rollout.entries())
            if (entry.miner->name() == farmAddress(index).toString())
                return entry;
        throw std::out_of_range("no such entry");
    }

private slots:
    void initTestCase() {
        HttpLimits::current().answerDeadline = 2s;
        // A restarting miner is asked again every few milliseconds here, not every ten seconds.
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
    }

    void init() {
        // The log outlives a single test, and one test searches it for the text of its halt; a
        // record left by an earlier test could answer that search.
        EventLog::instance().clear();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Set once the host listens and before the manager looks for miners, because their first
        // refresh already reads its offers from this address.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        const QUrl image = m_newImage = m_host->addImage(QStringLiteral("fw-2.0.bin"), {.size = 20000});
        // A different image per version: a miner reports the version of the image it installed.
        const QUrl older = m_host->addImage(QStringLiteral("fw-1.9.bin"), {.size = 19000});
        // The order of the entries counts: with no version asked, an update takes the first entry
        // of the channel, here 2.0. With 1.9 in front, the tests that name no version would
        // install that one.
        m_host->setCatalogue(QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
                             QJsonArray{QJsonObject{{"channel", "latest"},
                                                    {"version", NewVersion},
                                                    {"label", "SorbexOS"},
                                                    {"url", image.toString()}},
                                        QJsonObject{{"channel", "latest"},
                                                    {"version", OlderVersion},
                                                    {"label", "SorbexOS"},
                                                    {"url", older.toString()}}});
        m_farm = std::make_unique<MinerSimulator>();
        for (int i = 0; i < FarmSize; ++i)
            m_farm->addMiner(farmAddress(i)).info =
                SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
        m_farm->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), NewVersion);
        m_manager = std::make_unique<MinerManager>();
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(farmAddress(0), farmAddress(FarmSize - 1))));
        runTask(m_manager->waitForFirstRefreshes());
        QCOMPARE(m_manager->size(), FarmSize);
        // The tests take it for granted that all ten miners have an offer in this channel. When a
        // check fails in init(), Qt Test skips the test function, so a bad setup is not mistaken
        // for a failing rollout.
        for (const auto &miner : *m_manager)
            QVERIFY(miner->offerIn(QStringLiteral("latest")));
    }

    void cleanup() {
        // The reverse of the order in init(): the manager and its miners go while the farm and the
        // host they talk to still exist.
        m_manager.reset();
        m_farm.reset();
        m_host.reset();
    }

    void wavePlan_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("canary");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("sizes");
        // Waves double from the canary on until the limit caps them: 3, 6, then 10 in place of 12,
        // 10 again, and the 1 miner left over of 30.
        QTest::newRow("doubling up to the limit") << 30 << "3" << 10 << "3,6,10,10,1";
        // The limit of 2 shrinks neither the canary of 3 nor the waves after it, but it stops them
        // from doubling: 3, 3, 3 and the last 1.
        QTest::newRow("a canary above the limit keeps its size") << 10 << "3" << 2 << "3,3,3,1";
        QTest::newRow("a canary larger than the farm") << 5 << "10" << 4 << "5";
        QTest::newRow("a percentage") << 200 << "5%" << 50 << "10,20,40,50,50,30";
        QTest::newRow("a percentage rounds up to one miner") << 7 << "1%" << 100 << "1,2,4";
        // 10% of 21 is 2.1, taken as 3. Doubling gives 6, then 12 cut to 8, which leaves 4.
        QTest::newRow("a percentage rounds up") << 21 << "10%" << 8 << "3,6,8,4";
        QTest::newRow("the whole farm as canary") << 4 << "100%" << 2 << "4";
        QTest::newRow("no miners") << 0 << "3" << 5 << "";
        QTest::newRow("one miner") << 1 << "3" << 1 << "1";
        // Taken as it stands, a limit of 0 would leave no room for a wave to grow. Counted as 1,
        // it holds all waves at the canary's size.
        QTest::newRow("a limit below one counts as one") << 4 << "1" << 0 << "1,1,1,1";
        // Six doubling waves hold 189 miners (3 + 6 + 12 + 24 + 48 + 96). The 811 left make eight
        // waves of 100 and a last one of 11.
        QTest::newRow("the default on a big farm") << 1000 << "3" << 100
                                                   << "3,6,12,24,48,96,100,100,100,100,100,100,100,"
                                                      "100,11";
    }
    void wavePlan() {
        QFETCH(int, total);
        QFETCH(QString, canary);
        QFETCH(int, limit);
        QFETCH(QString, sizes);
        const auto parsed = WavePlan::Canary::parse(canary);
        QVERIFY(parsed);
        const std::vector<int> plan = WavePlan::sizes(total, *parsed, limit);
        QCOMPARE(joined(plan), sizes);
        // The sum shows that no miner is dropped or counted twice. It holds for an empty farm too,
        // where the plan has no waves and adds up to 0.
        QCOMPARE(std::accumulate(plan.cbegin(), plan.cend(), 0), total);
    }

    void canaryTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("percent");
        QTest::newRow("a number") << "3" << true << 3 << false;
        QTest::newRow("blanks around") << " 7 " << true << 7 << false;
        QTest::newRow("a percentage") << "5%" << true << 5 << true;
        QTest::newRow("all") << "100%" << true << 100 << true;
        // A canary covers at least one miner, so zero is refused both as a number and as a
        // percentage. Percentages also end at 100, while a plain number may exceed the farm, as
        // wavePlan_data() shows with 10 for 5 miners.
        QTest::newRow("zero") << "0" << false << 0 << false;
        QTest::newRow("zero percent") << "0%" << false << 0 << false;
        QTest::newRow("above all") << "101%" << false << 0 << false;
        QTest::newRow("negative") << "-1" << false << 0 << false;
        QTest::newRow("a fraction") << "2.5" << false << 0 << false;
        QTest::newRow("a percent sign alone") << "%" << false << 0 << false;
        QTest::newRow("a word") << "three" << false << 0 << false;
        // QString::toInt() would read this as 3, so parse() has to be stricter than a plain
        // conversion.
        QTest::newRow("leading zero") << "03" << false << 0 << false;
        QTest::newRow("empty") << "" << false << 0 << false;
    }
    void canaryTexts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        QFETCH(bool, percent);
        const auto canary = WavePlan::Canary::parse(text);
        QCOMPARE(bool(canary), valid);
        if (canary) {
            QCOMPARE(canary->value, value);
            QCOMPARE(canary->percent, percent);
            // What toString() writes must read back as the same canary: " 7 " may lose its blanks,
            // but "5%" must keep its sign.
            QCOMPARE(WavePlan::Canary::parse(canary->toString()), canary);
        }
    }

    void aFailedCanaryHaltsBeforeAnyOtherMiner() {
        breakUpload(1, QStringLiteral("500"));
        StagedRollout &rollout = operations().rollout();
        QSignalSpy waves(&rollout, &StagedRollout::waveStarted);
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("3"), 10, 10s, 4)), factoryPassword));

        QCOMPARE(state, StagedRollout::State::Halted);
        // A halted rollout is still active. It waits for resume, retry or stop, and until then
        // another start is refused, as nothingStartsWhileAnotherUpdateRuns() checks.
        QVERIFY(rollout.isActive());
        // 1 of 3 is also 33%, above the threshold of 10, yet the reason given must be the canary
        // and not the failed share.
        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::CanaryFailed);
        QCOMPARE(rollout.halt().failed, 1);
        QCOMPARE(rollout.halt().finished, 3);
        QVERIFY2(rollout.halt().text().contains(QStringLiteral("canary")), qPrintable(rollout.halt().text()));
        QCOMPARE(rollout.currentWave(), 1);
        QCOMPARE(rollout.waveCount(), 3); // 3, 4, 3
        QCOMPARE(waves.size(), 1);
        QVERIFY(!rollout.id().isEmpty());
        // The canary's miners were updated; nobody beyond them was touched.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(uploadsTo(i), 1);
        for (int i = 3; i < FarmSize; ++i) {
            QCOMPARE(uploadsTo(i), 0);
            // An untouched miner has not even been unlocked. The upload count alone would miss a
            // run that logged in and broke off before it sent the image.
            QCOMPARE(device(i).hits.value(UnlockPath), 0);
        }
        QCOMPARE(entryAt(rollout, 1).outcome.kind, MinerUpdateOutcome::Kind::Failed);
        QCOMPARE(entryAt(rollout, 5).outcome.kind, MinerUpdateOutcome::Kind::NotStarted);

        // Stopping ends it where it is.
        QSignalSpy states(&rollout, &StagedRollout::stateChanged);
        rollout.stop();
        QCOMPARE(rollout.state(), StagedRollout::State::Stopped);
        QVERIFY(!rollout.isActive());
        QCOMPARE(states.size(), 1);
        QVERIFY(operations().canUpdate());
        // Runs the event loop for a while, so that a wave started in spite of the stop could get
        // its uploads out and show up in the count below.
        QTest::qWait(100);
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), 3);
        // Resuming a stopped rollout does nothing.
        QCOMPARE(runTask(rollout.resume()), StagedRollout::State::Stopped);
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), 3);
    }

    // The first miners of the selection already run the offered version and every other refuses the
    // upload: the canary is made of the first three that get an image, so it fails and nothing beyond
    // it is touched. The current ones are recorded as such, without a transfer.
    void theCanaryIsTheFirstMinersThatGetAnImage() {
        for (int i = 0; i < 3; ++i) {
            device(i).info.insert(QStringLiteral("fw_version"), NewVersion);
            // The plan is built from what the manager last read, so the changed version counts
            // only after a refresh.
            runTask(m_manager->at(i)->refresh());
        }
        for (int i = 3; i < FarmSize; ++i)
            breakUpload(i, QStringLiteral("500"));
        QList<UpdateAttempt> recorded;
        connect(&operations(), &FleetOperations::attemptEnded, this,
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&recorded](const UpdateAttempt &attempt) { recorded << attempt; });
        StagedRollout &rollout = operations().rollout();
        const UpdatePlan plan = UpdatePlan::of(fleet(), options(QStringLiteral("3"), 10, 10s, 10));
        // Ten miners are selected and three need no image, which leaves 7 to flash. The waves are
        // cut from those 7: a canary of 3, then the remaining 4, fewer than the 6 that doubling
        // would allow.
        QCOMPARE(plan.flashedCount(), FarmSize - 3);
        QCOMPARE(plan.waves().size(), size_t(2)); // 3, 4
        QCOMPARE(runTask(rollout.start(plan, factoryPassword)), StagedRollout::State::Halted);

        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::CanaryFailed);
        QCOMPARE(rollout.halt().failed, 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(uploadsTo(i), 0);
            QCOMPARE(entryAt(rollout, i).outcome.kind, MinerUpdateOutcome::Kind::AlreadyCurrent);
        }
        for (int i = 3; i < 6; ++i)
            QCOMPARE(uploadsTo(i), 1);
        for (int i = 6; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 0);
        // Three attempts without a transfer and three failed ones from the canary. The four miners
        // beyond it never started and so leave no attempt.
        QCOMPARE(recorded.size(), 6);
        for (const UpdateAttempt &attempt : recorded) {
            QCOMPARE(attempt.rolloutId, rollout.id());
            const bool current = attempt.outcome.kind == MinerUpdateOutcome::Kind::AlreadyCurrent;
            // Compares both ways: a miner is recorded as current exactly if it ran 2.0 before, so
            // a needless upload and a wrongly skipped miner would both show.
            QCOMPARE(current, attempt.fromVersion == NewVersion);
        }
        rollout.stop();
    }

    void aHealthyRolloutRunsEveryWave() {
        StagedRollout &rollout = operations().rollout();
        QSignalSpy started(&rollout, &StagedRollout::waveStarted);
        QSignalSpy ended(&rollout, &StagedRollout::waveEnded);
        QStringList rolloutIds;
        connect(&operations(), &FleetOperations::attemptEnded, this,
                // A lambda's parameter, not the coroutine's.
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&rolloutIds](const UpdateAttempt &attempt) { rolloutIds << attempt.rolloutId; });
        int passwordReads = 0;
        // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
        // frame, so the source is a named variable that lasts until runTask() has returned.
        const FleetOperations::PasswordSource password = [&passwordReads]() -> QCoro::Task<MinerPasswords> {
            ++passwordReads;
            co_return MinerPasswords(QStringLiteral("pelko"));
        };
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("2"), 10, 10s, 3)), password));

        QCOMPARE(state, StagedRollout::State::Completed);
        QCOMPARE(passwordReads, 1);
        QCOMPARE(rollout.waveCount(), 4); // 2, 3, 3, 2
        QCOMPARE(started.size(), 4);
        QCOMPARE(ended.size(), 4);
        const QList<int> sizes{2, 3, 3, 2};
        for (int i = 0; i < 4; ++i) {
            // waveStarted carries the wave's number counted from 1, the number of waves and the
            // wave's size, in that order.
            QCOMPARE(started[i][0].toInt(), i + 1);
            QCOMPARE(started[i][1].toInt(), 4);
            QCOMPARE(started[i][2].toInt(), sizes[i]);
            const auto report = ended[i][0].value<WaveReport>();
            QCOMPARE(report.succeeded, sizes[i]);
            QCOMPARE(report.failed + report.notBack + report.notStarted, 0);
        }
        for (int i = 0; i < FarmSize; ++i) {
            QCOMPARE(uploadsTo(i), 1);
            QCOMPARE(entryAt(rollout, i).outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
            QCOMPARE(m_manager->at(i)->fwVersion(), std::optional(NewVersion));
        }
        QVERIFY(m_farm->peakConcurrentUploads() <= 3);
        // Every attempt carries the rollout's one id, which is gone once the rollout ended.
        QCOMPARE(rolloutIds.size(), FarmSize);
        QVERIFY(!rolloutIds.first().isEmpty());
        QCOMPARE(rolloutIds.count(rolloutIds.first()), FarmSize);
        QVERIFY(operations().canUpdate());
        QVERIFY(!rollout.isActive());
        QVERIFY(!operations().isUpdating());
    }

    void aMinerThatNeverComesBackHaltsAndResumeFinishesTheRest() {
        // Waves 2, 3, 3, 2: the miner at index 3 is in the second wave.
        breakUpload(3, QStringLiteral("keep-version"));
        StagedRollout &rollout = operations().rollout();
        StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("2"), 50, 2s, 3)), factoryPassword));

        // 1 failure among 5 ended miners is 20%, well under the threshold of 50 set here, so the
        // share cannot be what halts the rollout. A miner that is not back when its 2 seconds are
        // over halts it by itself.
        QCOMPARE(state, StagedRollout::State::Halted);
        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::NotBack);
        QCOMPARE(rollout.halt().miner, farmAddress(3).toString());
        QCOMPARE(rollout.halt().version, NewVersion);
        QCOMPARE(rollout.currentWave(), 2);
        // The device accepted the image but never reported it: not confirmed, decided once.
        QCOMPARE(entryAt(rollout, 3).outcome.kind, MinerUpdateOutcome::Kind::NotConfirmed);
        // The first two waves hold 2 + 3 miners, indexes 0 to 4, so 5 is the first one that the
        // halt must have spared.
        for (int i = 5; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 0);
        const QString halted = StagedRollout::HaltedPrefix + rollout.halt().text();
        QVERIFY(std::any_of(EventLog::instance().records().cbegin(), EventLog::instance().records().cend(),
                            [&halted](const EventRecord &record) { return record.message == halted; }));

        state = runTask(rollout.resume());
        QCOMPARE(state, StagedRollout::State::Completed);
        QCOMPARE(rollout.currentWave(), 4);
        // Still one upload each, the miner at index 3 included: resume() goes on with the waves
        // left and does not try the missing one again. Trying again is what retryFailed() does.
        for (int i = 0; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 1);
        // The miner that did not come back stays counted as such.
        QCOMPARE(entryAt(rollout, 3).outcome.kind, MinerUpdateOutcome::Kind::NotConfirmed);
        QCOMPARE(rollout.failedCount(), 1);
        QVERIFY(operations().canUpdate());
    }

    void aFailedShareAboveTheThresholdHaltsAndRetryMendsIt() {
        // Waves 1, 2, 4, 3: the miner at index 2 fails in the second wave, 1 of 3 ended miners.
        breakUpload(2, QStringLiteral("500"));
        StagedRollout &rollout = operations().rollout();
        StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("1"), 10, 10s, 4)), factoryPassword));
        QCOMPARE(state, StagedRollout::State::Halted);
        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::FailedShare);
        QCOMPARE(rollout.halt().failed, 1);
        QCOMPARE(rollout.halt().finished, 3);
        QCOMPARE(rollout.halt().percent, 33);
        QCOMPARE(rollout.halt().threshold, 10);
        QVERIFY2(rollout.halt().text().contains(QStringLiteral("33% is above 10%")), qPrintable(rollout.halt().text()));
        for (int i = 3; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 0);

        device(2).faults.remove(UploadPath);
        // Made after the halt, so that its first record is the retry's wave and not the canary.
        QSignalSpy started(&rollout, &StagedRollout::waveStarted);
        state = runTask(rollout.retryFailed());
        QCOMPARE(state, StagedRollout::State::Completed);
        // The retry is a wave of its own before the rest.
        QCOMPARE(rollout.waveCount(), 5);
        QCOMPARE(started.first()[2].toInt(), 1);
        QCOMPARE(entryAt(rollout, 2).outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
        QCOMPARE(rollout.failedCount(), 0);
        QCOMPARE(uploadsTo(2), 2);
        for (int i = 3; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 1);
    }

    void aShareAtTheThresholdGoesOn() {
        // Waves 1, 2, 4, 3 with one failure in the last: 1 of 10 is 10%, not above it.
        breakUpload(9, QStringLiteral("500"));
        // The failing miner has to be in the last wave. One wave earlier, 1 of 7 ended miners
        // would be 14%, above the threshold, and the rollout would halt before all ten had ended.
        StagedRollout &rollout = operations().rollout();
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("1"), 10, 10s, 4)), factoryPassword));
        QCOMPARE(state, StagedRollout::State::Completed);
        QCOMPARE(rollout.failedCount(), 1);
    }

    void stopWhileRunningStartsNoFurtherWave() {
        // Slow uploads, so that the stop arrives while the first wave runs.
        for (int i = 0; i < FarmSize; ++i)
            breakUpload(i, QStringLiteral("delay:300"));
        StagedRollout &rollout = operations().rollout();
        QSignalSpy started(&rollout, &StagedRollout::waveStarted);
        // Stops from within the signal for the first upload, while its answer is held back for 300
        // ms. With a limit of 1 the canary's other miner is still waiting at that moment.
        connect(m_farm.get(), &MinerSimulator::requestReceived, this, [&rollout](const RecordedRequest &request) {
            if (request.path == UploadPath)
                rollout.stop();
        });
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("2"), 10, 10s, 1)), factoryPassword));
        QCOMPARE(state, StagedRollout::State::Stopped);
        QCOMPARE(started.size(), 1);
        // Longer than the 300 ms delay of an upload, so a second update begun after the stop would
        // have time to reach the farm.
        QTest::qWait(400);
        // The update already running ended; its wave's second miner was never started.
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), 1);
        QCOMPARE(entryAt(rollout, 0).outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
        QCOMPARE(entryAt(rollout, 1).outcome.kind, MinerUpdateOutcome::Kind::NotStarted);
        QVERIFY(operations().canUpdate());
    }

    void nothingStartsWhileAnotherUpdateRuns() {
        for (int i = 0; i < FarmSize; ++i)
            breakUpload(i, QStringLiteral("delay:200"));
        StagedRollout &rollout = operations().rollout();
        auto running = operations().update(UpdatePlan::of(fleet(), {.channel = QStringLiteral("latest"), .limit = 2}),
                                           factoryPassword);
        // Waits until the first update holds the fleet. Started any sooner, the rollout might come
        // first, and the refusal would not be tested.
        QTRY_VERIFY(operations().isUpdating());
        QCOMPARE(
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("3"), 10, 10s, 2)), factoryPassword)),
            StagedRollout::State::NotStarted);
        // A refused start returns NotStarted but leaves the rollout as it was: still Idle and
        // without an id.
        QCOMPARE(rollout.state(), StagedRollout::State::Idle);
        QVERIFY(rollout.id().isEmpty());
        QVERIFY(runTask(std::move(running)).allSucceeded());
        for (int i = 0; i < FarmSize; ++i)
            QCOMPARE(uploadsTo(i), 1);

        // Nor while a halted rollout waits for its operator.
        breakUpload(0, QStringLiteral("500"));
        UpdateChoices again = options(QStringLiteral("1"), 10, 10s, 2);
        // The first update left all miners on 2.0. Without a reinstall they would count as
        // current, nothing would be uploaded, and the 500 set for miner 0 could not halt the
        // canary.
        again.reinstall = true;
        QCOMPARE(runTask(rollout.start(UpdatePlan::of(fleet(), again), factoryPassword)), StagedRollout::State::Halted);
        QCOMPARE(
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("1"), 10, 10s, 2)), factoryPassword)),
            StagedRollout::State::NotStarted);
        QCOMPARE(rollout.state(), StagedRollout::State::Halted);
        // Still the one upload of the first update: the canary was miner 0 alone, so neither the
        // halted rollout nor the refused one reached miner 1.
        QCOMPARE(uploadsTo(1), 1);
    }

    // The miner says only whether the device took the image; until its owner has seen it come back,
    // nothing calls it updated, and a miner that never answers again ends not confirmed, not updated.
    void anImageTakenIsNoUpdateUntilTheMinerIsBack() {
        const auto miner = m_manager->at(0);
        // Set after init() has read the offers: the update can still be planned, but the miner
        // cannot be seen coming back with its new version.
        device(0).faults.insert(QStringLiteral("/api/v1/info"), HttpFault::fromRule(QStringLiteral("500")));
        QList<MinerUpdateOutcome> seen;
        // Declared after seen, so it is destroyed first and takes the connection with it; the
        // lambda cannot then write to a list that is gone.
        QObject context;
        // watched is a bare pointer because a shared_ptr held by a connection to the miner's own
        // signal would keep the miner alive as long as that connection lasts.
        connect(miner.get(), &Miner::changed, &context, [&seen, watched = miner.get()] {
            if (watched->status().stage() == MinerStatus::Stage::Succeeded)
                seen << watched->lastUpdate();
        });
        auto running = operations().update(
            UpdatePlan::of({miner}, {.channel = QStringLiteral("latest"), .limit = 1, .confirmWait = 1500ms}),
            factoryPassword);
        QTRY_COMPARE(uploadsTo(0), 1);
        QTRY_COMPARE(miner->status().stage(), MinerStatus::Stage::Succeeded);
        // The stage says Succeeded as soon as the device has taken the image, but the update is
        // still open and its verdict is NotStarted. These checks have to run within the 1500 ms
        // wait, after which the outcome becomes NotConfirmed.
        QVERIFY(miner->isUpdateOpen());
        QCOMPARE(miner->lastUpdate().verdict(), MinerUpdateOutcome::Verdict::NotStarted);
        const BulkUpdateResult result = runTask(std::move(running));
        QCOMPARE(result.entries[0].outcome.kind, MinerUpdateOutcome::Kind::NotConfirmed);
        QVERIFY(!miner->isUpdateOpen());
        QCOMPARE(miner->lastUpdate().verdict(), MinerUpdateOutcome::Verdict::Failed);
        // Every look while the image was taken and the miner not back found nothing called succeeded.
        QVERIFY(!seen.isEmpty());
        for (const MinerUpdateOutcome &outcome : std::as_const(seen))
            QVERIFY(outcome.verdict() != MinerUpdateOutcome::Verdict::Succeeded);
    }

    // Each miner's outcome is decided once, after its comeback or the end of its wait, and the one
    // attempt it sends says the same: what the history records is what the screen and the command
    // line show.
    void outcomesAgainstFaults_data() {
        // On the upload; "on:V": the miner already runs V.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("reinstall");
        // The version asked for; empty: the channel's first entry.
        QTest::addColumn<QString>("target");
        // Kept as int, so the data table needs no metatype for the enum; the test casts the
        // outcome's kind to match.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("uploads");
        // The version the outcome names, and the one the miner reports at the end.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("reported");
        using Kind = MinerUpdateOutcome::Kind;
        // Read from the simulator's defaults, since a row whose image is not installed must end on
        // the version the miner started with.
        const QString before = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-0"))
                                   .value(QStringLiteral("fw_version"))
                                   .toString();
        QTest::newRow("back with the new version")
            << "" << false << "" << int(Kind::Succeeded) << 1 << NewVersion << NewVersion;
        QTest::newRow("keeps its old version")
            << "keep-version" << false << "" << int(Kind::NotConfirmed) << 1 << NewVersion << before;
        QTest::newRow("upload refused") << "500" << false << "" << int(Kind::Failed) << 1 << NewVersion << before;
        QTest::newRow("already current") << "on:2.0" << false << "" << int(Kind::AlreadyCurrent) << 0 << NewVersion
                                         << NewVersion;
        QTest::newRow("already current, reinstalled")
            << "on:2.0" << true << "" << int(Kind::Succeeded) << 1 << NewVersion << NewVersion;
        // The device installed the image but answers no question about it.
        QTest::newRow("silent after its upload")
            << "info" << false << "" << int(Kind::NotConfirmed) << 1 << NewVersion << NewVersion;
        QTest::newRow("the first entry chosen by its version")
            << "" << false << "2.0" << int(Kind::Succeeded) << 1 << NewVersion << NewVersion;
        QTest::newRow("a later entry chosen")
            << "" << false << "1.9" << int(Kind::Succeeded) << 1 << OlderVersion << OlderVersion;
        QTest::newRow("back from the first entry to a later one")
            << "on:2.0" << false << "1.9" << int(Kind::Succeeded) << 1 << OlderVersion << OlderVersion;
        QTest::newRow("already on the chosen version")
            << "on:1.9" << false << "1.9" << int(Kind::AlreadyCurrent) << 0 << OlderVersion << OlderVersion;
        QTest::newRow("already on the chosen version, reinstalled")
            << "on:1.9" << true << "1.9" << int(Kind::Succeeded) << 1 << OlderVersion << OlderVersion;
        QTest::newRow("on a later entry, the first one offered")
            << "on:1.9" << false << "" << int(Kind::Succeeded) << 1 << NewVersion << NewVersion;
        QTest::newRow("a version the channel lacks")
            << "" << false << "3.0" << int(Kind::NoUpdate) << 0 << "" << before;
        QTest::newRow("a version spelt otherwise than the catalogue")
            << "" << false << "2.0.0" << int(Kind::NoUpdate) << 0 << "" << before;
        QTest::newRow("the chosen version's upload refused")
            << "500" << false << "1.9" << int(Kind::Failed) << 1 << OlderVersion << before;
    }
    void outcomesAgainstFaults() {
        QFETCH(QString, fault);
        QFETCH(bool, reinstall);
        QFETCH(QString, target);
        QFETCH(int, kind);
        QFETCH(int, uploads);
        QFETCH(QString, version);
        QFETCH(QString, reported);
        const auto miner = m_manager->at(0);
        if (fault.startsWith(QLatin1String("on:"))) {
            // mid(3) drops "on:", so "on:1.9" puts 1.9 on the device. The plan knows of it only
            // after the refresh.
            device(0).info.insert(QStringLiteral("fw_version"), fault.mid(3));
            runTask(miner->refresh());
        } else if (fault == QLatin1String("info")) {
            // The offers read before stand; the device answers no question after the upload.
            device(0).faults.insert(QStringLiteral("/api/v1/info"), HttpFault::fromRule(QStringLiteral("500")));
        } else if (!fault.isEmpty()) {
            breakUpload(0, fault);
        }
        QList<UpdateAttempt> attempts;
        connect(&operations(), &FleetOperations::attemptEnded, this,
                // A lambda's parameter, not the coroutine's.
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&attempts](const UpdateAttempt &attempt) { attempts << attempt; });
        const BulkUpdateResult result =
            runTask(operations().update(UpdatePlan::of({miner}, {.channel = QStringLiteral("latest"),
                                                                 .limit = 1,
                                                                 .reinstall = reinstall,
                                                                 .confirmWait = 1500ms,
                                                                 .version = target}),
                                        factoryPassword));
        QVERIFY(result.started);
        QCOMPARE(result.entries.size(), size_t(1));
        QCOMPARE(int(result.entries[0].outcome.kind), kind);
        QCOMPARE(result.entries[0].outcome.version, version);
        QCOMPARE(int(miner->lastUpdate().kind), kind);
        QCOMPARE(uploadsTo(0), uploads);
        // Read from the simulated device and not through the manager, so the silent miner shows
        // 2.0 here although its outcome is NotConfirmed.
        QCOMPARE(device(0).info.value(QStringLiteral("fw_version")).toString(), reported);
        // One attempt is recorded even if no image was sent, as for a miner that is already
        // current or is not offered the version asked.
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(int(attempts[0].outcome.kind), kind);
        QCOMPARE(attempts[0].toVersion, version);
        const bool failure = result.entries[0].outcome.isFailure();
        // A miner that needs no image counts as a success for the whole update, while one that is
        // not offered the version asked does not.
        QCOMPARE(result.allSucceeded(), kind == int(MinerUpdateOutcome::Kind::Succeeded) ||
                                            kind == int(MinerUpdateOutcome::Kind::AlreadyCurrent));
        if (failure)
            QVERIFY(!attempts[0].outcome.failureText.isEmpty());
        // A miner without the version asked is told from one whose channel offers nothing.
        if (kind == int(MinerUpdateOutcome::Kind::NoUpdate)) {
            QCOMPARE(attempts[0].outcome.failureText,
                     QStringLiteral("Version %1 is not offered in channel latest").arg(target));
            QCOMPARE(device(0).hits.value(UnlockPath), 0);
        }
        if (kind == int(MinerUpdateOutcome::Kind::NotConfirmed)) {
            // Both rows that end not confirmed ask for the channel's first entry, so 2.0 can stand
            // here as fixed text; a row with another version would need its own.
            QVERIFY2(attempts[0].outcome.failureText.contains(QStringLiteral("did not report version 2.0")),
                     qPrintable(attempts[0].outcome.failureText));
            // The row of such a miner is failed: the failed filter and "Select failed" find it.
            QCOMPARE(miner->status().stage(), MinerStatus::Stage::Failed);
        }
    }

    // A version older than the one a miner reports takes it back; versions compare as people read
    // them, and a miner that reports none is never said to go back.
    void downgradeRule_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("downgrade");
        QTest::newRow("an older patch") << "2.1.0"
                                        << "2.0.0" << true;
        QTest::newRow("a newer patch") << "2.0.0"
                                       << "2.1.0" << false;
        QTest::newRow("the same version") << "2.1.0"
                                          << "2.1.0" << false;
        QTest::newRow("the same version in other case") << "V2.1"
                                                        << "v2.1" << false;
        // Compared by letters, "10" sorts before "9", which would make 2024.9.1 look newer and
        // miss this step back.
        QTest::newRow("numbers by value, not by letters") << "2024.10.0"
                                                          << "2024.9.1" << true;
        QTest::newRow("numbers by value, upwards") << "2024.9.1"
                                                   << "2024.10.0" << false;
        QTest::newRow("to the pre-release of the installed") << "2024.3.1"
                                                             << "2024.3.1-rc1" << true;
        QTest::newRow("from a pre-release to its release") << "2024.3.1-rc1"
                                                           << "2024.3.1" << false;
        QTest::newRow("to a shorter version") << "2.0.0.1"
                                              << "2.0.0" << true;
        QTest::newRow("to a longer version") << "2.0.0"
                                             << "2.0.0.1" << false;
        QTest::newRow("nothing reported") << ""
                                          << "1.0" << false;
    }
    void downgradeRule() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, downgrade);
        QCOMPARE(Miner::isDowngrade(from, to), downgrade);
        // The miner's own answer follows what it reports.
        const auto miner = m_manager->at(0);
        // The second check takes its starting version from the miner's last refresh instead of an
        // argument, so the device has to report it first. The empty text stands for a miner that
        // reports none.
        device(0).info.insert(QStringLiteral("fw_version"), from);
        runTask(miner->refresh());
        QCOMPARE(miner->isDowngradeTo(to), downgrade);
    }

    // A rollout installs the version asked on every miner that offers it; a miner whose catalogue
    // lacks it is left alone without failing the wave.
    void aRolloutInstallsTheChosenVersion() {
        const QUrl image = m_newImage;
        m_host->setCatalogue(
            QStringLiteral("S19j"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", NewVersion}, {"label", "SorbexOS"}, {"url", image.toString()}}});
        // The whole info is replaced, so the miner becomes another model with that model's default
        // version. It reads the catalogue of its new model with the refresh that follows.
        device(3).info = SimulatedMiner::defaultInfo(QStringLiteral("S19j"), QStringLiteral("rig-3"));
        runTask(m_manager->at(3)->refresh());
        QCOMPARE(m_manager->at(3)->versionsIn(QStringLiteral("latest")), QStringList{NewVersion});
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The versions are expected in the catalogue's order.
        QCOMPARE(m_manager->at(0)->versionsIn(QStringLiteral("latest")), (QStringList{NewVersion, OlderVersion}));

        StagedRollout &rollout = operations().rollout();
        UpdateChoices chosen = options(QStringLiteral("2"), 10, 10s, 4);
        chosen.version = OlderVersion;
        // Completed shows that NoUpdate is not taken as a failure: miner 3 counted as failed among
        // the first six would be 1 of 6, 16%, above the threshold of 10.
        QCOMPARE(runTask(rollout.start(UpdatePlan::of(fleet(), chosen), factoryPassword)),
                 StagedRollout::State::Completed);
        for (int i = 0; i < FarmSize; ++i) {
            const MinerUpdateOutcome &outcome = entryAt(rollout, i).outcome;
            if (i == 3) {
                QCOMPARE(outcome.kind, MinerUpdateOutcome::Kind::NoUpdate);
                QCOMPARE(outcome.failureText, QStringLiteral("Version 1.9 is not offered in channel latest"));
                QCOMPARE(uploadsTo(i), 0);
                QCOMPARE(device(i).info.value(QStringLiteral("fw_version")).toString(), QStringLiteral("2024.2.0"));
            } else {
                QCOMPARE(outcome.kind, MinerUpdateOutcome::Kind::Succeeded);
                QCOMPARE(outcome.version, OlderVersion);
                QCOMPARE(uploadsTo(i), 1);
                QCOMPARE(device(i).info.value(QStringLiteral("fw_version")).toString(), OlderVersion);
            }
        }
    }

    // Cancel now cuts a running upload: its miner ends Cancelled, with its attempt; the miner still
    // waiting is not started.
    void cancelNowCutsTheRunningUpload() {
        breakUpload(0, QStringLiteral("delay:20000"));
        QList<UpdateAttempt> attempts;
        connect(&operations(), &FleetOperations::attemptEnded, this,
                // A lambda's parameter, not the coroutine's.
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&attempts](const UpdateAttempt &attempt) { attempts << attempt; });
        // Cancels as soon as the upload request arrives, long before its answer, which is held
        // back for 20 seconds. The limit of 1 keeps the second miner waiting meanwhile.
        connect(m_farm.get(), &MinerSimulator::requestReceived, this, [this](const RecordedRequest &request) {
            if (request.path == UploadPath)
                operations().cancelNow();
        });
        QElapsedTimer clock;
        clock.start();
        const BulkUpdateResult result = runTask(
            operations().update(UpdatePlan::of(std::vector<std::shared_ptr<Miner>>{m_manager->at(0), m_manager->at(1)},
                                               {.channel = QStringLiteral("latest"), .limit = 1}),
                                factoryPassword));
        // An upload that ran to its end would take at least the 20 seconds of the delay, so a time
        // under 15 shows that it was cut.
        QVERIFY(clock.elapsed() < 15000);
        QCOMPARE(result.entries[0].outcome.kind, MinerUpdateOutcome::Kind::Cancelled);
        QCOMPARE(result.entries[0].outcome.failureKind, Failure::Kind::Cancelled);
        QCOMPARE(result.entries[1].outcome.kind, MinerUpdateOutcome::Kind::NotStarted);
        QCOMPARE(device(1).hits.value(UnlockPath), 0);
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts[0].outcome.kind, MinerUpdateOutcome::Kind::Cancelled);
        QVERIFY(operations().canUpdate());
    }

    // A stop, then Stop again during a rollout: the second cancels what runs, and no later wave starts.
    void aSecondStopCancelsTheRunningUploads() {
        for (int i = 0; i < FarmSize; ++i)
            breakUpload(i, QStringLiteral("delay:20000"));
        StagedRollout &rollout = operations().rollout();
        connect(m_farm.get(), &MinerSimulator::requestReceived, this, [this](const RecordedRequest &request) {
            if (request.path == UploadPath) {
                // The first call keeps further miners from starting but would let this upload run
                // its 20 seconds; the second cuts it off.
                operations().stop();
                operations().stop();
            }
        });
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("2"), 10, 10s, 1)), factoryPassword));
        QCOMPARE(state, StagedRollout::State::Stopped);
        QCOMPARE(entryAt(rollout, 0).outcome.kind, MinerUpdateOutcome::Kind::Cancelled);
        for (int i = 1; i < FarmSize; ++i)
            QCOMPARE(device(i).hits.value(UnlockPath), 0);
    }

    // Another holder of the fleet's lock file (another process, or one of this process with a
    // fleet of its own) keeps every update from starting; a released lock is free again.
    void theLockFileKeepsASecondUpdaterOut() {
        // The process id in the name keeps two runs of this test on one machine from blocking each
        // other.
        const QString path =
            QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                .filePath(QStringLiteral("tavro-fleet-%1.lock").arg(QCoreApplication::applicationPid()));
        // A manager without miners is enough: the lock is taken by its FleetOperations, and the
        // plans handed to that use miners of the first fleet.
        MinerManager otherFleet;
        FleetOperations &other = FleetOperations::of(otherFleet);
        other.useProcessLock(path);
        operations().useProcessLock(path);
        breakUpload(0, QStringLiteral("delay:500"));
        auto running = operations().update(UpdatePlan::of(std::vector<std::shared_ptr<Miner>>{m_manager->at(0)},
                                                          {.channel = QStringLiteral("latest")}),
                                           factoryPassword);
        QTRY_VERIFY(operations().isUpdating());
        const std::optional<QString> holder = other.otherHolder();
        QVERIFY(holder);
        QVERIFY2(holder->contains(QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid())),
                 qPrintable(*holder));
        const BulkUpdateResult refused =
            runTask(other.update(UpdatePlan::of(std::vector<std::shared_ptr<Miner>>{m_manager->at(1)},
                                                {.channel = QStringLiteral("latest")}),
                                 factoryPassword));
        QVERIFY(!refused.started);
        QCOMPARE(refused.refusal, Refusal::OtherProcess);
        // A refused update still returns an entry for the planned miner, marked as not started, so
        // its result can be read like that of an update that ran.
        QCOMPARE(refused.entries[0].outcome.kind, MinerUpdateOutcome::Kind::NotStarted);
        QCOMPARE(runTask(other.rollout().start(UpdatePlan::of(fleet(), options(QStringLiteral("1"), 10, 1s, 1)),
                                               factoryPassword)),
                 StagedRollout::State::NotStarted);
        QCOMPARE(other.rollout().refusal(), Refusal::OtherProcess);
        // Runs the first update to its end, which releases the lock; asked any earlier, other
        // would still name this process as the holder.
        QVERIFY(runTask(std::move(running)).allSucceeded());
        QCOMPARE(uploadsTo(1), 0);
        QVERIFY(!other.otherHolder());
        QFile::remove(path);
    }

    void aPasswordThatCannotBeReadStartsNothing() {
        StagedRollout &rollout = operations().rollout();
        const FleetOperations::PasswordSource broken = []() -> QCoro::Task<MinerPasswords> {
            throw Failure::plain(QStringLiteral("no keyring"), Failure::Kind::CredentialStore);
            // Never reached, but it makes the lambda a coroutine: the failure is then thrown
            // inside the task, where it surfaces on awaiting, and not out of the call itself.
            co_return MinerPasswords();
        };
        const StagedRollout::State state =
            runTask(rollout.start(UpdatePlan::of(fleet(), options(QStringLiteral("3"), 10, 10s, 2)), broken));
        QCOMPARE(state, StagedRollout::State::NotStarted);
        QCOMPARE(rollout.failureText(), QStringLiteral("no keyring"));
        QVERIFY(!rollout.isActive());
        // The password is read before the first miner is contacted, so a failed read leaves no
        // unlock request at all.
        QVERIFY(m_farm->requestsTo(UnlockPath).isEmpty());
        QVERIFY(operations().canUpdate());
    }
};

TAVRO_GUILESS_TEST_MAIN(TestStagedRollout)
#include "test_staged_rollout.moc"
