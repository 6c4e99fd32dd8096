#pragma once

#include "core/fleet/fleet_operations.h"
#include "core/fleet/rollout_clock.h"
#include "core/fleet/rollout_schedule.h"
#include "core/fleet/update_plan.h"
#include "core/history/rollout_record.h"
#include "core/miner/wave_plan.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

// Why a staged rollout stopped before its next wave, with the figures that its texts name.
struct RolloutHalt {
    enum class Reason { None, CanaryFailed, FailedShare, NotBack, WindowClosed };
    Reason reason = Reason::None;
    int failed = 0;     // CanaryFailed, FailedShare: failed miners (not back included)
    int finished = 0;   // CanaryFailed, FailedShare: miners whose update ended
    int percent = 0;    // FailedShare: the failed share, rounded down
    int threshold = 0;  // FailedShare: the share allowed
    QString miner;      // NotBack: the first miner that did not come back
    QString version;    // NotBack: the version it should report
    int seconds = 0;    // NotBack: the wait it had
    int notBack = 0;    // NotBack: how many did not come back
    QDateTime closedAt; // WindowClosed: when the maintenance window closed, local time

    // The reason in English, for the event log and the command line.
    QString text() const;
};

// One wave as it ended.
struct WaveReport {
    int number = 0; // from 1
    int count = 0;  // waves in the plan now
    int size = 0;
    int succeeded = 0; // updated and back with the new version
    int failed = 0;    // failed, unreadable or cancelled
    int notBack = 0;   // updated, then not back with the new version in time
    int noUpdate = 0;  // nothing offered, or already on the offered version
    int notStarted = 0;
};

// A bulk update as a staged rollout through the fleet's operations: a canary wave, then growing waves, each one
// updating exactly its miners and then awaiting their comeback with the new version. It halts before
// the next wave when a canary fails, a miner does not come back or too many failed, and waits for the
// operator: resume, retry the failed miners, or stop. One per fleet, so it outlives any one page.
class StagedRollout final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StagedRollout)

public:
    enum class State { Idle, Running, Halted, Completed, Stopped, NotStarted };
    // What a running rollout waits for before its next wave.
    enum class Wait { None, Start, Pause, WindowOpening };

    // How each miner of the rollout fared so far, in plan order. A rollout resumed after an
    // interruption may hold entries whose miner is no longer found: their miner is none.
    struct Entry {
        std::shared_ptr<Miner> miner;
        MinerUpdateOutcome outcome; // NotStarted until its wave ran
        // Its place in the plan.
        int position = 0;
        // Its outcome is final.
        bool ended = false;
        bool isFailure() const { return outcome.isFailure(); }
    };

    static inline const QString StartedMessage = QStringLiteral("Staged rollout %1 started: %2 miners in %3 waves.");
    static inline const QString WaveStartedMessage =
        QStringLiteral("Staged rollout: wave %1 of %2 started (%3 miners).");
    static inline const QString WaveEndedMessage =
        QStringLiteral("Staged rollout: wave %1 of %2 ended: %3 updated, %4 failed, %5 not back, %6 without update.");
    static inline const QString HaltedPrefix = QStringLiteral("Staged rollout halted: ");
    static inline const QString ResumedMessage = QStringLiteral("Staged rollout resumed.");
    static inline const QString RetryMessage = QStringLiteral("Staged rollout: retrying %1 failed miners.");
    static inline const QString StoppedMessage = QStringLiteral("Staged rollout stopped.");
    static inline const QString CompletedMessage = QStringLiteral("Staged rollout completed.");
    static inline const QString WaitMessage = QStringLiteral("Staged rollout: waiting until %1 for %2.");
    static inline const QString ResumedInterruptedMessage =
        QStringLiteral("Staged rollout %1 resumed after an interruption: %2 of %3 miners had not ended.");
    static inline const QString AbandonedMessage =
        QStringLiteral("Staged rollout %1 abandoned: %2 miners that had not ended were recorded as not updated.");
    static inline const QString EndedMeanwhileText =
        QStringLiteral("rollout %1 is not interrupted any more: another program went on with it or ended it");
    static inline const QString NotFoundOnResumeText =
        QStringLiteral("Miner %1 was not found when rollout %2 was resumed; nothing was sent to it");
    static inline const QString SentTwiceText =
        QStringLiteral("Miner %1 still runs %2 after its image was sent twice; it is not sent again");
    static inline const QString AbandonedText =
        QStringLiteral("Rollout %1 was abandoned before this miner was updated");
    static inline const QString AbandonedInTransferText =
        QStringLiteral("Rollout %1 was abandoned after this miner's image began to be sent; its version was not read "
                       "again");
    // The longest sleep of a wait before the wall clock is read again.
    static constexpr std::chrono::milliseconds WaitTick{1000};

    explicit StagedRollout(FleetOperations &operations);
    ~StagedRollout() override;

    // Runs the plan's waves until the rollout completes, halts or is stopped; the password is read
    // once, here, and the plan's miners that are not flashed are recorded as it starts. While another
    // bulk update or rollout runs it starts nothing, changes nothing and completes with NotStarted.
    QCoro::Task<State> start(UpdatePlan plan, FleetOperations::PasswordSource password);
    // The same under a lease already taken; it is held until the rollout ends.
    QCoro::Task<State> start(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                             FleetOperations::PasswordSource password);
    // A rollout this process did not run, kept by the history and interrupted (its process died): its
    // plan as it was, its miners matched to the fleet by identity. Entries that ended keep their
    // outcome. A miner whose image may have been sent is read first: back with the new version it
    // succeeded, still on its old version it is sent the image once more, silent it is given the
    // health wait. Then the waves go on where they stood, under the halt rule and the schedule. While
    // anything else runs it starts nothing, changes nothing and completes with NotStarted.
    QCoro::Task<State> resumeInterrupted(RolloutRecord kept, FleetOperations::PasswordSource password);
    // Ends an interrupted rollout as Stopped without touching a miner: each miner that had not ended is
    // recorded as not updated (as not confirmed when its image may have reached it). Read again under
    // the fleet's lease first. The refusal's text, or none when it was ended.
    QCoro::Task<std::optional<QString>> abandon(RolloutRecord kept);
    // After a halt: the next waves, with the failures so far accepted.
    QCoro::Task<State> resume();
    // After a halt: the failed miners again as a wave of their own, then the next waves.
    QCoro::Task<State> retryFailed();
    // Halted: ends the rollout now. Running: the fleet's stop (no further miner starts, and no wave
    // after this one).
    void stop();

    // The clock the schedule is kept by; the computer's unless a test sets another.
    void setClock(std::shared_ptr<RolloutClock> clock) { m_clock = std::move(clock); }
    const RolloutClock &clock() const { return *m_clock; }

    State state() const { return m_state; }
    Wait wait() const { return m_wait; }
    // When the wait ends, local time; invalid while not waiting.
    const QDateTime &waitingUntil() const { return m_waitingUntil; }
    // Running or halted: the rollout holds the fleet's bulk update.
    bool isActive() const { return m_state == State::Running || m_state == State::Halted; }
    // The wave running now, or the last one that ran (from 1); 0 before the first.
    int currentWave() const { return m_current; }
    int waveCount() const { return static_cast<int>(m_waves.size()); }
    const RolloutHalt &halt() const { return m_halt; }
    // Why it did not start.
    Refusal refusal() const { return m_refusal; }
    const QString &failureText() const { return m_failureText; }
    const QString &id() const { return m_id; }
    const std::vector<Entry> &entries() const { return m_entries; }
    qsizetype failedCount() const;
    const UpdateChoices &choices() const { return m_plan.choices(); }
    const UpdatePlan &plan() const { return m_plan; }

signals:
    void stateChanged();
    void waveStarted(int number, int count, int size);
    void waveEnded(const WaveReport &report);
    // A wait began or ended, or another second of it passed.
    void waitChanged();

private:
    friend class FleetOperations;
    // The fleet's stop reached the running rollout: no wave after this one.
    void requestStop() { m_stopRequested = true; }
    QCoro::Task<State> runWaves(bool resumed = false);
    // Reads the miners whose image may have been sent before the interruption and ends those that need
    // no image; the others wait in their wave (again).
    QCoro::Task<> settleInterrupted(RolloutRecord kept);
    // The addresses of the kept rollout's miners left that the fleet does not hold; none when it holds all.
    std::shared_ptr<const MinerScanRange> rangeOfMissing(const RolloutRecord &kept) const;
    // The plan of a kept rollout, its entries matched to the fleet's miners.
    UpdatePlan planOf(const RolloutRecord &kept) const;
    // The kept rollout read again, or why it cannot be gone on with any more.
    struct ReadAgain {
        std::optional<RolloutRecord> rollout;
        QString refusal;
    };
    QCoro::Task<ReadAgain> readAgain(RolloutRecord kept);
    // Waits, up to the health wait, for a miner of the rollout to answer with its version; none when it
    // did not.
    QCoro::Task<std::shared_ptr<Miner>> awaitAnswer(RolloutRecord::Entry kept);
    // Ends an entry without a wave: the miner is told (when found) and an attempt is recorded.
    void endEntry(int position, MinerUpdateOutcome outcome);
    // The history keeps the rollout from here on.
    void keepStarted();
    // Where the waves stand, in the history; entries pending again after a retry.
    void keep(const std::vector<int> &reopened = {});
    RolloutRecord::Position keptPosition() const;
    void setState(State state);
    void end(State state);
    Entry *entryOf(const Miner &miner);
    std::optional<RolloutHalt> haltAfter(int waveIndex, const WaveReport &report) const;
    // Waits, without blocking, until the wall clock reaches `until`; false when stopped meanwhile or the
    // rollout is gone.
    QCoro::Task<bool> waitFor(Wait wait, QDateTime until);
    // Before the next wave: the pause after the last one, then the window. Nothing when it may start;
    // else the halt, or Stopped when stopped while waiting.
    QCoro::Task<std::optional<State>> beforeWave(bool resumed);

    FleetOperations &m_operations;
    UpdatePlan m_plan;
    std::unique_ptr<FleetLease> m_lease;
    QString m_id;
    Refusal m_refusal = Refusal::None;
    MinerPasswords m_passwords;
    State m_state = State::Idle;
    std::vector<std::vector<UpdatePlan::Entry>> m_waves;
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    int m_current = 0;
    bool m_stopRequested = false;
    // The figures the failed share is taken over: since the start, the last resume or retry.
    int m_windowFinished = 0;
    int m_windowFailed = 0;
    RolloutHalt m_halt;
    QString m_failureText;
    std::shared_ptr<RolloutClock> m_clock = RolloutClock::system();
    Wait m_wait = Wait::None;
    QDateTime m_waitingUntil;
    // The opening of the maintenance window the waves run in, and when the last wave ended.
    RolloutSchedule::Span m_span;
    QDateTime m_lastWaveEnd;
    // Its state goes to the history's keeping from its start on.
    bool m_kept = false;
};
