/*
 * Exercises a fleet of miners end to end without any network: scans, fleet order, selection, bulk
 * updates, periodic refreshes and destruction while work is pending. A scan calls the probe given
 * to the manager, which here waits a few milliseconds on the Qt event loop and answers with a fake
 * miner or a null pointer. Tests then drive the manager or its fleet operations and read the
 * results from signal counts, counters on the fakes and messages in the event log. The log and the
 * fakes' running counters are shared by the whole process, so they are reset before each test.
 * Tasks advance while the event loop turns, so what a test does between two turns decides what the
 * tasks get to see.
 */
#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "fake_miner.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using MinerPtr = MinerManager::MinerPtr;

namespace {
// A probe that finds a fake miner at the given hosts after the given delays, nothing elsewhere.
struct FakeNetwork {
    // Doubles as the list of hosts that have a miner: a key means a miner answers there, and its
    // value is the wait in milliseconds.
    QHash<QString, int> answerDelayMs;
    int probed = 0;

    MinerManager::Probe probe() {
        // The lambda is not a coroutine itself; it hands the pointer and the host to a static one
        // as parameters. Those are copied into the coroutine frame, so a running probe does not
        // depend on the lambda object. It does depend on this network, which must outlive the
        // probes it started.
        return [this](const QString &host) -> QCoro::Task<MinerPtr> { return find(this, host); };
    }
    static QCoro::Task<MinerPtr> find(FakeNetwork *network, QString host) {
        // Counted before the wait, so the number covers probes begun, whether or not they find a
        // miner.
        ++network->probed;
        // A host without a miner still takes 1 ms, so empty addresses also suspend and occupy a
        // place among the probes in flight.
        const int wait = network->answerDelayMs.value(host, 1);
        co_await delay(std::chrono::milliseconds(wait));
        if (!network->answerDelayMs.contains(host))
            co_return MinerPtr();
        co_return MinerPtr(FakeMiner::at(host));
    }
};

// Passed to the bulk update as its source of passwords; a test later checks that this same text
// reached the miners.
QCoro::Task<MinerPasswords> knownPassword() {
    co_return MinerPasswords(QStringLiteral("pw"));
}

// The selection updated all at once through the fleet's operations; true when every miner succeeded.
QCoro::Task<bool> updateSelection(MinerManager *manager, QString channel, int limit) {
    // Manager and selection are read only before the coroutine first suspends. Afterwards it needs
    // nothing but the result, which lets tests change the selection or destroy the manager while
    // the update is under way.
    FleetOperations &operations = FleetOperations::of(*manager);
    // Miners the catalogue offers nothing would not be flashed.
    for (const MinerManager::MinerPtr &miner : manager->selection()) {
        // The cast below holds because the probes in these tests create no other kind of miner.
        if (!miner->offerIn(channel))
            static_cast<FakeMiner *>(miner.get())->offer(channel);
    }
    const BulkUpdateResult result = co_await operations.update(
        UpdatePlan::of(manager->selection(), {.channel = channel, .limit = limit}), &knownPassword);
    co_return result.allSucceeded();
}

std::shared_ptr<const MinerScanRange> range(const char *first, const char *last) {
    return MinerScanRange::fromInterval(QHostAddress(QString::fromLatin1(first)),
                                        QHostAddress(QString::fromLatin1(last)));
}

// Names in the manager's iteration order, which makes fleet order comparable with a plain list.
QStringList names(const MinerManager &manager) {
    QStringList result;
    for (const MinerPtr &miner : manager)
        result << miner->name();
    return result;
}

// Compares the whole text exactly and searches everything logged since the last clear, so a count
// covers the current test.
int countMessages(const QString &message) {
    const auto &records = EventLog::instance().records();
    return int(
        std::count_if(records.cbegin(), records.cend(), [&](const EventRecord &r) { return r.message == message; }));
}

// Whole milliseconds, cut down from microseconds, in the order of the log. A difference between
// two entries can therefore be off by just under 1 ms.
QList<qint64> messageTimes(const QString &message) {
    QList<qint64> times;
    for (const EventRecord &record : EventLog::instance().records())
        if (record.message == message)
            times << record.timeUs / 1000;
    return times;
}
} // namespace

class TestMinerManager : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function. Without it, messages and the peak left by one
    // test would count in the next.
    void init() {
        EventLog::instance().clear();
        FakeMiner::running = 0;
        FakeMiner::peakRunning = 0;
    }

    void fleetOrderDoesNotDependOnAnswerOrder() {
        MinerManager manager;
        FakeNetwork network;
        // The answers arrive as .20, .9, .3, the reverse of the expected order.
        network.answerDelayMs = {{"127.0.1.20", 5}, {"127.0.1.3", 80}, {"127.0.1.9", 40}};
        manager.setProbe(network.probe());
        QSignalSpy changed(&manager, &MinerManager::changed);
        QSignalSpy inserted(&manager, &MinerManager::minerInserted);
        runTask(manager.findMiners(range("127.0.1.1", "127.0.1.30")));
        QCOMPARE(network.probed, 30);
        QCOMPARE(names(manager), (QStringList{"127.0.1.3", "127.0.1.9", "127.0.1.20"}));
        QCOMPARE(changed.count(), 3);
        // Positions at insertion time: .20 first at 0, .9 before it at 0, .3 before both at 0.
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(inserted.at(0).at(0).value<qsizetype>(), 0);
        QCOMPARE(manager.indexOf(*manager.at(2)), 2);
    }

    void rescanKeepsExistingMinerObjects() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.4", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.1", "127.0.1.5")));
        // Holding the shared pointer keeps the first object alive, so a replacement could not
        // reuse its address and pass the comparison below.
        const MinerPtr first = manager.at(0);
        QSignalSpy changed(&manager, &MinerManager::changed);
        QSignalSpy inserted(&manager, &MinerManager::minerInserted);
        runTask(manager.findMiners(range("127.0.1.1", "127.0.1.5")));
        QCOMPARE(manager.size(), 2);
        QCOMPARE(manager.at(0).get(), first.get());
        // Finding a known miner again still announces a change, one for each of the two, but no
        // insertion.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(inserted.count(), 0);
    }

    void scanProgressCountsAddressesAndMinersFound() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.3", 5}, {"127.0.1.7", 1}};
        manager.setProbe(network.probe());
        QSignalSpy progress(&manager, &MinerManager::scanProgressChanged);
        runTask(manager.findMiners(range("127.0.1.1", "127.0.1.10")));
        QCOMPARE(manager.scanProgress().total, quint64(10));
        QCOMPARE(manager.scanProgress().checked, quint64(10));
        QCOMPARE(manager.scanProgress().found, 2);
        // Ten addresses give eleven signals: one for each address and one more.
        QCOMPARE(progress.size(), 11);
        // A new scan starts counting afresh; miners found again count as found.
        runTask(manager.findMiners(range("127.0.1.3", "127.0.1.4")));
        QCOMPARE(manager.scanProgress().total, quint64(2));
        QCOMPARE(manager.scanProgress().checked, quint64(2));
        QCOMPARE(manager.scanProgress().found, 1);
    }

    void probesInFlightAreBoundedAndNoneIsLost() {
        MinerManager manager;
        // Set well below the number of addresses, so that most probes have to wait for a place.
        manager.setMaxProbesInFlight(100);
        FakeNetwork network;
        // 2,048 addresses, a miner on every 16th.
        for (int i = 0; i < 2048; i += 16)
            network.answerDelayMs.insert(QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256), 3);
        manager.setProbe(network.probe());
        // Eight blocks of 256 addresses make 2,048, and one in 16 gives 128 miners. For example, i
        // = 272 becomes 127.1.1.16.
        runTask(manager.findMiners(range("127.1.0.0", "127.1.7.255")));
        QCOMPARE(network.probed, 2048);
        QCOMPARE(manager.size(), 128);
        // Equality checks both directions: the bound is never exceeded, and the pool really fills
        // up to it.
        QCOMPARE(manager.peakProbesInFlight(), 100);
    }

    void defaultBoundStartsADefaultRangeAtOnce() {
        MinerManager manager;
        FakeNetwork network;
        manager.setProbe(network.probe());
        // From .2 to .254 are 253 addresses. A peak of 253 means that all probes were in flight
        // together, so the bound in force without a call to setMaxProbesInFlight did not hold any
        // back.
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.254")));
        QCOMPARE(network.probed, 253);
        QCOMPARE(manager.peakProbesInFlight(), 253);
    }

    void probePoolFollowsTheOpenFileLimit_data() {
        // The column types must match the values in the rows and the types fetched by the test,
        // hence the L suffix on the limits.
        QTest::addColumn<long>("limit");
        QTest::addColumn<int>("pool");
        QTest::newRow("no limit") << -1L << MinerManager::MaxProbesInFlight;
        QTest::newRow("generous") << 20000L << MinerManager::MaxProbesInFlight;
        QTest::newRow("a common default") << 1024L << 256;
        // A limit of 1024 gives a quarter, 256, but 100 gives 16 and not 25, so the pool is not
        // simply a quarter of the limit.
        QTest::newRow("tiny") << 100L << 16;
    }
    void probePoolFollowsTheOpenFileLimit() {
        QFETCH(long, limit);
        QFETCH(int, pool);
        QCOMPARE(MinerManager::probePoolFor(limit), pool);
    }

    void selection() {
        MinerManager manager;
        QVERIFY(manager.isSelectionEmpty());
        // With no miners at all the selection is empty and full at once; code that tests for one
        // must not take it to exclude the other.
        QVERIFY(manager.isSelectionFull());

        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.3", 1}, {"127.0.1.4", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.4")));
        QSignalSpy changed(&manager, &MinerManager::changed);

        const MinerPtr third = manager.at(2);
        manager.select(third);
        // Selecting twice keeps a single entry, yet the message is logged for both calls.
        manager.select(third);
        QCOMPARE(manager.selection().size(), size_t(1));
        QCOMPARE(countMessages("Added Miner to selection."), 2);
        // An equal object found by a later probe counts as the same miner.
        QVERIFY(manager.isSelected(*FakeMiner::at("127.0.1.4")));
        QVERIFY(!manager.isSelectionFull());

        manager.selectAll();
        QVERIFY(manager.isSelectionFull());
        // Selecting all keeps what was already selected in front and appends the rest in fleet
        // order, so .4 is followed by .2 and .3.
        QCOMPARE(manager.selection().front().get(), third.get());
        QCOMPARE(manager.selection().back()->name(), QStringLiteral("127.0.1.3"));
        QCOMPARE(countMessages("Added All Miners to selection."), 1);

        manager.deselect(manager.at(0));
        // A miner that is not in the selection changes nothing in it, but the call is still
        // logged: three selected less one leaves two, with two messages.
        manager.deselect(MinerPtr(FakeMiner::at("127.0.1.99")));
        QCOMPARE(manager.selection().size(), size_t(2));
        QVERIFY(!manager.isSelected(*manager.at(0)));
        QVERIFY(manager.isSelected(*manager.at(1)));
        QCOMPARE(countMessages("Removed Miner to selection."), 2);

        manager.deselectAll();
        manager.deselectAll();
        QVERIFY(manager.isSelectionEmpty());
        QCOMPARE(countMessages("Removed all Miners from selection."), 2);
        // One signal per call, including those without effect: two selects, one select all, two
        // deselects and two deselect alls make seven.
        QCOMPARE(changed.count(), 7);
    }

    void bulkUpdateBoundsParallelismAndReportsAFailure() {
        MinerManager manager;
        FakeNetwork network;
        for (int i = 2; i <= 6; ++i)
            network.answerDelayMs.insert(QStringLiteral("127.0.1.%1").arg(i), 1);
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.6")));
        manager.selectAll();
        // A borrowed pointer; the manager keeps the miner alive for the whole test.
        auto *failing = static_cast<FakeMiner *>(manager.at(1).get());
        failing->updateResult = false;

        const bool result = runTask(updateSelection(&manager, QStringLiteral("stable"), 2));
        QVERIFY(!result);
        // Read before the second update below, whose limit of 10 could raise the peak.
        QCOMPARE(FakeMiner::peakRunning, 2);
        for (const MinerPtr &miner : manager) {
            const auto *fake = static_cast<FakeMiner *>(miner.get());
            // A failure does not stop the others: all five miners, the failing one included, were
            // updated exactly once.
            QCOMPARE(fake->updates, 1);
            QCOMPARE(fake->lastPassword, QStringLiteral("pw"));
            QCOMPARE(fake->lastChannel, QStringLiteral("stable"));
        }
        // Slots are all given back even after a failed update, while the limit of the last bulk
        // update stays in place.
        QCOMPARE(FleetOperations::of(manager).transferSlots().count(), 0);
        QCOMPARE(FleetOperations::of(manager).transferSlots().limit(), 2);

        failing->updateResult = true;
        QVERIFY(runTask(updateSelection(&manager, QStringLiteral("latest"), 10)));
    }

    void bulkUpdateEdgeCases() {
        MinerManager manager;
        // Nothing is selected here, and an update of no miners counts as a success.
        QVERIFY(runTask(updateSelection(&manager, QStringLiteral("latest"), 2)));

        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.3", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.3")));
        manager.selectAll();
        // A limit below 1 would admit nobody; it counts as 1.
        QVERIFY(runTask(updateSelection(&manager, QStringLiteral("latest"), 0), 5s));
        // Two miners with a peak of 1 means they were updated one after the other.
        QCOMPARE(FakeMiner::peakRunning, 1);
        QCOMPARE(FleetOperations::of(manager).transferSlots().limit(), 1);
    }

    void bulkUpdateStartsTasksOnLaterTurns() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.2")));
        manager.selectAll();
        // The call returns with the set of miners already fixed but no update begun; updates need
        // a turn of the event loop, which first comes in runTask.
        auto task = updateSelection(&manager, QStringLiteral("latest"), 1);
        QCOMPARE(static_cast<FakeMiner *>(manager.at(0).get())->updates, 0);
        // Deselecting after the call does not change the set of tasks.
        manager.deselectAll();
        QVERIFY(runTask(std::move(task)));
        QCOMPARE(static_cast<FakeMiner *>(manager.at(0).get())->updates, 1);
    }

    void cancelPendingUpdatesLetsRunningUpdatesEnd() {
        MinerManager manager;
        FakeNetwork network;
        for (int i = 2; i <= 6; ++i)
            network.answerDelayMs.insert(QStringLiteral("127.0.1.%1").arg(i), 1);
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.6")));
        manager.selectAll();
        // Long enough that the first two updates are still running when the stop arrives, with
        // three miners waiting.
        for (const MinerPtr &miner : manager)
            static_cast<FakeMiner *>(miner.get())->updateDuration = 300ms;

        auto task = updateSelection(&manager, QStringLiteral("latest"), 2);
        QTRY_COMPARE(FakeMiner::running, 2);
        // A loaded machine may have let more updates start before the stop than the first two.
        const auto started = [&manager] {
            int count = 0;
            for (const MinerPtr &miner : manager)
                count += static_cast<FakeMiner *>(miner.get())->updates;
            return count;
        };
        // Taken directly before the stop, with no turn of the event loop in between, so no further
        // update can slip in uncounted.
        const int startedAtCancel = started();
        FleetOperations::of(manager).stop();
        QVERIFY(startedAtCancel >= 2);
        // Miners skipped by the stop make the whole result false, even though the updates that ran
        // ended normally.
        QVERIFY(!runTask(std::move(task), 5s));
        // The running updates ended normally; the waiting miners were never updated.
        int updated = started();
        QCOMPARE(updated, startedAtCancel);
        QCOMPARE(FakeMiner::running, 0);
        QCOMPARE(FleetOperations::of(manager).transferSlots().count(), 0);

        // A later bulk update is not affected, and every miner's lock was given back.
        for (const MinerPtr &miner : manager)
            static_cast<FakeMiner *>(miner.get())->updateDuration = 1ms;
        QVERIFY(runTask(updateSelection(&manager, QStringLiteral("latest"), 5), 5s));
        updated = started();
        // The stop applied to the earlier bulk update only: all five miners are updated now,
        // including those already done before it. If two had started then, the total is 7.
        QCOMPARE(updated, startedAtCancel + 5);
    }

    void cancelBeforeTasksStartUpdatesNothing() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.3", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.3")));
        manager.selectAll();
        auto task = updateSelection(&manager, QStringLiteral("latest"), 2);
        // Called before the event loop turns, so the tasks exist but none has begun; the peak of 0
        // below shows that none begins later either.
        FleetOperations::of(manager).stop();
        QVERIFY(!runTask(std::move(task), 5s));
        QCOMPARE(FakeMiner::peakRunning, 0);
        QCOMPARE(FleetOperations::of(manager).transferSlots().count(), 0);
    }

    void refreshTimerKeepsExpiryOnUnchangedInterval() {
        MinerManager manager;
        manager.setRefreshDelay(400ms);
        // Pending means the timer is armed and waiting; running, used in the tests below, means a
        // refresh is in progress.
        QVERIFY(manager.refreshTimer().isPending());
        QTest::qWait(200);
        // Re-armed, it would have more left after the call than before it; a loaded machine may even
        // have let it expire meanwhile, and the expiry that follows is kept all the same.
        const auto before = manager.refreshTimer().remaining();
        // About 200 ms are left at this point. Setting the same interval must keep that remainder,
        // since starting over would bring it back to 400 ms.
        manager.setRefreshDelay(400ms);
        QVERIFY(manager.refreshTimer().remaining() <= before);
        // The fleet is empty, and the periodic refresh still starts and logs its message.
        QTRY_VERIFY_WITH_TIMEOUT(countMessages("Started periodic network scan.") >= 1, 5000);
        manager.setRefreshDelay(0ms);
    }

    void refreshTimerRearmsAfterEachRefreshEnds() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.2")));
        auto *miner = static_cast<FakeMiner *>(manager.at(0).get());
        miner->refreshDuration = 150ms;

        manager.setRefreshDelay(200ms);
        // The first start comes after 200 ms and the others about 350 ms apart, so the third is
        // due near 900 ms, well inside the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(countMessages("Started periodic network scan."), 3, 3000);
        const QList<qint64> starts = messageTimes("Started periodic network scan.");
        // Interval plus the refresh's own duration between two starts, at least; a loaded machine
        // only adds to it.
        for (int i = 1; i < 3; ++i) {
            const qint64 gap = starts[i] - starts[i - 1];
            // The next interval begins when a refresh ends, so two starts are 200 + 150 = 350 ms
            // apart; 340 leaves a little room for rounding. Counting from the start of the refresh
            // would give gaps of about 200 ms.
            QVERIFY2(gap >= 340 && gap < 3000, qPrintable(QString::number(gap)));
        }
        QCOMPARE(miner->refreshes, 3);

        // Zero while a refresh runs: that refresh arms no successor.
        QTRY_VERIFY_WITH_TIMEOUT(manager.refreshTimer().isRunning(), 5000);
        manager.setRefreshDelay(0ms);
        const int atStop = miner->refreshes;
        QTRY_VERIFY_WITH_TIMEOUT(!manager.refreshTimer().isRunning(), 5000);
        QVERIFY(!manager.refreshTimer().isPending());
        // Twice the old interval of 200 ms, so a refresh armed by mistake would have shown up in
        // the count.
        QTest::qWait(400);
        QCOMPARE(miner->refreshes, atStop);

        // Turned on again, it runs again.
        manager.setRefreshDelay(200ms);
        QTRY_VERIFY_WITH_TIMEOUT(miner->refreshes > atStop, 5000);

        // A new interval during a refresh leaves exactly one pending timer once it ended, and no overlap.
        QTRY_VERIFY_WITH_TIMEOUT(manager.refreshTimer().isRunning(), 5000);
        manager.setRefreshDelay(50ms);
        // While a refresh runs, a new interval is only noted; the timer is armed when that refresh
        // ends. Arming it here as well could let two refreshes overlap.
        QVERIFY(!manager.refreshTimer().isPending());
        QTRY_VERIFY_WITH_TIMEOUT(!manager.refreshTimer().isRunning(), 5000);
        QVERIFY(manager.refreshTimer().isPending());
        // The timer was armed with the new 50 ms, not the 200 ms in force when the refresh began.
        QVERIFY(manager.refreshTimer().remaining() <= 50ms);
        manager.setRefreshDelay(0ms);
        // Setting zero does not interrupt a refresh under way, so the test waits for it to end
        // before its objects go.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.refreshTimer().isRunning(), 5000);
    }

    // The manager can go while its tasks wait (a cleared fleet, the application closing): nothing it
    // started may touch it afterwards. ASan reports any use after free here.
    void destroyedDuringAPeriodicRefresh() {
        auto manager = std::make_unique<MinerManager>();
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.3", 1}};
        manager->setProbe(network.probe());
        runTask(manager->findMiners(range("127.0.1.2", "127.0.1.3")));
        // Watches the miner without keeping it alive, so it expires once the manager and the
        // refresh have both let go.
        std::weak_ptr<Miner> kept = manager->at(0);
        // Much longer than the 10 ms interval, so the manager is destroyed in the middle of this
        // refresh.
        static_cast<FakeMiner *>(manager->at(0).get())->refreshDuration = 200ms;
        manager->setRefreshDelay(10ms);
        QTRY_VERIFY(manager->refreshTimer().isRunning());
        manager.reset();
        // The refresh ends on its own and re-arms nothing; its miner lived to its end.
        QTRY_VERIFY_WITH_TIMEOUT(kept.expired(), 5000);
    }

    void destroyedWhileAnUpdateWaitsForASlot() {
        auto manager = std::make_unique<MinerManager>();
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}, {"127.0.1.3", 1}, {"127.0.1.4", 1}};
        manager->setProbe(network.probe());
        runTask(manager->findMiners(range("127.0.1.2", "127.0.1.4")));
        manager->selectAll();
        // Plain pointers for reading the counters at the end; the shared copies taken below keep
        // the miners valid once the manager is gone.
        std::vector<FakeMiner *> miners;
        for (const MinerPtr &miner : *manager) {
            static_cast<FakeMiner *>(miner.get())->updateDuration = 150ms;
            miners.push_back(static_cast<FakeMiner *>(miner.get()));
        }
        std::vector<std::shared_ptr<Miner>> alive(manager->begin(), manager->end());
        // Shared with the coroutine, so a failed check that returns early leaves nothing dangling.
        const auto ended = std::make_shared<bool>(false);
        // The lambda captures nothing and takes all it needs as parameters. The lambda object is
        // gone at the end of this statement, and captures would go with it, whereas parameters
        // live in the coroutine frame.
        auto bulk = [](MinerManager *manager, std::shared_ptr<bool> ended) -> QCoro::Task<> {
            co_await updateSelection(manager, QStringLiteral("latest"), 1);
            *ended = true;
        }(manager.get(), ended);
        // With a limit of 1, one update holds the slot and two miners wait for it when the manager
        // is destroyed.
        QTRY_COMPARE(FakeMiner::running, 1);
        manager.reset();
        // The bulk update must still finish after its manager is gone; a waiting task that was
        // never woken would leave this false until the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(*ended, 10000);
        // The update that had its slot ran to its end; the waiting ones never started.
        QCOMPARE(miners[0]->updates + miners[1]->updates + miners[2]->updates, 1);
    }

    void destroyedAfterAProbeThrew() {
        auto manager = std::make_unique<MinerManager>();
        // Eight addresses with four places: when .2 fails after 1 ms, other probes are still
        // inside their 100 ms wait.
        manager->setMaxProbesInFlight(4);
        manager->setProbe([](QString host) -> QCoro::Task<MinerPtr> {
            // The inner coroutine receives the host as its own parameter and captures nothing, so
            // it does not depend on either lambda. It throws after its wait, so the error arrives
            // while the scan is already suspended.
            return [](QString host) -> QCoro::Task<MinerPtr> {
                co_await delay(host.endsWith(QLatin1String(".2")) ? 1ms : 100ms);
                if (host.endsWith(QLatin1String(".2")))
                    throw Failure::withMessage(QStringLiteral("probe broke"));
                co_return MinerPtr(FakeMiner::at(host));
            }(std::move(host));
        });
        const auto failure = std::make_shared<QString>();
        const auto ended = std::make_shared<bool>(false);
        auto scan = [](MinerManager *manager, std::shared_ptr<QString> failure,
                       std::shared_ptr<bool> ended) -> QCoro::Task<> {
            try {
                // The error is caught inside this coroutine and stored in shared strings and
                // flags, which stay valid if a check fails and the test returns early.
                co_await manager->findMiners(range("127.0.1.2", "127.0.1.9"));
            } catch (const Failure &error) {
                *failure = error.text();
            }
            *ended = true;
        }(manager.get(), failure, ended);
        // The scan ends with the probe's error; probes still running add nothing, then the manager goes.
        QTRY_VERIFY(*ended);
        // The text of the failure carries a prefix in front of the message it was made with.
        QCOMPARE(*failure, QStringLiteral("Exception: probe broke"));
        QCOMPARE(manager->size(), 0);
        manager.reset();
        // Outlasts the 100 ms waits of the remaining probes, so they finish with the manager
        // already destroyed.
        QTest::qWait(250);
    }

    void waitForFirstRefreshes() {
        MinerManager manager;
        FakeNetwork network;
        network.answerDelayMs = {{"127.0.1.2", 1}};
        manager.setProbe(network.probe());
        runTask(manager.findMiners(range("127.0.1.2", "127.0.1.2")));
        // Being found by a scan does not count as a first refresh.
        QVERIFY(!manager.at(0)->isFirstRefreshDone());
        // The miner is the context object of the timer, so the callback is dropped if the miner
        // goes first. The 50 ms delay makes the wait below begin before the miner is marked done.
        QTimer::singleShot(50, manager.at(0).get(),
                           [miner = static_cast<FakeMiner *>(manager.at(0).get())] { miner->markDone(); });
        runTask(manager.waitForFirstRefreshes(), 2s);
        QVERIFY(manager.at(0)->isFirstRefreshDone());
    }
};

// The class with Q_OBJECT is declared in this source file rather than a header, so the generated
// moc code has to be included after it.
TAVRO_GUILESS_TEST_MAIN(TestMinerManager)
#include "test_miner_manager.moc"
