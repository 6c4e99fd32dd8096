/*
 * Runs an update over the fleet in waves: it holds the fleet's lease, reads the passwords, sends
 * one wave at a time and decides after each whether to go on, halt or end. The coroutines that
 * start, resume or retry prepare the plan, entries and counters, then hand over to runWaves, which
 * asks beforeWave about pause and window and haltAfter about failures. Where a history is kept,
 * the position is recorded on changes of state and after each wave, so that an interrupted rollout
 * can be resumed or abandoned. A plan position indexes both the plan's entries and m_entries.
 */
#include "core/fleet/staged_rollout.h"

#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_row.h"
#include "core/miner/miner_scan_range_by_intervals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSysInfo>

namespace {

using MinerPtr = std::shared_ptr<Miner>;

// The UTC time to the second, then a random number. The lower bound 0x100000 makes that number six
// hex digits without padding, and the upper bound is exclusive, so two rollouts begun in the same
// second still differ with high likelihood.
QString newRolloutId() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->bounded(0x100000, 0x1000000), 16);
}

// How often a silent miner of a resumed rollout is looked for during its health wait.
constexpr std::chrono::milliseconds AnswerPollLongest{5000};
constexpr std::chrono::milliseconds AnswerPollShortest{200};

// These names are written to the rollout's record and read back by actionOf. Renaming one makes
// records that already hold the old name come back with no action.
QString actionName(UpdatePlan::Action action) {
    switch (action) {
    case UpdatePlan::Action::Upgrade:
        return QStringLiteral("upgrade");
    case UpdatePlan::Action::Downgrade:
        return QStringLiteral("downgrade");
    case UpdatePlan::Action::Reinstall:
        return QStringLiteral("reinstall");
    case UpdatePlan::Action::None:
        break;
    }
    return {};
}

// Searches by actionName instead of keeping a second table, so the two directions cannot drift
// apart. An empty or unknown name gives None, which plannedOf turns into an entry that is not sent
// anything.
UpdatePlan::Action actionOf(const QString &name) {
    for (const auto action :
         {UpdatePlan::Action::Upgrade, UpdatePlan::Action::Downgrade, UpdatePlan::Action::Reinstall})
        if (actionName(action) == name)
            return action;
    return UpdatePlan::Action::None;
}

// The fleet's miner a kept entry names: by its identity, else (a miner known by its address alone,
// or whose MAC could not be read this time) at its address.
MinerPtr minerOf(const MinerManager &fleet, const RolloutRecord::Entry &kept) {
    MinerPtr atAddress;
    for (const MinerPtr &miner : fleet) {
        if (miner->inventoryIdentity() == kept.identity)
            return miner;
        // An address match is only a candidate, since a later miner in the fleet may still match
        // by identity. It is refused when both the record and the miner have a MAC: had the
        // identity not matched, another device may have taken over that address.
        if (!atAddress && miner->name() == kept.address && (kept.mac.isEmpty() || miner->hardwareAddress().isEmpty()))
            atAddress = miner;
    }
    return atAddress;
}

// A kept entry as the plan has it, with the fleet's miner it names (none when not found).
UpdatePlan::Entry plannedOf(const RolloutRecord::Entry &kept, MinerPtr miner) {
    // The miner may be null, and the recorded identity, address and versions still describe the
    // entry, so that an outcome can be recorded for a miner that is not in the fleet.
    UpdatePlan::Entry entry;
    entry.miner = std::move(miner);
    entry.identity = kept.identity;
    entry.address = kept.address;
    entry.mac = kept.mac;
    entry.hostName = kept.hostName;
    entry.model = kept.model;
    entry.from = kept.from;
    entry.to = kept.to;
    entry.installed = kept.installed;
    entry.action = actionOf(kept.action);
    // The record holds the action's name but no reason, so an entry without an action is given one
    // here.
    if (entry.action == UpdatePlan::Action::None)
        entry.reason = UpdatePlan::Reason::NotFound;
    entry.outcome = kept.outcome;
    entry.position = kept.position;
    return entry;
}

// Made outside the coroutine: GCC 12 cannot keep an initializer list's array in a coroutine's frame.
std::shared_ptr<const MinerScanRange> rangeOf(quint32 address) {
    std::vector<MinerScanRangeByIntervals::Interval> intervals;
    // An interval with the same first and last address covers exactly that one address.
    intervals.emplace_back(address, address);
    return std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
}

} // namespace

// The same text goes to the event log and, through keptPosition, into the rollout's record. No
// reason gives an empty string.
QString RolloutHalt::text() const {
    switch (reason) {
    case Reason::CanaryFailed:
        return QStringLiteral("the canary wave failed: %1 of %2 miners failed.").arg(failed).arg(finished);
    case Reason::FailedShare:
        return QStringLiteral("failed share %1% is above %2% (%3 of %4 miners).")
            .arg(percent)
            .arg(threshold)
            .arg(failed)
            .arg(finished);
    case Reason::NotBack: {
        QString text =
            QStringLiteral("miner %1 did not come back with version %2 within %3 s").arg(miner, version).arg(seconds);
        // The count includes the miner already named: with three not back, one is named and the
        // text adds that 3 miners did not.
        if (notBack > 1)
            text += QStringLiteral(" (%1 miners did not)").arg(notBack);
        return text + QLatin1Char('.');
    }
    case Reason::WindowClosed:
        return QStringLiteral("the maintenance window closed at %1.").arg(closedAt.toString(QStringLiteral("HH:mm")));
    case Reason::None:
        break;
    }
    return {};
}

// As a child of the operations object the rollout is destroyed together with it, possibly while
// one of its coroutines is suspended. That is why the coroutines hold a QPointer to it and test it
// after a co_await before they touch a member again.
StagedRollout::StagedRollout(FleetOperations &operations) : QObject(&operations), m_operations(operations) {}

StagedRollout::~StagedRollout() = default;

qsizetype StagedRollout::failedCount() const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) { return entry.isFailure(); });
}

// The position is submitted before the signal goes out. While m_kept is false nothing is written,
// which start and resumeInterrupted rely on: they announce Running before they know whether the
// password can be read.
void StagedRollout::setState(State state) {
    m_state = state;
    if (m_kept)
        keep();
    emit stateChanged();
}

// Turns the members into the form the history stores. The halt text is filled in for a halted
// rollout alone, and the states that have no counterpart in the record count as stopped.
RolloutRecord::Position StagedRollout::keptPosition() const {
    RolloutRecord::Position position;
    switch (m_state) {
    case State::Running:
        position.state = RolloutRecord::State::Running;
        break;
    case State::Halted:
        position.state = RolloutRecord::State::Halted;
        position.halt = m_halt.text();
        break;
    case State::Completed:
        position.state = RolloutRecord::State::Completed;
        break;
    case State::Idle:
    case State::Stopped:
    case State::NotStarted:
        position.state = RolloutRecord::State::Stopped;
        break;
    }
    // Waves are stored as lists of plan positions rather than worked out again on resuming, so
    // waves inserted by a retry or by settleInterrupted survive another interruption.
    for (const std::vector<UpdatePlan::Entry> &wave : m_waves) {
        std::vector<int> positions;
        positions.reserve(wave.size());
        for (const UpdatePlan::Entry &entry : wave)
            positions.push_back(entry.position);
        position.waves.push_back(std::move(positions));
    }
    position.nextWave = int(m_next);
    position.windowFinished = m_windowFinished;
    position.windowFailed = m_windowFailed;
    position.lastWaveEnd = m_lastWaveEnd;
    return position;
}

// Writes the whole rollout once, with its choices and entries; later changes go through keep,
// which sends the position alone. Without a history m_kept stays false and the rollout runs
// unrecorded. It has to run after m_id is set and the state is Running, because both go into the
// record.
void StagedRollout::keepStarted() {
    UpdateHistory *history = m_operations.rolloutKeeper();
    m_kept = history != nullptr;
    if (!history)
        return;
    RolloutRecord kept;
    kept.id = m_id;
    kept.startedAt = QDateTime::currentDateTimeUtc();
    kept.host = QSysInfo::machineHostName();
    kept.pid = QCoreApplication::applicationPid();
    kept.choices = m_plan.choices().toJson();
    kept.position = keptPosition();
    kept.entries.reserve(m_plan.entries().size());
    for (const UpdatePlan::Entry &planned : m_plan.entries()) {
        RolloutRecord::Entry entry;
        entry.position = planned.position;
        entry.identity = planned.identity;
        entry.address = planned.address;
        entry.mac = planned.mac;
        entry.hostName = planned.hostName;
        entry.model = planned.model;
        entry.from = planned.from;
        entry.to = planned.to;
        entry.installed = planned.installed;
        entry.action = actionName(planned.action);
        kept.entries.push_back(std::move(entry));
    }
    history->submitRollout(std::move(kept));
}

// Host name and process identifier go along with each position, so a rollout resumed by another
// process carries that process's values from then on. The reopened positions name entries that had
// ended and are to be sent again; retryFailed is the caller that passes them.
void StagedRollout::keep(const std::vector<int> &reopened) {
    if (UpdateHistory *history = m_operations.rolloutKeeper())
        history->submitRolloutPosition(m_id, keptPosition(), QSysInfo::machineHostName(),
                                       QCoreApplication::applicationPid(), reopened);
}

// Passwords and lease are dropped before the state is announced, so a listener to stateChanged
// does not find this rollout still holding the lease. After this call m_lease is null and must not
// be dereferenced until a new start or resumption sets it.
void StagedRollout::end(State state) {
    m_passwords = {};
    m_lease.reset();
    if (state == State::Stopped)
        EventLog::instance().info(StoppedMessage);
    else if (state == State::Completed)
        EventLog::instance().info(CompletedMessage);
    setState(state);
}

// Relies on m_entries being filled in the plan's order, where an entry's position is its index.
// Reordering either list would attach outcomes to the wrong miners. Null means that the plan does
// not contain the miner.
StagedRollout::Entry *StagedRollout::entryOf(const Miner &miner) {
    const UpdatePlan::Entry *planned = m_plan.entryOf(miner);
    return planned ? &m_entries[size_t(planned->position)] : nullptr;
}

// Takes the lease itself, then goes on as the overload that is given one. On refusal it returns
// NotStarted but leaves m_state alone, so the returned value and the current state can differ
// here.
QCoro::Task<StagedRollout::State> StagedRollout::start(UpdatePlan plan, FleetOperations::PasswordSource password) {
    FleetOperations::Leased leased = m_operations.beginUpdate(plan);
    // The rollout or update that runs keeps its state; this one never began.
    if (!leased.lease) {
        m_refusal = leased.refused.refusal;
        m_failureText = leased.refused.failureText;
        co_return State::NotStarted;
    }
    co_return co_await start(std::move(leased.lease), std::move(plan), std::move(password));
}

// Resets the members, announces Running, reads the password, records the rollout, settles the
// miners that get no image and then runs the waves. The order matters: a refused password must
// leave no record behind, and the record must exist before the first attempt is announced.
QCoro::Task<StagedRollout::State> StagedRollout::start(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                       FleetOperations::PasswordSource password) {
    const QPointer<StagedRollout> self(this);
    EventLog &log = EventLog::instance();
    // The choices are recorded and also passed along with each wave, so a plan without the staged
    // flag is rebuilt from the same entries with the flag set.
    if (!plan.choices().staged) {
        UpdateChoices staged = plan.choices();
        staged.staged = true;
        plan = UpdatePlan::ofEntries(plan.entries(), std::move(staged));
    }
    m_lease = std::move(lease);
    m_plan = std::move(plan);
    m_refusal = Refusal::None;
    m_failureText.clear();
    m_halt = {};
    m_stopRequested = false;
    m_next = 0;
    m_current = 0;
    m_windowFinished = 0;
    m_windowFailed = 0;
    // Must be cleared before setState below: m_id still names the previous rollout until the
    // password has been read, and a position written now would overwrite that rollout's record.
    m_kept = false;
    m_entries.clear();
    m_waves = m_plan.waves();
    // One entry for each plan entry, in the same order, with an empty outcome and not yet ended.
    // Code further down indexes this list by plan position.
    for (const UpdatePlan::Entry &planned : m_plan.entries())
        m_entries.push_back({planned.miner, MinerUpdateOutcome{}, planned.position, false});
    const std::vector<MinerPtr> miners = m_plan.miners();
    // Held from here, so that nothing else starts while the password is read.
    setState(State::Running);
    FleetOperations::PasswordRead read = co_await FleetOperations::readPassword(std::move(password), miners);
    if (!self)
        co_return State::NotStarted;
    // Ending here gives the lease back. The identifier is not made yet and m_kept is false, so the
    // history never hears of this try.
    if (!read.passwords) {
        m_refusal = read.refused.refusal;
        m_failureText = read.refused.failureText;
        end(State::NotStarted);
        co_return m_state;
    }
    m_passwords = *read.passwords;
    m_id = newRolloutId();
    log.info(StartedMessage.arg(m_id).arg(m_plan.flashedCount()).arg(m_waves.size()));
    // Kept before anything of it is recorded: the attempts below end its entries.
    keepStarted();
    // Miners that the plan does not flash get their outcome at once and count as ended, so
    // runWaves leaves them out of what it sends.
    for (const BulkUpdateResult::Entry &settled : m_operations.settleUnflashed(*m_lease, m_plan, m_id)) {
        if (Entry *entry = entryOf(*settled.miner)) {
            entry->outcome = settled.outcome;
            entry->ended = true;
        }
    }
    for (Entry &entry : m_entries) {
        // Not found: settled and recorded above, with no miner to tell.
        if (!entry.miner && !m_plan.entries()[size_t(entry.position)].isFlashed()) {
            entry.outcome = m_plan.entries()[size_t(entry.position)].outcome;
            entry.ended = true;
        }
    }
    // Taken after the password was read, so the time spent on that counts: a window that closed
    // meanwhile leads to its next opening.
    m_span = m_plan.choices().schedule.spanAt(m_clock->now());
    // An invalid time tells beforeWave that no wave has ended yet, so the first wave has no pause
    // before it.
    m_lastWaveEnd = QDateTime();
    co_return co_await runWaves();
}

// Works in a fixed order: lease, fresh record, missing miners, plan, password, then the miners
// caught in mid-update, and the waves last. Members are replaced only once the lease is held and
// the record is confirmed, and nothing is written to the history before the password is there.
QCoro::Task<StagedRollout::State> StagedRollout::resumeInterrupted(RolloutRecord kept,
                                                                   FleetOperations::PasswordSource password) {
    const QPointer<StagedRollout> self(this);
    UpdatePlan plan = planOf(kept);
    // The lease stays in this coroutine's frame until it is moved into m_lease, so each return
    // before that point releases it.
    FleetOperations::Leased leased = m_operations.beginUpdate(plan, kept.id);
    if (!leased.lease) {
        m_refusal = leased.refused.refusal;
        m_failureText = leased.refused.failureText;
        co_return State::NotStarted;
    }
    // Read again under the lease: another process may have gone on with it, or ended it, since.
    ReadAgain again = co_await readAgain(std::move(kept));
    if (!self)
        co_return State::NotStarted;
    if (!again.rollout) {
        m_refusal = Refusal::Busy;
        m_failureText = again.refusal;
        co_return State::NotStarted;
    }
    kept = std::move(*again.rollout);
    // Its miners that the fleet does not hold (a scan of another range, or none) are looked for where
    // they were, so that both programs go on with the same miners.
    if (std::shared_ptr<const MinerScanRange> missing = rangeOfMissing(kept)) {
        // The search is a help, not a condition: when it fails, the resumption goes on with the
        // miners that the fleet already has.
        try {
            co_await m_operations.fleet().findMiners(std::move(missing));
        } catch (const Failure &) {
            // A miner that cannot be probed is one not found: its entry says so when it ends.
        }
        if (!self)
            co_return State::NotStarted;
    }
    // Built a second time because the fresh record may differ from the one passed in and the
    // search may have added miners to the fleet.
    plan = planOf(kept);
    m_lease = std::move(leased.lease);
    m_plan = std::move(plan);
    m_refusal = Refusal::None;
    m_failureText.clear();
    m_halt = {};
    m_stopRequested = false;
    // Keeps the setState(Running) below from writing to the record, which must stay as it was
    // should the password be refused.
    m_kept = false;
    m_id = kept.id;
    m_waves = m_plan.waves();
    // Clamped because the number comes from a stored record and is used as an index into the
    // waves. A value equal to the number of waves is valid and means that none is left.
    m_next = size_t(std::clamp(kept.position.nextWave, 0, int(m_waves.size())));
    // The next wave's index equals the number of waves behind it. At 0, beforeWave describes a
    // wait as one for the start, otherwise as one for the window to open.
    m_current = int(m_next);
    // Resuming a halted rollout accepts the failures so far, as Resume does.
    const bool halted = kept.position.state == RolloutRecord::State::Halted;
    m_windowFinished = halted ? 0 : kept.position.windowFinished;
    m_windowFailed = halted ? 0 : kept.position.windowFailed;
    m_lastWaveEnd = kept.position.lastWaveEnd;
    m_entries.clear();
    int open = 0;
    for (const UpdatePlan::Entry &entry : m_plan.entries()) {
        const RolloutRecord::Entry &was = kept.entries[size_t(entry.position)];
        const bool ended = was.progress == RolloutRecord::Progress::Ended;
        // An entry recorded as ended keeps its outcome and is not sent again; any other starts
        // with an empty outcome and stays open for settleInterrupted or the waves.
        m_entries.push_back({entry.miner, ended ? was.outcome : MinerUpdateOutcome{}, entry.position, ended});
        open += ended ? 0 : 1;
        if (ended && entry.miner)
            entry.miner->settleUpdate(was.outcome);
    }
    setState(State::Running);
    FleetOperations::PasswordRead read = co_await FleetOperations::readPassword(std::move(password), m_plan.miners());
    if (!self)
        co_return State::NotStarted;
    if (!read.passwords) {
        // Nothing was changed: it stays interrupted, for a later try.
        m_refusal = read.refused.refusal;
        m_failureText = read.refused.failureText;
        end(State::NotStarted);
        co_return m_state;
    }
    m_passwords = *read.passwords;
    EventLog::instance().info(ResumedInterruptedMessage.arg(m_id).arg(open).arg(m_entries.size()));
    // From here on changes are written. The keep that follows marks the rollout as Running under
    // this process, before any miner is sent anything.
    m_kept = m_operations.rolloutKeeper() != nullptr;
    keep();
    m_operations.forgetInterrupted(m_id);
    m_span = m_plan.choices().schedule.spanAt(m_clock->now());
    co_await settleInterrupted(std::move(kept));
    if (!self)
        co_return State::Stopped;
    // Settling may take a whole health wait, during which the window can close. Passing true lets
    // the first check move on to the next opening instead of halting.
    co_return co_await runWaves(true);
}

// Collects the addresses of miners that have not ended and that minerOf cannot find. Entries
// without an IPv4 address are left out, and null tells the caller that no search is needed.
std::shared_ptr<const MinerScanRange> StagedRollout::rangeOfMissing(const RolloutRecord &kept) const {
    std::vector<MinerScanRangeByIntervals::Interval> intervals;
    for (const RolloutRecord::Entry &entry : kept.entries) {
        bool ipv4 = false;
        const quint32 address = QHostAddress(entry.address).toIPv4Address(&ipv4);
        if (ipv4 && entry.progress != RolloutRecord::Progress::Ended && !minerOf(m_operations.fleet(), entry))
            intervals.emplace_back(address, address);
    }
    if (intervals.empty())
        return nullptr;
    return std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
}

// Waves come from the record as they stood, inserted ones included, and are not divided anew.
// Entries whose miner is not in the fleet stay in the plan with a null miner, so that positions
// keep matching.
UpdatePlan StagedRollout::planOf(const RolloutRecord &kept) const {
    UpdateChoices choices = UpdateChoices::fromJson(kept.choices);
    choices.staged = true;
    std::vector<UpdatePlan::Entry> planned;
    planned.reserve(kept.entries.size());
    for (const RolloutRecord::Entry &entry : kept.entries)
        planned.push_back(plannedOf(entry, minerOf(m_operations.fleet(), entry)));
    return UpdatePlan::restored(std::move(planned), choices, kept.position.waves);
}

// Returns either the record to go on with or the text of a refusal. With no history there is
// nothing newer to compare with, so the given record stands.
QCoro::Task<StagedRollout::ReadAgain> StagedRollout::readAgain(RolloutRecord kept) {
    UpdateHistory *history = m_operations.rolloutKeeper();
    if (!history)
        co_return ReadAgain{std::move(kept), QString()};
    const QString id = kept.id;
    std::optional<RolloutRecord> fresh;
    try {
        fresh = co_await history->fetchRollout(id);
    } catch (const Failure &failure) {
        co_return ReadAgain{std::nullopt, failure.text()};
    }
    // The check is repeated on the fresh record, since the one the caller held may be out of date
    // by now.
    if (!fresh || !m_operations.isInterrupted(*fresh))
        co_return ReadAgain{std::nullopt, EndedMeanwhileText.arg(id)};
    co_return ReadAgain{std::move(fresh), QString()};
}

// Decides for each miner that had not ended what the interruption left of it. Those still pending
// stay in their waves if they can be found; those in transfer or waiting are asked for their
// version, and are then confirmed, sent once more or ended as failed. It must finish before
// runWaves, because it may change m_waves.
QCoro::Task<> StagedRollout::settleInterrupted(RolloutRecord kept) {
    const QPointer<StagedRollout> self(this);
    // Every miner left is read again before anything is sent: another program may have updated it
    // since the scan that found it.
    {
        // A QCoro task starts running when it is created, so collecting them first lets the
        // refreshes overlap, and the awaits below take about as long as the slowest one.
        std::vector<QCoro::Task<>> refreshes;
        for (const Entry &entry : m_entries) {
            if (!entry.ended && entry.miner)
                refreshes.push_back(entry.miner->refresh());
        }
        for (QCoro::Task<> &refresh : refreshes)
            co_await refresh;
        if (!self)
            co_return;
    }
    std::vector<RolloutRecord::Entry> toRead;
    for (const RolloutRecord::Entry &entry : kept.entries) {
        if (m_entries[size_t(entry.position)].ended)
            continue;
        // In both of these states the image may already be on the miner, so what it reports now
        // decides, not the record.
        if (entry.progress == RolloutRecord::Progress::Transferring ||
            entry.progress == RolloutRecord::Progress::Waiting) {
            toRead.push_back(entry);
        } else if (!m_entries[size_t(entry.position)].miner) {
            // Nothing was sent to it, and it cannot be found now.
            endEntry(entry.position, MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NotStarted,
                                                            NotFoundOnResumeText.arg(entry.address, m_id)));
        }
    }
    // Read all at once: each may take the whole health wait.
    std::vector<QCoro::Task<MinerPtr>> answers;
    answers.reserve(toRead.size());
    for (const RolloutRecord::Entry &entry : toRead)
        answers.push_back(awaitAnswer(entry));
    std::vector<UpdatePlan::Entry> again;
    // Answers are taken in the order of toRead, so index i belongs to the same miner in both
    // lists, whichever of them replied first.
    for (size_t i = 0; i < toRead.size(); ++i) {
        const MinerPtr miner = co_await answers[i];
        if (!self)
            co_return;
        const RolloutRecord::Entry &entry = toRead[i];
        Entry &ours = m_entries[size_t(entry.position)];
        if (miner && !ours.miner) {
            // Found again during its wait: the plan sends to it from now on.
            ours.miner = miner;
        }
        MinerUpdateOutcome outcome;
        outcome.version = entry.to;
        if (miner && miner->reportsVersion(entry.to)) {
            // The image it was sent before the interruption is running: confirmed.
            outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
            outcome.stage = MinerStatus::Stage::Succeeded;
            endEntry(entry.position, outcome);
        } else if (miner) {
            // A miner that answers with another version gets one more transfer and no third. With
            // 1 recorded transfer it is put on the list to send again; with 2 it ends as failed
            // here.
            if (entry.transfers >= 2) {
                outcome.kind = MinerUpdateOutcome::Kind::Failed;
                outcome.stage = MinerStatus::Stage::Uploading;
                outcome.failureText = SentTwiceText.arg(entry.address, miner->fwVersion().value_or(QString()));
                endEntry(entry.position, outcome);
            } else {
                UpdatePlan::Entry planned = m_plan.entries()[size_t(entry.position)];
                planned.miner = miner;
                again.push_back(std::move(planned));
            }
        } else {
            // Kept as a fraction so that a wait of 1500 ms reads as 1.5 s.
            const double seconds = double(m_plan.choices().confirmWait.count()) / 1000.0;
            outcome.kind = MinerUpdateOutcome::Kind::NotConfirmed;
            outcome.failureKind = Failure::Kind::TimeOut;
            outcome.failureText =
                MinerKorvelOS::NotBackPrefix.arg(QStringLiteral("http://") + entry.address, entry.to).arg(seconds);
            endEntry(entry.position, outcome);
        }
    }
    // Sent once more in the wave that goes on, or in a wave of their own when theirs had ended.
    std::vector<UpdatePlan::Entry> late;
    for (UpdatePlan::Entry &planned : again) {
        bool inLeftWave = false;
        // Waves hold copies of the plan's entries, so a miner found during its wait has to be put
        // into the copy as well: runWaves passes over a wave entry whose miner is null.
        for (size_t w = m_next; w < m_waves.size() && !inLeftWave; ++w) {
            for (UpdatePlan::Entry &waveEntry : m_waves[w]) {
                if (waveEntry.position == planned.position) {
                    waveEntry.miner = planned.miner;
                    inLeftWave = true;
                }
            }
        }
        if (!inLeftWave)
            late.push_back(std::move(planned));
    }
    if (!late.empty()) {
        // Inserted at m_next, this wave runs before the ones left. With m_next at 2 of 4 waves it
        // becomes the third of 5. The new list is written at once, so that another interruption
        // finds it.
        m_waves.insert(m_waves.begin() + qsizetype(m_next), late);
        if (m_kept)
            keep();
    }
}

// Gives the fleet's miner as soon as it answers with a version, whichever that is, and null when
// the wait ends without an answer; the caller compares versions. The entry is taken by value,
// since the coroutine outlives the expression that starts it.
QCoro::Task<MinerPtr> StagedRollout::awaitAnswer(RolloutRecord::Entry kept) {
    const QPointer<StagedRollout> self(this);
    const std::chrono::milliseconds wait = m_plan.choices().confirmWait;
    // A tenth of the health wait, within the two limits: 30 s gives a look every 3 s, 1 s gives
    // 200 ms and 2 min gives 5 s.
    const auto poll = std::clamp(wait / 10, AnswerPollShortest, AnswerPollLongest);
    QDeadlineTimer deadline(wait);
    bool ipv4 = false;
    const quint32 address = QHostAddress(kept.address).toIPv4Address(&ipv4);
    while (self) {
        MinerPtr miner = minerOf(m_operations.fleet(), kept);
        if (miner) {
            co_await miner->refresh();
            if (!self)
                co_return MinerPtr();
            if (miner->fwVersion() && !miner->refreshFailure())
                co_return miner;
        } else if (ipv4) {
            try {
                co_await m_operations.fleet().findMiners(rangeOf(address));
            } catch (const Failure &) {
                // A probe that cannot run is a miner that did not answer.
            }
            if (!self)
                co_return MinerPtr();
            // Looked up again instead of taking what answered at the address, because minerOf
            // turns down a device there whose MAC differs from the recorded one.
            if (MinerPtr found = minerOf(m_operations.fleet(), kept)) {
                co_await found->waitForFirstRefresh();
                if (!self)
                    co_return MinerPtr();
                if (found->fwVersion() && !found->refreshFailure())
                    co_return found;
            }
        }
        // Tested after a try, so that even a wait of zero looks once. A stop ends the wait in the
        // same way as the deadline does.
        if (deadline.hasExpired() || m_stopRequested)
            co_return MinerPtr();
        // The last sleep is cut to the time left, so it ends at the deadline and one more try
        // follows it. With a poll of 3 s and 1 s left, it sleeps for 1 s.
        co_await delay(std::min(poll, std::chrono::milliseconds(deadline.remainingTime())));
    }
    co_return MinerPtr();
}

// Closes one entry outside a wave: in m_entries, on the miner if there is one, and as an attempt
// for those who listen to the operations. The outcome is copied first and moved in the last line,
// so that line has to stay last.
void StagedRollout::endEntry(int position, MinerUpdateOutcome outcome) {
    Entry &entry = m_entries[size_t(position)];
    UpdatePlan::Entry planned = m_plan.entries()[size_t(position)];
    // Found again during its health wait: its address now.
    planned.miner = entry.miner;
    entry.outcome = outcome;
    entry.ended = true;
    if (entry.miner)
        entry.miner->settleUpdate(outcome);
    emit m_operations.attemptEnded(FleetOperations::attemptOf(planned, m_plan.choices(), m_id, std::move(outcome)));
}

// Ends an interrupted rollout without sending anything. An empty result means done, or that this
// object is gone; a text says why it was refused. It works on the record alone and leaves this
// object's own state and plan untouched, and the lease lives in the frame until the return.
QCoro::Task<std::optional<QString>> StagedRollout::abandon(RolloutRecord kept) {
    const QPointer<StagedRollout> self(this);
    if (!m_operations.isInterrupted(kept))
        co_return EndedMeanwhileText.arg(kept.id);
    FleetOperations::Leased leased = m_operations.beginUpdate(UpdatePlan{}, kept.id);
    if (!leased.lease)
        co_return leased.refused.failureText;
    ReadAgain again = co_await readAgain(std::move(kept));
    if (!self)
        co_return std::nullopt;
    if (!again.rollout)
        co_return again.refusal;
    kept = std::move(*again.rollout);
    const UpdateChoices choices = UpdateChoices::fromJson(kept.choices);
    int left = 0;
    for (const RolloutRecord::Entry &entry : kept.entries) {
        if (entry.progress == RolloutRecord::Progress::Ended)
            continue;
        ++left;
        // The image may have reached a miner whose transfer had begun: its version is not known.
        const bool mayHaveImage = entry.progress != RolloutRecord::Progress::Pending;
        // A pending entry never had a transfer, so it counts as not started; any later stage
        // counts as not confirmed.
        MinerUpdateOutcome outcome =
            mayHaveImage
                ? MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NotConfirmed, AbandonedInTransferText.arg(kept.id))
                : MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NotStarted, AbandonedText.arg(kept.id));
        outcome.version = entry.to;
        const UpdateAttempt attempt =
            FleetOperations::attemptOf(plannedOf(entry, nullptr), choices, kept.id, std::move(outcome));
        emit m_operations.attemptEnded(attempt);
    }
    // Starts from the recorded position, so waves and counters stay as they were and just the
    // state and the halt text change. It is submitted after the attempts above have been
    // announced.
    RolloutRecord::Position position = kept.position;
    position.state = RolloutRecord::State::Stopped;
    position.halt.clear();
    if (UpdateHistory *history = m_operations.rolloutKeeper())
        history->submitRolloutPosition(kept.id, position, QSysInfo::machineHostName(),
                                       QCoreApplication::applicationPid());
    m_operations.forgetInterrupted(kept.id);
    EventLog::instance().info(AbandonedMessage.arg(kept.id).arg(left));
    co_return std::nullopt;
}

// Goes on at m_next, which is past a wave that caused a halt but still at the wave that a closed
// window held back. In any state but Halted it changes nothing and returns that state.
QCoro::Task<StagedRollout::State> StagedRollout::resume() {
    // A scan that runs while the rollout is halted ends first.
    if (m_state != State::Halted || m_operations.activity() != FleetOperations::Activity::Idle)
        co_return m_state;
    EventLog::instance().info(ResumedMessage);
    // The failures so far are accepted. Had 3 of 10 miners failed, the share would otherwise stay
    // above the threshold and could halt the next wave even if all of it succeeded.
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_halt = {};
    co_return co_await runWaves(true);
}

QCoro::Task<StagedRollout::State> StagedRollout::retryFailed() {
    // A scan that runs while the rollout is halted ends first.
    if (m_state != State::Halted || m_operations.activity() != FleetOperations::Activity::Idle)
        co_return m_state;
    std::vector<UpdatePlan::Entry> failed;
    std::vector<int> reopened;
    for (Entry &entry : m_entries) {
        // A miner no longer found cannot be sent anything.
        if (!entry.isFailure() || !entry.miner)
            continue;
        // The plan's entry is copied whole, so the miner gets the same version as before.
        failed.push_back(m_plan.entries()[size_t(entry.position)]);
        reopened.push_back(entry.position);
        // Without this runWaves would take the miner for one already dealt with and leave it out
        // of the new wave.
        entry.ended = false;
    }
    EventLog::instance().info(RetryMessage.arg(failed.size()));
    // The failed miners form a wave of their own before the ones left: after a halt at wave 3 it
    // becomes wave 4, and the later ones move up by one. With nothing to retry no empty wave is
    // added.
    if (!failed.empty())
        m_waves.insert(m_waves.begin() + qsizetype(m_next), failed);
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_halt = {};
    if (m_kept)
        keep(reopened);
    co_return co_await runWaves(true);
}

// A halted rollout has no coroutine at work, so it is ended here. While running, runWaves still
// uses the lease and ends the rollout itself, once the stop request has been seen. In other states
// nothing happens.
void StagedRollout::stop() {
    if (m_state == State::Halted)
        end(State::Stopped);
    else if (m_state == State::Running)
        m_operations.stop();
}

// Each turn of the loop takes one wave through beforeWave, the update, the count and haltAfter. It
// returns with the rollout halted, the lease and passwords kept for resume or retryFailed, or
// leaves the loop and ends it as stopped or completed.
QCoro::Task<StagedRollout::State> StagedRollout::runWaves(bool resumed) {
    const QPointer<StagedRollout> self(this);
    EventLog &log = EventLog::instance();
    // A halted rollout holds the fleet for updates but lets it be scanned; running, it is busy.
    m_operations.setActivity(FleetOperations::Activity::Updating);
    setState(State::Running);
    while (m_next < m_waves.size() && !m_stopRequested) {
        const std::optional<State> held = co_await beforeWave(resumed);
        if (!self)
            co_return State::Stopped;
        // The leave to pass a closed window holds for the first wave after resuming; a later wave
        // that meets a closed window halts the rollout.
        resumed = false;
        if (held == State::Halted) {
            log.error(HaltedPrefix + m_halt.text());
            // Set before the state is announced, because resume and retryFailed refuse to run
            // unless the activity is Idle.
            m_operations.setActivity(FleetOperations::Activity::Idle);
            setState(State::Halted);
            co_return m_state;
        }
        // What remains here is a stop during one of the waits, and it is dealt with after the
        // loop.
        if (held)
            break;
        const size_t index = m_next;
        const std::vector<UpdatePlan::Entry> wave = m_waves[index];
        // A wave cut by an interruption goes on with the miners that had not ended.
        std::vector<UpdatePlan::Entry> left;
        for (const UpdatePlan::Entry &planned : wave) {
            if (planned.miner && !m_entries[size_t(planned.position)].ended)
                left.push_back(planned);
        }
        m_current = int(index) + 1;
        log.info(WaveStartedMessage.arg(m_current).arg(m_waves.size()).arg(wave.size()));
        emit waveStarted(m_current, int(m_waves.size()), int(wave.size()));
        // Each miner's outcome is final when the wave ends: back with the new version or not.
        const std::vector<BulkUpdateResult::Entry> updated =
            co_await m_operations.updateWave(*m_lease, left, m_passwords, m_plan.choices(), m_id);
        if (!self)
            co_return State::Stopped;
        // Outcomes are matched to miners by index, so they have to come back in the order in which
        // the miners were handed over.
        for (size_t i = 0; i < updated.size() && i < left.size(); ++i) {
            Entry &entry = m_entries[size_t(left[i].position)];
            entry.outcome = updated[i].outcome;
            // A miner a stop kept from starting has not ended its part.
            entry.ended = updated[i].outcome.kind != MinerUpdateOutcome::Kind::NotStarted;
        }
        // Advanced before the position is kept below; otherwise an interruption after this wave
        // would resume at the wave that has just ended.
        ++m_next;
        m_lastWaveEnd = m_clock->now();

        WaveReport report;
        report.number = m_current;
        report.count = int(m_waves.size());
        report.size = int(wave.size());
        // Counts the whole wave and not just the miners sent now, so a wave that was cut by an
        // interruption is judged with the outcomes it had before it as well.
        for (const UpdatePlan::Entry &planned : wave) {
            const Entry &entry = m_entries[size_t(planned.position)];
            switch (entry.outcome.verdict()) {
            case MinerUpdateOutcome::Verdict::Succeeded:
                ++report.succeeded;
                break;
            case MinerUpdateOutcome::Verdict::Failed:
                // Not back is a failure of its own: it halts the rollout whatever the share.
                ++(entry.outcome.kind == MinerUpdateOutcome::Kind::NotConfirmed ? report.notBack : report.failed);
                break;
            case MinerUpdateOutcome::Verdict::Skipped:
                ++report.noUpdate;
                break;
            case MinerUpdateOutcome::Verdict::NotStarted:
                ++report.notStarted;
                break;
            }
        }
        // Miners that needed no update or were not started are left out of the share. A wave with
        // 8 succeeded, 1 failed, 1 not back and 2 without an update adds 10 to the finished and 2
        // to the failed.
        m_windowFinished += report.succeeded + report.failed + report.notBack;
        m_windowFailed += report.failed + report.notBack;
        log.info(WaveEndedMessage.arg(report.number)
                     .arg(report.count)
                     .arg(report.succeeded)
                     .arg(report.failed)
                     .arg(report.notBack)
                     .arg(report.noUpdate));
        emit waveEnded(report);
        if (m_kept)
            keep();
        // A stop comes before a halt: when both apply, the rollout ends instead of waiting for the
        // operator.
        if (m_stopRequested)
            break;
        if (const auto halt = haltAfter(int(index), report)) {
            m_halt = *halt;
            log.error(HaltedPrefix + m_halt.text());
            m_operations.setActivity(FleetOperations::Activity::Idle);
            setState(State::Halted);
            co_return m_state;
        }
    }
    end(m_stopRequested ? State::Stopped : State::Completed);
    co_return m_state;
}

// Tests from the strictest rule to the mildest and reports the first that applies: any failure in
// the first wave, a miner not back in a later wave, then the share of failures since the start or
// the last resumption. An empty result lets the next wave go on.
std::optional<RolloutHalt> StagedRollout::haltAfter(int waveIndex, const WaveReport &report) const {
    RolloutHalt halt;
    const int waveFailed = report.failed + report.notBack;
    if (waveIndex == 0 && waveFailed > 0) {
        halt.reason = RolloutHalt::Reason::CanaryFailed;
        halt.failed = waveFailed;
        halt.finished = report.succeeded + waveFailed;
        return halt;
    }
    if (report.notBack > 0) {
        halt.reason = RolloutHalt::Reason::NotBack;
        halt.notBack = report.notBack;
        halt.seconds = int(std::chrono::duration_cast<std::chrono::seconds>(m_plan.choices().confirmWait).count());
        // Names the first miner of the wave that was not confirmed, by its recorded address when
        // the fleet does not hold it; the others appear in the count.
        for (const UpdatePlan::Entry &planned : m_waves[size_t(waveIndex)]) {
            const Entry &entry = m_entries[size_t(planned.position)];
            if (entry.outcome.kind == MinerUpdateOutcome::Kind::NotConfirmed) {
                halt.miner = planned.miner ? planned.miner->name() : planned.address;
                halt.version = entry.outcome.version;
                break;
            }
        }
        return halt;
    }
    // Compares by multiplying, so that no rounding moves the limit, and in 64 bits so that it
    // cannot overflow. At a threshold of 20, 2 of 10 gives 200 against 200 and goes on, while 3 of
    // 14 gives 300 against 280 and halts, shown as 21%.
    if (m_windowFinished > 0 &&
        qint64(m_windowFailed) * 100 > qint64(m_plan.choices().haltAtPercent) * m_windowFinished) {
        halt.reason = RolloutHalt::Reason::FailedShare;
        halt.failed = m_windowFailed;
        halt.finished = m_windowFinished;
        halt.percent = int(qint64(m_windowFailed) * 100 / m_windowFinished);
        halt.threshold = m_plan.choices().haltAtPercent;
        return halt;
    }
    return std::nullopt;
}

// Empty means that the wave may start, Halted that the window has closed, Stopped that a wait was
// broken off. The pause comes first and the time is read after it, because the window may close
// while the pause runs.
QCoro::Task<std::optional<StagedRollout::State>> StagedRollout::beforeWave(bool resumed) {
    const QPointer<StagedRollout> self(this);
    const RolloutSchedule schedule = m_plan.choices().schedule;
    // Counted from the end of the last wave, so time spent halted is part of the pause, and a
    // pause already over costs no wait.
    if (m_lastWaveEnd.isValid() && schedule.wavePause.count() > 0) {
        const bool waited = co_await waitFor(Wait::Pause, m_lastWaveEnd.addMSecs(schedule.wavePause.count()));
        if (!self || !waited)
            co_return State::Stopped;
    }
    const QDateTime now = m_clock->now();
    // Looked at only between waves: a wave that runs when the window closes finishes.
    if (m_span.closes.isValid() && now >= m_span.closes) {
        // With a window from 22:00 to 02:00, a wave that would start at 02:10 halts the rollout.
        // Resumed at 09:00, it gets the span that opens at 22:00 the same day and waits for it
        // below.
        if (!resumed) {
            m_halt = {};
            m_halt.reason = RolloutHalt::Reason::WindowClosed;
            m_halt.closedAt = m_span.closes;
            co_return State::Halted;
        }
        // The operator resumed after the window closed: the waves go on in its next opening.
        m_span = schedule.spanAt(now);
    }
    if (now < m_span.opens) {
        const bool waited = co_await waitFor(m_current == 0 ? Wait::Start : Wait::WindowOpening, m_span.opens);
        if (!self || !waited)
            co_return State::Stopped;
    }
    co_return std::nullopt;
}

// True when the time has come, false when a stop was requested or the rollout is gone. A time
// already past returns at once, with no log line and no signal.
QCoro::Task<bool> StagedRollout::waitFor(Wait wait, QDateTime until) {
    const QPointer<StagedRollout> self(this);
    // Held here: the rollout may be gone when a sleep ends.
    const std::shared_ptr<RolloutClock> clock = m_clock;
    if (m_stopRequested || clock->now() >= until)
        co_return !m_stopRequested;
    const QString what = wait == Wait::Start   ? QStringLiteral("its start")
                         : wait == Wait::Pause ? QStringLiteral("the pause between waves to end")
                                               : QStringLiteral("the maintenance window to open");
    EventLog::instance().info(WaitMessage.arg(until.toString(QStringLiteral("yyyy-MM-dd HH:mm")), what));
    m_wait = wait;
    m_waitingUntil = until;
    emit waitChanged();
    // The wall clock is read after every sleep: a jump of it moves the end of the wait, never past it.
    while (!m_stopRequested) {
        const qint64 left = clock->now().msecsTo(until);
        if (left <= 0)
            break;
        // Sleeps for the time left or one tick, whichever is shorter. The signal after each tick
        // gives listeners the chance to show a fresh countdown.
        co_await clock->sleep(std::min(std::chrono::milliseconds(left), WaitTick));
        if (!self)
            co_return false;
        emit waitChanged();
    }
    // Reached after a stop as well, so the wait is cleared and announced however it ended.
    m_wait = Wait::None;
    m_waitingUntil = QDateTime();
    emit waitChanged();
    co_return !m_stopRequested;
}
