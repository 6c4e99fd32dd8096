// Rolling back a rollout: the plan (each miner's previous version, a version the catalogue no longer
// offers, a miner no longer found, one changed since) and its run against simulated miners, each of
// which must receive exactly the image of the version it ran before.

#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/rollback_plan.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/http/http_limits.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_passwords.h"
#include "core/miner/miner_scan_range.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using Blocker = UpdatePlan::Reason;
using Kind = MinerUpdateOutcome::Kind;

// Plans and runs roll-backs against an update host and miners simulated on loopback addresses.
// init() publishes one image per version and tells the farm which version each image's SHA-256
// stands for, so a miner that takes an image comes back reporting that version. addMiner() must
// come before scan(), which finds the simulated devices and builds the manager that fleet() and
// operations() read. plan() feeds hand-written attempts to RollbackPlan, while the last two tests
// first run a real rollout and undo it from the attempts it reported.
Q_DECLARE_METATYPE(UpdatePlan::Reason)

namespace {

const QString Channel = QStringLiteral("latest");
const QString Newest = QStringLiteral("2.0");
const QString Older = QStringLiteral("1.9");
const QString Oldest = QStringLiteral("1.8");
// A model whose catalogue offers only the newest version.
const QString FullModel = QStringLiteral("S19");
// Its catalogue is given only the first entry of the full list, which is Newest; the catalogue of
// FullModel holds all three versions.
const QString ShortModel = QStringLiteral("S21");
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");

QHostAddress address(int index) {
    return QHostAddress(QStringLiteral("127.0.25.%1").arg(index + 2));
}

QJsonObject entry(const QString &version, const QUrl &image) {
    return QJsonObject{{"channel", Channel}, {"version", version}, {"label", "SorbexOS"}, {"url", image.toString()}};
}

QCoro::Task<MinerPasswords> factoryPassword() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

// "Succeeded:1.9>2.0,Failed:1.9>2.0" in the order they ran, a minute apart.
QList<UpdateAttempt> attemptsOf(const QString &text, const QString &address, const QString &model) {
    // Each part is split at the colon and then at ">": "Failed:1.8>2.0" gives the kind Failed,
    // from 1.8, to 2.0. In "Succeeded:>2.0" the text before ">" is empty, which is how a row says
    // that the version before is not known.
    QList<UpdateAttempt> attempts;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString kind = part.section(QLatin1Char(':'), 0, 0);
        const QString versions = part.section(QLatin1Char(':'), 1);
        UpdateAttempt attempt;
        // The offset grows with the list: the first attempt starts at start, the second 60 seconds
        // later. Each lasts 30 seconds, so they never overlap and their order is plain from the
        // times.
        attempt.startedAt = start.addSecs(60 * attempts.size());
        attempt.endedAt = attempt.startedAt.addSecs(30);
        attempt.address = address;
        attempt.model = model;
        attempt.fromVersion = versions.section(QLatin1Char('>'), 0, 0);
        attempt.toVersion = versions.section(QLatin1Char('>'), 1);
        attempt.channel = Channel;
        // plan() asks for the same id, "R1"; under another id these attempts would not belong to
        // the rollout being undone.
        attempt.rolloutId = QStringLiteral("R1");
        // value() returns a default Kind for a name that is not in this table, without any error,
        // so a data row with a new kind needs its entry here too.
        static const QHash<QString, Kind> kinds{{"Succeeded", Kind::Succeeded},
                                                {"NotConfirmed", Kind::NotConfirmed},
                                                {"Failed", Kind::Failed},
                                                {"AlreadyCurrent", Kind::AlreadyCurrent}};
        attempt.outcome.kind = kinds.value(kind);
        attempts << attempt;
    }
    // The history reads newest first.
    std::reverse(attempts.begin(), attempts.end());
    return attempts;
}

} // namespace

class TestRollback : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_farm;
    std::unique_ptr<MinerManager> m_manager;
    QHash<QString, QByteArray> m_imageOf; // version to the raw SHA-256 of its image

    void addMiner(int index, const QString &model, const QString &version) {
        // The simulator hands back a reference to the miner it keeps, so the version is set in
        // place, over the one defaultInfo() put there.
        SimulatedMiner &miner = m_farm->addMiner(address(index));
        miner.info = SimulatedMiner::defaultInfo(model, QStringLiteral("rig-%1").arg(index));
        miner.info.insert(QStringLiteral("fw_version"), version);
    }
    void scan(int count) {
        m_manager = std::make_unique<MinerManager>();
        // The interval includes both ends and may cover addresses where no miner was added: plan()
        // scans two addresses even in the row whose second miner is gone.
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(address(0), address(count - 1))));
        // Waits before a test takes the fleet, since the plans compare the version each miner runs
        // now with the recorded ones.
        runTask(m_manager->waitForFirstRefreshes());
    }
    std::vector<std::shared_ptr<Miner>> fleet() const { return {m_manager->begin(), m_manager->end()}; }
    FleetOperations &operations() const { return FleetOperations::of(*m_manager); }
    static UpdateChoices options(int canary) {
        UpdateChoices options;
        options.canary = WavePlan::Canary{canary, false};
        options.haltAtPercent = 0;
        // Ample for a simulated miner that does come back; the test of one that never reports the
        // right version shortens it, because there the whole wait is spent.
        options.confirmWait = 10s;
        options.channel = Channel;
        options.limit = 2;
        return options;
    }

private slots:
    void initTestCase() {
        // Set once for all the tests here. The short delays let a simulated restart be noticed
        // within tens of milliseconds.
        HttpLimits::current().answerDeadline = 2s;
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
    }

    void init() {
        EventLog::instance().clear();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Set afresh for every test, because each has its own host, and before any test creates a
        // manager or plans an update.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        QJsonArray full;
        qint64 size = 21000;
        for (const QString &version : {Newest, Older, Oldest}) {
            const QString name = QStringLiteral("fw-%1.bin").arg(version);
            // The size drops before each use: 20000 bytes for 2.0, 19000 for 1.9 and 18000 for
            // 1.8. Images of different length cannot hold the same bytes, so a miner given the
            // wrong version shows by its hash.
            full.append(entry(version, m_host->addImage(name, {.size = size -= 1000})));
            m_imageOf.insert(version, m_host->imageSha256(name));
        }
        m_host->setCatalogue(FullModel, QStringLiteral("aml"), QStringLiteral("nand"), full);
        // Relies on the loop above going newest first; in another order this model would offer an
        // older version and the PreviousNotOffered cases would fail.
        m_host->setCatalogue(ShortModel, QStringLiteral("aml"), QStringLiteral("nand"), QJsonArray{full.first()});
        m_farm = std::make_unique<MinerSimulator>();
        for (const QString &version : {Newest, Older, Oldest})
            m_farm->setImageVersion(m_imageOf.value(version), version);
    }

    void cleanup() {
        // Taken down in the reverse order of init(), so the manager is gone before the simulators
        // it talks to.
        m_manager.reset();
        m_farm.reset();
        m_host.reset();
    }

    void plan_data() {
        QTest::addColumn<QString>("attempts");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("runs"); // empty: the miner is not in the fleet
        // False where the plan must not mention the miner at all, which differs from an entry that
        // is listed with a blocker. For such rows blocker and previous are not compared.
        QTest::addColumn<bool>("listed");
        QTest::addColumn<Blocker>("blocker");
        QTest::addColumn<QString>("previous");

        QTest::newRow("its previous version back")
            << "Succeeded:1.9>2.0" << FullModel << Newest << true << Blocker::None << Older;
        QTest::newRow("a retried miner gets what it ran before the first try")
            << "Failed:1.8>2.0,Succeeded:1.8>2.0" << FullModel << Newest << true << Blocker::None << Oldest;
        QTest::newRow("not back in time, yet running the new version")
            << "NotConfirmed:1.9>2.0" << FullModel << Newest << true << Blocker::None << Older;
        QTest::newRow("not back in time and still on the previous version")
            << "NotConfirmed:1.9>2.0" << FullModel << Older << true << Blocker::AlreadyPrevious << Older;
        QTest::newRow("the catalogue no longer offers the previous version")
            << "Succeeded:1.9>2.0" << ShortModel << Newest << true << Blocker::PreviousNotOffered << Older;
        QTest::newRow("no longer found") << "Succeeded:1.9>2.0" << FullModel << "" << true << Blocker::NotFound
                                         << Older;
        // The miner runs 1.8, neither what the rollout installed (2.0) nor what it replaced (1.9),
        // so the plan leaves it as it is.
        QTest::newRow("changed by something else since")
            << "Succeeded:1.9>2.0" << FullModel << Oldest << true << Blocker::ChangedSince << Older;
        QTest::newRow("no version known before")
            << "Succeeded:>2.0" << FullModel << Newest << true << Blocker::PreviousUnknown << "";
        QTest::newRow("failed only: the rollout did not change it")
            << "Failed:1.9>2.0" << FullModel << Older << false << Blocker::None << "";
        QTest::newRow("skipped: the rollout did not change it")
            << "AlreadyCurrent:2.0>2.0" << FullModel << Newest << false << Blocker::None << "";
    }
    void plan() {
        QFETCH(QString, attempts);
        QFETCH(QString, model);
        QFETCH(QString, runs);
        QFETCH(bool, listed);
        QFETCH(Blocker, blocker);
        QFETCH(QString, previous);
        // A second miner that the rollout changed too keeps the plan from being about one entry only.
        addMiner(0, FullModel, Newest);
        if (!runs.isEmpty())
            addMiner(1, model, runs);
        scan(2);
        QList<UpdateAttempt> recorded = attemptsOf(attempts, address(1).toString(), model);
        // Added last, yet its entry is expected first in the plan below, so the checks may take
        // front() for this miner and back() for the one of the row.
        recorded << attemptsOf(QStringLiteral("Succeeded:1.8>2.0"), address(0).toString(), FullModel);

        const RollbackPlan rollback = RollbackPlan::of(QStringLiteral("R1"), recorded, fleet());
        QVERIFY(rollback.isKnown());
        QCOMPARE(rollback.channel(), Channel);
        const UpdatePlan plan = rollback.plan(options(1));
        QCOMPARE(plan.entries().size(), listed ? size_t(2) : size_t(1));
        QCOMPARE(plan.entries().front().address, address(0).toString());
        QVERIFY(plan.entries().front().isFlashed());
        QCOMPARE(plan.entries().front().to, Oldest);
        // With the row's miner left out, only the helper miner at address(0) remains to be
        // flashed.
        if (!listed) {
            QCOMPARE(plan.flashedCount(), 1);
            return;
        }
        const UpdatePlan::Entry &entry = plan.entries().back();
        QCOMPARE(entry.address, address(1).toString());
        QCOMPARE(entry.reason, blocker);
        // The target is kept even for a blocked entry: PreviousNotOffered still names 1.9. It is
        // empty only where the version before was never known.
        QCOMPARE(entry.to, previous);
        QCOMPARE(entry.miner != nullptr, !runs.isEmpty());
        QCOMPARE(entry.reasonText(plan.choices().channel).isEmpty(), blocker == Blocker::None);
        // The helper miner always counts, so a blocker on the other one brings the number from 2
        // down to 1.
        QCOMPARE(plan.flashedCount(), blocker == Blocker::None ? 2 : 1);

        QCOMPARE(plan.choices().undoesRollout, QStringLiteral("R1"));
        QCOMPARE(plan.choices().channel, Channel);
        QVERIFY(!plan.choices().reinstall);
        // No single version can stand for the whole plan: the helper miner goes back to 1.8 while
        // the other may go to 1.9. Each entry carries its own target in "to".
        QVERIFY(plan.choices().version.isEmpty());
        // What a run depends on: an entry marked for flashing has both a miner to send to and a
        // version to send.
        for (const UpdatePlan::Entry &flashed : plan.entries())
            QVERIFY(!flashed.isFlashed() || (flashed.miner && !flashed.to.isEmpty()));
    }

    // The fleet is not empty, so the empty plan comes from the missing attempts and not from a
    // lack of miners.
    void anUnknownRolloutPlansNothing() {
        addMiner(0, FullModel, Newest);
        scan(1);
        const RollbackPlan plan = RollbackPlan::of(QStringLiteral("R404"), {}, fleet());
        QVERIFY(!plan.isKnown());
        QVERIFY(plan.entries().empty());
        QCOMPARE(plan.plan(options(1)).flashedCount(), 0);
    }

    // A rollout to the newest version, then its roll-back, recorded in a history of its own: every miner
    // receives exactly one more image, the one its previous version was released as, and comes back
    // reporting that version; the miner whose catalogue lacks it is left alone.
    void aRollbackGivesEachMinerItsPreviousImage() {
        // Miners 0 to 3 are FullModel on 1.9, miner 4 is FullModel on 1.8, and miner 5 is
        // ShortModel on 1.9, whose catalogue cannot give 1.9 back.
        constexpr int Farm = 6;
        for (int i = 0; i < Farm - 2; ++i)
            addMiner(i, FullModel, Older);
        addMiner(Farm - 2, FullModel, Oldest);
        addMiner(Farm - 1, ShortModel, Older);
        scan(Farm);
        QTemporaryDir folder;
        // Declared after the folder, so the history is destroyed before the folder that holds its
        // database is removed.
        UpdateHistory history(folder.filePath(QStringLiteral("history.sqlite")));
        QVERIFY(history.isWritable());
        // Connected before the first start(), so that the attempts of both runs are recorded; the
        // second plan is made from what the first run left here.
        connect(&operations(), &FleetOperations::attemptEnded, &history, &UpdateHistory::record);

        StagedRollout &rollout = operations().rollout();
        QCOMPARE(runTask(rollout.start(UpdatePlan::of(fleet(), options(2)), factoryPassword)),
                 StagedRollout::State::Completed);
        // Copied now, because the same StagedRollout object runs the roll-back later and then has
        // another id.
        const QString undone = rollout.id();
        for (int i = 0; i < Farm; ++i)
            QCOMPARE(m_farm->imagesReceived(address(i)), QList<QByteArray>{m_imageOf.value(Newest)});

        const UpdatePlan plan = RollbackPlan::fromHistory(history, undone, fleet()).plan(options(1));
        QCOMPARE(plan.entries().size(), size_t(Farm));
        // Miner 5 stays in the plan as an entry with a blocker, hence 6 entries and 5 to flash.
        QCOMPARE(plan.flashedCount(), Farm - 1);
        QCOMPARE(plan.entries().back().reason, Blocker::PreviousNotOffered);

        // The spy has to exist before start(), or the first wave would pass unseen.
        QSignalSpy waves(&rollout, &StagedRollout::waveStarted);
        const StagedRollout::State state = runTask(rollout.start(plan, factoryPassword));
        QCOMPARE(state, StagedRollout::State::Completed);
        QCOMPARE(waves.first().at(2).toInt(), 1); // the canary first
        QVERIFY(rollout.id() != undone);
        for (int i = 0; i < Farm - 1; ++i) {
            const QString previous = i == Farm - 2 ? Oldest : Older;
            // Comparing whole lists checks the order as well as the number: 2.0 first, then the
            // previous version, and no third image.
            QCOMPARE(m_farm->imagesReceived(address(i)),
                     (QList<QByteArray>{m_imageOf.value(Newest), m_imageOf.value(previous)}));
            QCOMPARE(m_farm->miner(address(i)).info.value(QStringLiteral("fw_version")).toString(), previous);
        }
        QCOMPARE(m_farm->imagesReceived(address(Farm - 1)), QList<QByteArray>{m_imageOf.value(Newest)});

        UpdateHistory::Filter filter;
        filter.rolloutId = rollout.id();
        // One row for every miner of the plan: the one it could not roll back says why.
        const QList<UpdateHistory::Row> rows = history.query(filter);
        QCOMPARE(rows.size(), Farm);
        for (const UpdateHistory::Row &row : rows) {
            QCOMPARE(row.attempt.undoesRolloutId, undone);
            QCOMPARE(row.attempt.fromVersion, Newest);
            const bool offered = row.attempt.address != address(Farm - 1).toString();
            // The sixth miner gets a row although nothing was sent to it; its outcome is NoUpdate.
            QCOMPARE(row.attempt.outcome.kind, offered ? Kind::Succeeded : Kind::NoUpdate);
        }
        // Rolled back, the plan has nothing left to do: no miner is flashed twice.
        const RollbackPlan again = RollbackPlan::fromHistory(history, undone, fleet());
        QCOMPARE(again.plan(options(1)).flashedCount(), 0);
    }

    // A device that takes its previous image and comes back still reporting the newer version is never
    // called rolled back, and the canary's failure halts the roll-back before any other miner.
    void aMinerNotBackWithItsPreviousVersionHaltsTheRollback() {
        constexpr int Farm = 4;
        for (int i = 0; i < Farm; ++i)
            addMiner(i, FullModel, Older);
        scan(Farm);
        // Filled in the order the attempts end, not newest first as in attemptsOf(); with one
        // attempt per miner the order makes no difference.
        QList<UpdateAttempt> recorded;
        connect(&operations(), &FleetOperations::attemptEnded, this,
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&recorded](const UpdateAttempt &attempt) { recorded << attempt; });
        StagedRollout &rollout = operations().rollout();
        QCOMPARE(runTask(rollout.start(UpdatePlan::of(fleet(), options(2)), factoryPassword)),
                 StagedRollout::State::Completed);
        UpdateChoices choices = options(1);
        // The canary will never report 1.9, so this wait runs to its end before the attempt is
        // given up as NotConfirmed.
        choices.confirmWait = 300ms;
        const UpdatePlan plan = RollbackPlan::of(rollout.id(), recorded, fleet()).plan(choices);
        QCOMPARE(plan.flashedCount(), Farm);

        // From here on a miner that takes the 1.9 image comes back saying 2.0. It has to follow
        // the first rollout and precede the second, which is the one that sends that image.
        m_farm->setImageVersion(m_imageOf.value(Older), Newest);
        QCOMPARE(runTask(rollout.start(plan, factoryPassword)), StagedRollout::State::Halted);
        QCOMPARE(rollout.halt().reason, RolloutHalt::Reason::CanaryFailed);
        QCOMPARE(rollout.entries().front().outcome.kind, Kind::NotConfirmed);
        // Four uploads from the first rollout and one to the canary make 5; a sixth would mean
        // that the halt came too late.
        QCOMPARE(m_farm->requestsTo(UploadPath).size(), Farm + 1);
        // The halted rollout is ended here, before cleanup() drops the manager.
        rollout.stop();
    }
};

QTEST_GUILESS_MAIN(TestRollback)
#include "test_rollback.moc"
