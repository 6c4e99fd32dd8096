/*
 * Updates a list of miners in waves and halts when a wave goes badly. start cuts the list into
 * waves, obtains the password once and hands over to runWaves, which updates one wave, waits for
 * its miners to come back and lets haltAfter decide whether the next may begin. m_next holds the
 * index of the next wave, so resume and retryFailed continue from a halt by calling runWaves
 * again. The password is kept through a halt and cleared when the rollout ends. stop ends a halted
 * rollout directly, while a running one is left to notice the flag.
 */
#include "core/miner/staged_rollout.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QRandomGenerator>

namespace {

using MinerPtr = std::shared_ptr<Miner>;

// UTC time to the second, then a random number from 0x100000 up to 0xFFFFFF, so the suffix has six
// hex digits without padding.
QString newRolloutId() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->bounded(0x100000, 0x1000000), 16);
}

// A password source for a text already known; the text is the coroutine's own copy.
QCoro::Task<QString> readyText(QString text) {
    co_return text;
}

// The source holds its own copy of the password and can be called more than once, each call giving
// a fresh task.
MinerManager::PasswordSource knownPassword(const QString &password) {
    return [password]() { return readyText(password); };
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
    case Reason::None:
        break;
    }
    return {};
}

StagedRollout::StagedRollout(MinerManager &manager) : QObject(&manager), m_manager(manager) {}

StagedRollout::~StagedRollout() = default;

// The rollout is found again as a direct child of the manager, so each manager keeps one. The
// manager owns it through the QObject parent and deletes it.
StagedRollout &StagedRollout::of(MinerManager &manager) {
    if (auto *existing = manager.findChild<StagedRollout *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new StagedRollout(manager);
}

// Counts miners, not attempts: a retry overwrites the outcome in the miner's entry, so only the
// latest one matters here.
qsizetype StagedRollout::failedCount() const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) { return entry.isFailure(); });
}

void StagedRollout::setState(State state) {
    m_state = state;
    emit stateChanged();
}

// The way out for every final state; a halt does not pass through here, because resuming needs the
// password. The state is set last, so listeners to stateChanged find the password and the rollout
// id already cleared.
void StagedRollout::end(State state) {
    m_password.clear();
    m_manager.setRolloutId(QString());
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

QCoro::Task<StagedRollout::State> StagedRollout::start(std::vector<MinerPtr> miners,
                                                       MinerManager::PasswordSource password, RolloutOptions options) {
    // The rollout may be destroyed while the coroutine is suspended. After each co_await this
    // pointer is tested before any member is touched.
    const QPointer<StagedRollout> self(this);
    EventLog &log = EventLog::instance();
    if (isActive() || m_manager.isUpdating()) {
        // The rollout or bulk update that runs keeps its state; this one never began.
        log.info(MinerManager::UpdateAlreadyRunningMessage);
        co_return State::NotStarted;
    }
    m_options = std::move(options);
    m_failureText.clear();
    m_halt = {};
    m_stopRequested = false;
    m_next = 0;
    m_current = 0;
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_entries.clear();
    m_waves.clear();
    for (const MinerPtr &miner : miners)
        m_entries.push_back({miner, MinerUpdateOutcome{}, false});
    qsizetype position = 0;
    // The sizes add up to the number of miners, so the slices cover the list once and in order.
    // Ten miners with a canary of 1 and a limit of 4 give waves of 1, 2, 4 and 3.
    for (const int size : WavePlan::sizes(int(miners.size()), m_options.canary, m_options.limit)) {
        m_waves.emplace_back(miners.begin() + position, miners.begin() + position + size);
        position += size;
    }
    // Held from here, so that nothing else starts while the password is read.
    setState(State::Running);
    try {
        m_password = co_await password();
    } catch (...) {
        if (!self)
            co_return State::NotStarted;
        // Never another password: the miners would answer "wrong password" and hide the cause.
        m_failureText = errorText(std::current_exception());
        log.error(MinerManager::PasswordFailedPrefix + m_failureText);
        end(State::NotStarted);
        co_return m_state;
    }
    if (!self)
        co_return State::NotStarted;
    const QString id = newRolloutId();
    m_manager.setRolloutId(id);
    log.info(StartedMessage.arg(id).arg(miners.size()).arg(m_waves.size()));
    co_return co_await runWaves();
}

// m_next already points past the wave that caused the halt, so that wave is not repeated. The
// window counters restart at zero, otherwise the old failures could halt the rollout again at
// once.
QCoro::Task<StagedRollout::State> StagedRollout::resume() {
    if (m_state != State::Halted)
        co_return m_state;
    EventLog::instance().info(ResumedMessage);
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_halt = {};
    co_return co_await runWaves();
}

QCoro::Task<StagedRollout::State> StagedRollout::retryFailed() {
    if (m_state != State::Halted)
        co_return m_state;
    std::vector<MinerPtr> failed;
    for (const Entry &entry : m_entries)
        if (entry.isFailure())
            failed.push_back(entry.miner);
    EventLog::instance().info(RetryMessage.arg(failed.size()));
    // The failed miners become the very next wave and the total grows by one: after a halt at wave
    // 2 of 5 they run as wave 3 of 6. A halt leaves m_next at 1 or more, so a retry never takes
    // index 0 and is not judged as the canary. With no failures this acts like resume.
    if (!failed.empty())
        m_waves.insert(m_waves.begin() + qsizetype(m_next), failed);
    m_windowFinished = 0;
    m_windowFailed = 0;
    m_halt = {};
    co_return co_await runWaves();
}

// No coroutine runs during a halt, so the rollout is ended here. While running, only the flag is
// set and pending updates are cancelled; runWaves then ends the rollout itself. A repeated call
// changes nothing.
void StagedRollout::stop() {
    if (m_state == State::Halted) {
        end(State::Stopped);
    } else if (m_state == State::Running && !m_stopRequested) {
        m_stopRequested = true;
        m_manager.cancelPendingUpdates();
    }
}

QCoro::Task<StagedRollout::State> StagedRollout::runWaves() {
    const QPointer<StagedRollout> self(this);
    EventLog &log = EventLog::instance();
    setState(State::Running);
    // A stop requested while the password was being read is seen here, before the first wave
    // begins.
    while (m_next < m_waves.size() && !m_stopRequested) {
        const size_t index = m_next;
        // The wave, like the password below, is copied into the coroutine's frame, so it stays
        // valid during the update even if the rollout is destroyed.
        const std::vector<MinerPtr> wave = m_waves[index];
        m_current = int(index) + 1;
        log.info(WaveStartedMessage.arg(m_current).arg(m_waves.size()).arg(wave.size()));
        emit waveStarted(m_current, int(m_waves.size()), int(wave.size()));
        const QString password = m_password;
        const MinerManager::PasswordSource known = knownPassword(password);
        const BulkUpdateResult result =
            co_await m_manager.bulkUpdateOf(wave, known, m_options.channel, m_options.limit);
        if (!self)
            co_return State::Stopped;
        if (!result.started) {
            m_failureText = MinerManager::UpdateAlreadyRunningMessage;
            end(State::NotStarted);
            co_return m_state;
        }
        // Advanced as soon as the updates have run, before the halt decision, so that a later
        // resume goes on with the following wave.
        ++m_next;

        WaveReport report;
        report.number = m_current;
        report.count = int(m_waves.size());
        report.size = int(wave.size());
        // One bounded wait for the whole wave, counted from the end of its updates.
        const QDeadlineTimer deadline(m_options.healthWait);
        for (const BulkUpdateResult::Entry &updated : result.entries) {
            Entry *entry = entryOf(*updated.miner);
            if (!entry)
                continue;
            entry->outcome = updated.outcome;
            entry->notBack = false;
            switch (updated.outcome.kind) {
            case MinerUpdateOutcome::Kind::Succeeded: {
                // After a stop the updated miners count as succeeded without waiting for them to
                // return, so the rollout can end quickly.
                if (m_stopRequested) {
                    ++report.succeeded;
                    break;
                }
                const MinerPtr miner = updated.miner;
                // Miners are awaited one after another against the shared deadline. With a 300 s
                // limit, a first miner that takes 200 s leaves 100 s for the rest; once the time
                // is used up, the wait passed on is 0.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
                const bool back = co_await miner->waitForComeback(std::max(left, std::chrono::milliseconds(0)));
                if (!self)
                    co_return State::Stopped;
                entry = entryOf(*miner);
                if (back) {
                    ++report.succeeded;
                } else {
                    entry->notBack = true;
                    ++report.notBack;
                }
                break;
            }
            case MinerUpdateOutcome::Kind::Failed:
            case MinerUpdateOutcome::Kind::Unreadable:
                ++report.failed;
                break;
            case MinerUpdateOutcome::Kind::NoUpdate:
                ++report.noUpdate;
                break;
            case MinerUpdateOutcome::Kind::NotStarted:
                ++report.notStarted;
                break;
            }
        }
        // Miners without an update or not started stay out of both counters, so they cannot dilute
        // the failed share.
        m_windowFinished += report.succeeded + report.failed + report.notBack;
        m_windowFailed += report.failed + report.notBack;
        log.info(WaveEndedMessage.arg(report.number)
                     .arg(report.count)
                     .arg(report.succeeded)
                     .arg(report.failed)
                     .arg(report.notBack)
                     .arg(report.noUpdate));
        emit waveEnded(report);
        // Tested before haltAfter, so a stop wins over a halt; the ended wave has still been
        // reported.
        if (m_stopRequested)
            break;
        if (const auto halt = haltAfter(int(index), report)) {
            m_halt = *halt;
            log.error(HaltedPrefix + m_halt.text());
            setState(State::Halted);
            co_return m_state;
        }
    }
    end(m_stopRequested ? State::Stopped : State::Completed);
    co_return m_state;
}

// The rules go from strict to lenient, and the first that applies gives the reason: any failure in
// the first wave, any miner that did not come back, then the failed share since the start or the
// last resume or retry.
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
        halt.seconds = int(std::chrono::duration_cast<std::chrono::seconds>(m_options.healthWait).count());
        // Walks the wave in its own order, so the halt names the first missing miner; notBack
        // carries how many there were.
        for (const MinerPtr &miner : m_waves[size_t(waveIndex)]) {
            const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                            [&miner](const Entry &e) { return Miner::compare(*e.miner, *miner) == 0; });
            if (entry != m_entries.cend() && entry->notBack) {
                halt.miner = miner->name();
                halt.version = entry->outcome.version;
                break;
            }
        }
        return halt;
    }
    // Cross-multiplying keeps the comparison exact, where a division would truncate: 1 of 6 at a
    // threshold of 16 gives 100 > 96 and halts. A share equal to the threshold does not halt, as
    // with 3 of 20 at 15, where 300 is not above 300.
    if (m_windowFinished > 0 && qint64(m_windowFailed) * 100 > qint64(m_options.haltAtPercent) * m_windowFinished) {
        halt.reason = RolloutHalt::Reason::FailedShare;
        halt.failed = m_windowFailed;
        halt.finished = m_windowFinished;
        halt.percent = int(qint64(m_windowFailed) * 100 / m_windowFinished);
        halt.threshold = m_options.haltAtPercent;
        return halt;
    }
    return std::nullopt;
}
