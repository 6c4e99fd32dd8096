#include "core/fleet/fleet_operations.h"

#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_row.h"
#include "core/nettools/neighbour_table.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSysInfo>
#include <QTimer>

// Waits for the first refreshes of a scan's miners, or the sighting wait, then tells the scan once.
class FleetOperations::SightingWatch final : public QObject {
public:
    SightingWatch(FleetOperations &owner, const std::vector<MinerPtr> &miners, std::chrono::milliseconds wait)
        : QObject(&owner), m_owner(owner) {
        QSet<const Miner *> watched;
        for (const MinerPtr &miner : miners) {
            if (miner->isFirstRefreshDone() || watched.contains(miner.get()))
                continue;
            watched.insert(miner.get());
            ++m_waiting;
            connect(miner.get(), &Miner::firstRefreshDone, this, [this] {
                if (--m_waiting == 0)
                    tell();
            });
        }
        connect(&m_timer, &QTimer::timeout, this, &SightingWatch::tell);
        m_timer.setSingleShot(true);
        m_timer.start(wait);
        if (m_waiting == 0)
            QTimer::singleShot(0, this, &SightingWatch::tell);
    }

private:
    void tell() {
        if (m_told)
            return;
        m_told = true;
        m_timer.stop();
        emit m_owner.scanSeen(m_owner.lastSighting());
        deleteLater();
    }

    FleetOperations &m_owner;
    QTimer m_timer;
    int m_waiting = 0;
    bool m_told = false;
};

namespace {

// How long an image waits for the history to say that its transfer begins. Past it the image is sent
// all the same: the file is held by another process for far longer than it ever should be, and the
// mark follows as soon as it lets go.
constexpr std::chrono::seconds TransferMarkBound{30};

QCoro::Task<> markTransfer(QPointer<UpdateHistory> history, QString rolloutId, int position) {
    if (history)
        co_await history->markTransfer(std::move(rolloutId), position, TransferMarkBound);
}

// How a miner's part ends when its transfer is all there is to know: an accepted image still waits
// for the device's return before it counts as succeeded.
MinerUpdateOutcome outcomeOf(const MinerTransfer &transfer) {
    using Kind = MinerUpdateOutcome::Kind;
    MinerUpdateOutcome outcome;
    switch (transfer.result) {
    case MinerTransfer::Result::Accepted:
        outcome.kind = Kind::Succeeded;
        break;
    case MinerTransfer::Result::Failed:
        outcome.kind = Kind::Failed;
        break;
    case MinerTransfer::Result::Cancelled:
        outcome.kind = Kind::Cancelled;
        break;
    case MinerTransfer::Result::NoOffer:
        outcome.kind = Kind::NoUpdate;
        break;
    case MinerTransfer::Result::Unreadable:
        outcome.kind = Kind::Unreadable;
        break;
    }
    outcome.stage = transfer.stage;
    outcome.version = transfer.version;
    outcome.failureText = transfer.failureText;
    outcome.failureKind = transfer.failureKind;
    return outcome;
}

} // namespace

bool BulkUpdateResult::allSucceeded() const {
    return started && std::all_of(entries.cbegin(), entries.cend(), [](const Entry &entry) {
               return entry.outcome.verdict() == MinerUpdateOutcome::Verdict::Succeeded ||
                      entry.outcome.kind == MinerUpdateOutcome::Kind::AlreadyCurrent;
           });
}

qsizetype BulkUpdateResult::count(MinerUpdateOutcome::Kind kind) const {
    return std::count_if(entries.cbegin(), entries.cend(),
                         [kind](const Entry &entry) { return entry.outcome.kind == kind; });
}

QString FleetOperations::updateEndedMessage(bool allSucceeded) {
    return QStringLiteral("Bulk Update ended ") + (allSucceeded ? QStringLiteral("without") : QStringLiteral("with")) +
           QStringLiteral(" errors.");
}

FleetOperations &FleetOperations::of(MinerManager &manager) {
    if (auto *existing = manager.findChild<FleetOperations *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new FleetOperations(manager);
}

FleetOperations::FleetOperations(MinerManager &fleet)
    : QObject(&fleet), m_fleet(fleet), m_rollout(new StagedRollout(*this)), m_neighbours(NeighbourTable::system()) {}

void FleetOperations::setNeighbourTable(std::shared_ptr<NeighbourTable> table) {
    m_neighbours = std::move(table);
}

void FleetOperations::readHardwareAddresses(const std::vector<MinerPtr> &miners) {
    if (!m_neighbours || miners.empty())
        return;
    // Read once for the whole scan: the kernel's table is small beside a farm's scan.
    const QHash<quint32, QString> table = m_neighbours->ipv4();
    for (const MinerPtr &miner : miners) {
        bool ipv4 = false;
        const quint32 address = QHostAddress(miner->name()).toIPv4Address(&ipv4);
        // A miner the table does not know now keeps what an earlier scan read: the entry may have aged out.
        if (const auto it = table.constFind(address); ipv4 && it != table.cend())
            miner->setHardwareAddress(*it);
    }
}

void FleetOperations::noteInventoryChanges(const InventoryChanges &changes) {
    m_inventoryChanges = changes;
    emit inventoryChangesNoted();
}

void FleetOperations::forgetMissing(const QStringList &identities) {
    if (m_inventoryChanges) {
        std::erase_if(m_inventoryChanges->entries, [&identities](const InventoryEntry &entry) {
            return entry.change == InventoryChange::Missing && identities.contains(entry.identity);
        });
        emit inventoryChangesNoted();
    }
    emit forgetRequested(identities);
}

void FleetOperations::requestLabels(const QStringList &identities, const LabelChange &change) {
    if (!identities.isEmpty() && !change.isEmpty())
        emit labelsRequested(identities, change);
}

void FleetOperations::noteLabels(QHash<QString, MinerLabels> labels) {
    m_labels = std::move(labels);
    emit labelsNoted();
}

MinerLabels FleetOperations::labelsOf(const Miner &miner) const {
    if (const auto it = m_labels.constFind(miner.inventoryIdentity()); it != m_labels.cend())
        return *it;
    return m_labels.value(miner.name());
}

InventoryScan FleetOperations::lastSighting() const {
    InventoryScan scan;
    scan.endedAt = m_lastScanEnd;
    scan.range = m_lastRange;
    scan.seen.reserve(m_lastFound.size());
    for (const MinerPtr &miner : m_lastFound) {
        const MinerRow row = MinerRow::of(*miner, QString());
        scan.seen.push_back({row.identity(), row.mac, row.address, row.hostName, row.model, row.platform,
                             row.fwVersion.value_or(QString())});
    }
    return scan;
}

FleetOperations::~FleetOperations() = default;

void FleetOperations::useProcessLock(QString path) {
    m_processLock = std::make_unique<ProcessLock>(std::move(path));
}

std::optional<QString> FleetOperations::otherHolder() {
    if (!m_processLock)
        return std::nullopt;
    return m_processLock->otherHolder();
}

void FleetOperations::keepRolloutsIn(UpdateHistory *history) {
    m_keeper = history;
}

UpdateHistory *FleetOperations::rolloutKeeper() const {
    return m_keeper.data();
}

bool FleetOperations::isInterrupted(const RolloutRecord &rollout) {
    if (rollout.isEnded())
        return false;
    if (m_rollout->isActive() && m_rollout->id() == rollout.id)
        return false;
    // A rollout whose process still holds the fleet runs on there.
    if (m_processLock) {
        const std::optional<ProcessLock::Holder> holder = m_processLock->otherHolderProcess();
        if (holder && holder->pid == rollout.pid && holder->host == rollout.host)
            return false;
    }
    return true;
}

void FleetOperations::noteRollouts(const std::vector<RolloutRecord> &rollouts) {
    m_interrupted.clear();
    for (const RolloutRecord &rollout : rollouts) {
        if (isInterrupted(rollout))
            m_interrupted.push_back(rollout);
    }
    emit interruptedNoted();
}

void FleetOperations::forgetInterrupted(const QString &id) {
    if (std::erase_if(m_interrupted, [&id](const RolloutRecord &rollout) { return rollout.id == id; }) > 0)
        emit interruptedNoted();
}

const RolloutRecord *FleetOperations::interruptedRolloutOf(const QString &identity) const {
    for (const RolloutRecord &rollout : m_interrupted) {
        for (const RolloutRecord::Entry &entry : rollout.entries) {
            if (entry.progress != RolloutRecord::Progress::Ended && entry.identity == identity)
                return &rollout;
        }
    }
    return nullptr;
}

bool FleetOperations::canUpdate() const {
    return m_activity == Activity::Idle && !m_rollout->isActive();
}

void FleetOperations::setActivity(Activity activity) {
    m_activity = activity;
    emit activityChanged();
}

QCoro::Task<ScanResult> FleetOperations::scan(std::shared_ptr<const MinerScanRange> range) {
    ScanResult result;
    if (m_activity != Activity::Idle) {
        result.succeeded = false;
        result.refusal = Refusal::Busy;
        result.failureText = m_activity == Activity::Scanning ? QStringLiteral("a scan is already running")
                                                              : QStringLiteral("an update is running");
        co_return result;
    }
    const QPointer<FleetOperations> self(this);
    EventLog &log = EventLog::instance();
    setActivity(Activity::Scanning);
    log.info(ScanStartedMessage);
    try {
        co_await m_fleet.findMiners(range);
        if (self) {
            m_lastFound = m_fleet.lastFound();
            readHardwareAddresses(m_lastFound);
            m_lastRange = std::move(range);
            m_lastScanEnd = QDateTime::currentDateTimeUtc();
            // A scan that ended before the last one was told replaces it: the inventory gets the newer.
            delete m_watch.data();
            m_watch = new SightingWatch(*this, m_lastFound, m_sightingWait);
        }
        log.info(ScanEndedMessage);
    } catch (...) {
        result = {false, errorText(std::current_exception()), errorKind(std::current_exception()), Refusal::None};
        log.error(ScanFailedPrefix + result.failureText);
    }
    if (self)
        setActivity(Activity::Idle);
    co_return result;
}

FleetLease::FleetLease(FleetOperations &operations) : m_operations(&operations) {}

FleetLease::~FleetLease() {
    if (m_operations)
        m_operations->endUpdate();
}

FleetOperations::Leased FleetOperations::beginUpdate(const UpdatePlan &plan, const QString &resuming) {
    Leased leased;
    BulkUpdateResult &refused = leased.refused;
    const std::vector<MinerPtr> miners = plan.miners();
    if (!canUpdate()) {
        refused.refusal = Refusal::Busy;
        refused.failureText = UpdateAlreadyRunningMessage;
    }
    // A miner of an interrupted rollout may have received its image already: flashing it again from
    // another plan would hide what happened to it.
    for (const UpdatePlan::Entry &entry : plan.entries()) {
        if (refused.refusal != Refusal::None)
            break;
        const RolloutRecord *rollout = entry.isFlashed() ? interruptedRolloutOf(entry.identity) : nullptr;
        if (rollout && rollout->id != resuming) {
            refused.refusal = Refusal::Interrupted;
            refused.failureText = InterruptedText.arg(entry.address, rollout->id);
        }
    }
    if (refused.refusal == Refusal::None && m_processLock) {
        if (auto holder = m_processLock->tryAcquire()) {
            refused.refusal = Refusal::OtherProcess;
            refused.failureText = *holder;
        }
    }
    if (refused.refusal != Refusal::None) {
        EventLog::instance().info(refused.failureText);
        for (const MinerPtr &miner : miners)
            refused.entries.push_back(
                {miner, MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NotStarted, refused.failureText)});
        return leased;
    }
    m_stopRequested = false;
    m_cancelRequested = false;
    setActivity(Activity::Updating);
    leased.lease.reset(new FleetLease(*this));
    return leased;
}

void FleetOperations::endUpdate() {
    if (m_processLock)
        m_processLock->release();
    m_stopRequested = false;
    m_cancelRequested = false;
    // A rollout stopped while halted may end during a scan, which goes on.
    if (m_activity == Activity::Updating)
        setActivity(Activity::Idle);
    else
        emit activityChanged();
}

QCoro::Task<FleetOperations::PasswordRead> FleetOperations::readPassword(PasswordSource password,
                                                                         std::vector<MinerPtr> miners) {
    PasswordRead read;
    try {
        read.passwords = co_await password();
    } catch (...) {
        // Never fall back to another password: the miners would answer "wrong password" and hide
        // the real cause.
        read.refused.refusal = Refusal::PasswordUnreadable;
        read.refused.failureText = errorText(std::current_exception());
        read.refused.failureKind = errorKind(std::current_exception());
        EventLog::instance().error(PasswordFailedPrefix + read.refused.failureText);
        for (const MinerPtr &miner : miners)
            read.refused.entries.push_back(
                {miner, MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NotStarted, read.refused.failureText,
                                               read.refused.failureKind)});
    }
    co_return read;
}

QCoro::Task<BulkUpdateResult> FleetOperations::update(UpdatePlan plan, PasswordSource password) {
    Leased leased = beginUpdate(plan);
    if (!leased.lease)
        co_return std::move(leased.refused);
    co_return co_await update(std::move(leased.lease), std::move(plan), std::move(password));
}

QCoro::Task<BulkUpdateResult> FleetOperations::update(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                      PasswordSource password) {
    const QPointer<FleetOperations> self(this);
    EventLog &log = EventLog::instance();
    log.info(UpdateStartedMessage);
    const std::vector<MinerPtr> miners = plan.miners();
    PasswordRead read = co_await readPassword(std::move(password), miners);
    if (!self)
        co_return std::move(read.refused);
    BulkUpdateResult result;
    if (!read.passwords) {
        result = std::move(read.refused);
    } else {
        result.started = true;
        std::vector<BulkUpdateResult::Entry> unflashed = settleUnflashed(*lease, plan, QString());
        std::vector<BulkUpdateResult::Entry> flashed;
        if (!plan.waves().empty()) {
            const std::vector<UpdatePlan::Entry> &wave = plan.waves().front();
            flashed = co_await updateWave(*lease, wave, *read.passwords, plan.choices(), QString());
            if (!self)
                co_return result;
        }
        // In the plan's order: both lists are in it already, one entry per miner found.
        auto nextFlashed = flashed.begin();
        auto nextUnflashed = unflashed.begin();
        result.entries.reserve(flashed.size() + unflashed.size());
        for (const UpdatePlan::Entry &entry : plan.entries()) {
            if (entry.miner)
                result.entries.push_back(std::move(entry.isFlashed() ? *nextFlashed++ : *nextUnflashed++));
        }
    }
    lease.reset();
    log.info(updateEndedMessage(result.allSucceeded()));
    co_return result;
}

UpdateAttempt FleetOperations::attemptOf(const UpdatePlan::Entry &entry, const UpdateChoices &choices,
                                         const QString &rolloutId, MinerUpdateOutcome outcome) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::currentDateTimeUtc();
    attempt.endedAt = attempt.startedAt;
    // Where the miner is now, when it was found.
    attempt.address = entry.miner ? entry.miner->name() : entry.address;
    attempt.identity = entry.identity;
    attempt.mac = entry.mac;
    attempt.hostName = entry.hostName;
    attempt.model = entry.model;
    attempt.fromVersion = entry.from;
    attempt.toVersion = outcome.version;
    attempt.channel = choices.channel;
    attempt.rolloutId = rolloutId;
    attempt.undoesRolloutId = choices.undoesRollout;
    attempt.rolloutPosition = rolloutId.isEmpty() ? -1 : entry.position;
    attempt.outcome = std::move(outcome);
    return attempt;
}

std::vector<BulkUpdateResult::Entry> FleetOperations::settleUnflashed(const FleetLease &, const UpdatePlan &plan,
                                                                      const QString &rolloutId) {
    std::vector<BulkUpdateResult::Entry> settled;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const UpdatePlan::Entry &entry : plan.entries()) {
        if (entry.isFlashed())
            continue;
        MinerUpdateOutcome outcome = entry.outcome;
        if (outcome.kind == MinerUpdateOutcome::Kind::NotStarted && outcome.failureText.isEmpty())
            outcome.failureText = entry.reasonText(plan.choices().channel);
        if (entry.miner) {
            if (outcome.kind == MinerUpdateOutcome::Kind::AlreadyCurrent)
                EventLog::instance().info(SkippedMessage.arg(entry.miner->name(), outcome.version));
            entry.miner->settleUpdate(outcome);
            settled.push_back({entry.miner, outcome});
        }
        UpdateAttempt attempt = attemptOf(entry, plan.choices(), rolloutId, outcome);
        attempt.startedAt = now;
        attempt.endedAt = now;
        emit attemptEnded(attempt);
    }
    return settled;
}

QCoro::Task<std::vector<BulkUpdateResult::Entry>>
FleetOperations::updateWave(const FleetLease &, std::vector<UpdatePlan::Entry> wave, MinerPasswords passwords,
                            UpdateChoices choices, QString rolloutId) {
    // A limit of 0 would admit nobody and the update would wait for ever.
    m_slots.setLimit(std::max(1, choices.limit));
    std::vector<QCoro::Task<MinerUpdateOutcome>> tasks;
    tasks.reserve(wave.size());
    for (const UpdatePlan::Entry &entry : wave)
        tasks.push_back(updateOne(entry, passwords, choices, rolloutId, m_generation));
    // Only frame-local values from here: the owner may be gone when the tasks end.
    std::vector<BulkUpdateResult::Entry> entries;
    entries.reserve(wave.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        // Awaited in a statement of its own: GCC 12 mishandles the temporaries of an aggregate
        // initialiser that holds a co_await (a shared pointer released twice).
        MinerUpdateOutcome outcome = co_await tasks[i];
        entries.push_back({wave[i].miner, std::move(outcome)});
    }
    co_return entries;
}

void FleetOperations::stop() {
    if (m_rollout->state() == StagedRollout::State::Halted) {
        m_rollout->stop();
        return;
    }
    if (m_activity != Activity::Updating)
        return;
    if (m_stopRequested) {
        cancelNow();
        return;
    }
    m_stopRequested = true;
    ++m_generation;
    EventLog::instance().info(StopMessage);
    m_rollout->requestStop();
    emit activityChanged();
}

void FleetOperations::cancelNow() {
    if (m_activity != Activity::Updating || m_cancelRequested)
        return;
    if (!m_stopRequested) {
        m_stopRequested = true;
        ++m_generation;
        m_rollout->requestStop();
    }
    m_cancelRequested = true;
    EventLog::instance().info(CancelMessage);
    // A copy: a cancelled miner leaves the list while this runs.
    const std::vector<MinerPtr> running = m_running;
    for (const MinerPtr &miner : running)
        miner->cancelUpdate();
    emit activityChanged();
}

QCoro::Task<MinerUpdateOutcome> FleetOperations::updateOne(UpdatePlan::Entry entry, MinerPasswords passwords,
                                                           UpdateChoices choices, QString rolloutId,
                                                           quint64 generation) {
    const MinerPtr miner = entry.miner;
    // The owner may go while this waits (the application closing): from then on nothing here
    // touches it, and a miner whose update has not begun is not started.
    const QPointer<FleetOperations> self(this);
    // Each task starts on a later turn of the event loop, in the order asked.
    co_await delay(std::chrono::milliseconds(0));
    if (!self || generation != m_generation)
        co_return MinerUpdateOutcome{};
    try {
        co_await m_slots.acquire();
    } catch (const Failure &) {
        co_return MinerUpdateOutcome{};
    }
    if (!self)
        co_return MinerUpdateOutcome{};
    co_await miner->acquire();
    // Waiting for the slot and the miner can span a stop.
    if (!self || generation != m_generation) {
        miner->release();
        if (self)
            m_slots.release();
        co_return MinerUpdateOutcome{};
    }

    const MinerRow before = MinerRow::of(*miner, choices.channel);
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::currentDateTimeUtc();
    attempt.address = before.address;
    attempt.identity = before.identity();
    attempt.mac = before.mac;
    attempt.hostName = before.hostName;
    attempt.model = before.model;
    attempt.fromVersion = before.fwVersion.value_or(QString());
    attempt.channel = choices.channel;
    attempt.rolloutId = rolloutId;
    attempt.undoesRolloutId = choices.undoesRollout;
    attempt.rolloutPosition = rolloutId.isEmpty() ? -1 : entry.position;
    // The version the plan showed, as the catalogue spells it.
    const QString &version = entry.to;

    MinerUpdateOutcome outcome;
    // Looked at again as it starts: a miner that came back with this version since the plan was made
    // (another process, a wave's comeback) is not flashed a second time.
    if (entry.action != UpdatePlan::Action::Reinstall && miner->runsOfferIn(choices.channel, version)) {
        outcome.kind = MinerUpdateOutcome::Kind::AlreadyCurrent;
        outcome.version = miner->offerIn(choices.channel, version)->version();
        EventLog::instance().info(SkippedMessage.arg(miner->name(), outcome.version));
        miner->settleUpdate(outcome);
        m_slots.release();
    } else {
        m_running.push_back(miner);
        miner->setComebackLimit(choices.confirmWait);
        // A kept rollout says that the image may reach the device before its first byte is sent.
        const QPointer<UpdateHistory> keeper = rolloutId.isEmpty() ? nullptr : m_keeper;
        if (keeper)
            miner->setTransferGate(
                [keeper, rolloutId, position = entry.position] { return markTransfer(keeper, rolloutId, position); });
        miner->openUpdate();
        const MinerTransfer transfer = co_await miner->update(passwords, choices.channel, version);
        miner->setTransferGate({});
        // The slot is for transfers: the next miner starts while this one restarts.
        if (self)
            m_slots.release();
        outcome = outcomeOf(transfer);
        if (transfer.isAccepted() && keeper)
            keeper->submitWaiting(rolloutId, entry.position);
        if (transfer.isAccepted()) {
            // Taking the image is not the end: the miner must come back running it.
            const bool back = co_await miner->waitForComeback(choices.confirmWait);
            if (!back) {
                outcome.kind = MinerUpdateOutcome::Kind::NotConfirmed;
                outcome.failureKind = Failure::Kind::TimeOut;
                outcome.failureText = miner->isUpdateCancelled()
                                          ? CancelledWaitText.arg(miner->uri().toString(), outcome.version)
                                          : MinerKorvelOS::NotBackPrefix.arg(miner->uri().toString(), outcome.version)
                                                .arg(double(choices.confirmWait.count()) / 1000.0);
            }
        }
        miner->settleUpdate(outcome);
        if (self)
            std::erase(m_running, miner);
    }
    attempt.endedAt = QDateTime::currentDateTimeUtc();
    attempt.toVersion = outcome.version;
    attempt.outcome = outcome;
    miner->release();
    if (self)
        emit attemptEnded(attempt);
    co_return outcome;
}
