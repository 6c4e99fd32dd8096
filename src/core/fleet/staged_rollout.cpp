#include "core/fleet/staged_rollout.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace {

using MinerPtr = std::shared_ptr<Miner>;

QString newRolloutId() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->bounded(0x100000, 0x1000000), 16);
}

} // namespace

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

StagedRollout::StagedRollout(FleetOperations &operations) : QObject(&operations), m_operations(operations) {}

StagedRollout::~StagedRollout() = default;

qsizetype StagedRollout::failedCount() const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) { return entry.isFailure(); });
}

void StagedRollout::setState(State state) {
    m_state = state;
    emit stateChanged();
}

void StagedRollout::end(State state) {
    m_passwords = {};
    m_lease.reset();
    if (state == State::Stopped)
        EventLog::instance().info(StoppedMessage);
    else if (state == State::Completed)
        EventLog::instance().info(CompletedMessage);
    setState(state);
}

StagedRollout::Entry *StagedRollout::entryOf(const Miner &miner) {
    for (Entry &entry : m_entries)
        if (Miner::compare(*entry.miner, miner) == 0)
            return &entry;
    return nullptr;
}

QCoro::Task<StagedRollout::State> StagedRollout::start(UpdatePlan plan, FleetOperations::PasswordSource password) {
    FleetOperations::Leased leased = m_operations.beginUpdate(plan.miners());
    // The rollout or update that runs keeps its state; this one never began.
    if (!leased.lease) {
        m_refusal = leased.refused.refusal;
        m_failureText = leased.refused.failureText;
        co_return State::NotStarted;
    }
    co_return co_await start(std::move(leased.lease), std::move(plan), std::move(password));
}

QCoro::Task<StagedRollout::State> StagedRollout::start(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                       FleetOperations::PasswordSource password) {
    const QPointer<StagedRollout> self(this);
    EventLog &log = EventLog::instance();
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
    m_entries.clear();
    m_waves = m_plan.waves();
    const std::vector<MinerPtr> miners = m_plan.miners();
    for (const MinerPtr &miner : miners)
        m_entries.push_back({miner, MinerUpdateOutcome{}});
    // Held from here, so that nothing else starts while the password is read.
    setState(State::Running);
    FleetOperations::PasswordRead read = co_await FleetOperations::readPassword(std::move(password), miners);
    if (!self)
        co_return State::NotStarted;
    if (!read.passwords) {
        m_refusal = read.refused.refusal;
        m_failureText = read.refused.failureText;
        end(State::NotStarted);
        co_return m_state;
    }
    m_passwords = *read.passwords;
    m_id = newRolloutId();
    log.info(StartedMessage.arg(m_id).arg(m_plan.flashedCount()).arg(m_waves.size()));
    for (const BulkUpdateResult::Entry &settled : m_operations.settleUnflashed(*m_lease, m_plan, m_id)) {
        if (Entry *entry = entryOf(*settled.miner))
            entry->outcome = settled.outcome;
    }
    m_span = m_plan.choices().schedule.spanAt(m_clock->now());
    m_lastWaveEnd = QDateTime();
    co_return co_await runWaves();
}

QCoro::Task<StagedRollout::State> StagedRollout::resume() {
    // A scan that runs while the rollout is halted ends first.
    if (m_state != State::Halted || m_operations.activity() != FleetOperations::Activity::Idle)
        co_return m_state;
    EventLog::instance().info(ResumedMessage);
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
    for (const Entry &entry : m_entries) {
        if (!entry.isFailure())
            continue;
        if (const UpdatePlan::Entry *planned = m_plan.entryOf(*entry.miner))
            failed.push_back(*planned);
    }
    EventLog::instance().info(RetryMessage.arg(failed.size()));
    if (!failed.empty())
        m_waves.insert(m_waves.begin() + qsizetype(m_next), failed);
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_halt = {};
    co_return co_await runWaves(true);
}

void StagedRollout::stop() {
    if (m_state == State::Halted)
        end(State::Stopped);
    else if (m_state == State::Running)
        m_operations.stop();
}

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
        resumed = false;
        if (held == State::Halted) {
            log.error(HaltedPrefix + m_halt.text());
            m_operations.setActivity(FleetOperations::Activity::Idle);
            setState(State::Halted);
            co_return m_state;
        }
        if (held)
            break;
        const size_t index = m_next;
        const std::vector<UpdatePlan::Entry> wave = m_waves[index];
        m_current = int(index) + 1;
        log.info(WaveStartedMessage.arg(m_current).arg(m_waves.size()).arg(wave.size()));
        emit waveStarted(m_current, int(m_waves.size()), int(wave.size()));
        // Each miner's outcome is final when the wave ends: back with the new version or not.
        const std::vector<BulkUpdateResult::Entry> updated =
            co_await m_operations.updateWave(*m_lease, wave, m_passwords, m_plan.choices(), m_id);
        if (!self)
            co_return State::Stopped;
        ++m_next;
        m_lastWaveEnd = m_clock->now();

        WaveReport report;
        report.number = m_current;
        report.count = int(m_waves.size());
        report.size = int(wave.size());
        for (const BulkUpdateResult::Entry &result : updated) {
            if (Entry *entry = entryOf(*result.miner))
                entry->outcome = result.outcome;
            switch (result.outcome.verdict()) {
            case MinerUpdateOutcome::Verdict::Succeeded:
                ++report.succeeded;
                break;
            case MinerUpdateOutcome::Verdict::Failed:
                // Not back is a failure of its own: it halts the rollout whatever the share.
                ++(result.outcome.kind == MinerUpdateOutcome::Kind::NotConfirmed ? report.notBack : report.failed);
                break;
            case MinerUpdateOutcome::Verdict::Skipped:
                ++report.noUpdate;
                break;
            case MinerUpdateOutcome::Verdict::NotStarted:
                ++report.notStarted;
                break;
            }
        }
        m_windowFinished += report.succeeded + report.failed + report.notBack;
        m_windowFailed += report.failed + report.notBack;
        log.info(WaveEndedMessage.arg(report.number)
                     .arg(report.count)
                     .arg(report.succeeded)
                     .arg(report.failed)
                     .arg(report.notBack)
                     .arg(report.noUpdate));
        emit waveEnded(report);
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
        for (const UpdatePlan::Entry &planned : m_waves[size_t(waveIndex)]) {
            const MinerPtr &miner = planned.miner;
            const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                            [&miner](const Entry &e) { return Miner::compare(*e.miner, *miner) == 0; });
            if (entry != m_entries.cend() && entry->outcome.kind == MinerUpdateOutcome::Kind::NotConfirmed) {
                halt.miner = miner->name();
                halt.version = entry->outcome.version;
                break;
            }
        }
        return halt;
    }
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

QCoro::Task<std::optional<StagedRollout::State>> StagedRollout::beforeWave(bool resumed) {
    const QPointer<StagedRollout> self(this);
    const RolloutSchedule schedule = m_plan.choices().schedule;
    if (m_lastWaveEnd.isValid() && schedule.wavePause.count() > 0) {
        const bool waited = co_await waitFor(Wait::Pause, m_lastWaveEnd.addMSecs(schedule.wavePause.count()));
        if (!self || !waited)
            co_return State::Stopped;
    }
    const QDateTime now = m_clock->now();
    // Looked at only between waves: a wave that runs when the window closes finishes.
    if (m_span.closes.isValid() && now >= m_span.closes) {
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
        co_await clock->sleep(std::min(std::chrono::milliseconds(left), WaitTick));
        if (!self)
            co_return false;
        emit waitChanged();
    }
    m_wait = Wait::None;
    m_waitingUntil = QDateTime();
    emit waitChanged();
    co_return !m_stopRequested;
}
