#pragma once

#include "core/fleet/miner_manager.h"
#include "core/fleet/update_passwords.h"
#include "core/fleet/update_plan.h"
#include "core/history/rollout_record.h"
#include "core/history/update_attempt.h"
#include "core/inventory/inventory_changes.h"
#include "core/locking/lock.h"
#include "core/locking/process_lock.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class FleetOperations;
class NeighbourTable;
class StagedRollout;
class UpdateHistory;

// Why an operation did not start. Callers decide from the kind; the text is for people.
enum class Refusal {
    None,
    Busy,               // a scan, an update or a rollout of this process runs or holds the fleet
    OtherProcess,       // another process holds the fleet's lock file
    PasswordUnreadable, // the miner password could not be read
    Interrupted,        // a miner to flash belongs to a rollout that was interrupted and not ended
};

// How a scan ended.
struct ScanResult {
    bool succeeded = true;
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;
    Refusal refusal = Refusal::None;
};

// What a bulk update did, miner by miner, in the order asked.
struct BulkUpdateResult {
    struct Entry {
        std::shared_ptr<Miner> miner;
        MinerUpdateOutcome outcome;
    };
    // False when nothing was started; `refusal` says why and `failureText` in words.
    bool started = false;
    Refusal refusal = Refusal::None;
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;
    std::vector<Entry> entries;

    // True only when it started and every miner ended updated or already current: a miner offered
    // nothing is an update that did not happen.
    bool allSucceeded() const;
    qsizetype count(MinerUpdateOutcome::Kind kind) const;
};

// The right to update the fleet, held from beginUpdate for as long as this lives: while it does,
// nothing else of this process updates the fleet, and no other process that keeps to the fleet's
// lock file does either. What runs an update (a bulk update, the waves of a rollout) needs one.
class FleetLease final {
    Q_DISABLE_COPY_MOVE(FleetLease)

public:
    ~FleetLease();

private:
    friend class FleetOperations;
    explicit FleetLease(FleetOperations &operations);
    QPointer<FleetOperations> m_operations;
};

// The one owner of the fleet's operations: scans, updates of everything at once and staged rollouts
// run through it, one at a time, and it decides each miner's outcome once, after the miner came back
// with the new version or its wait ran out. Front ends and the history only listen to its signals.
class FleetOperations final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FleetOperations)

public:
    using MinerPtr = MinerManager::MinerPtr;
    // The miner passwords, read once an update has begun.
    using PasswordSource = UpdatePasswords::Source;

    enum class Activity { Idle, Scanning, Updating };

    static inline const QString ScanStartedMessage = QStringLiteral("Network scan started.");
    static inline const QString ScanEndedMessage = QStringLiteral("Network scan ended successfully.");
    static inline const QString ScanFailedPrefix = QStringLiteral("Network scan failed: ");
    static inline const QString UpdateStartedMessage = QStringLiteral("Bulk Update started for selected miners.");
    static inline const QString UpdateAlreadyRunningMessage =
        QStringLiteral("A bulk update is already running; no second one was started.");
    static inline const QString PasswordFailedPrefix =
        QStringLiteral("Bulk Update failed: the miner password could not be read: ");
    static inline const QString StopMessage =
        QStringLiteral("Bulk Update: no further miners will be started; the running updates finish.");
    static inline const QString CancelMessage =
        QStringLiteral("Bulk Update: cancelling the running updates now; their miners may need a new update.");
    static inline const QString SkippedMessage =
        QStringLiteral("Miner %1 already runs version %2; it was not updated again.");
    static inline const QString CancelledWaitText =
        QStringLiteral("Miner %1 accepted version %2; the wait for its return was cancelled");
    static QString updateEndedMessage(bool allSucceeded);

    // The operations of the manager's fleet, made the first time they are asked for; they live as
    // long as the manager.
    static FleetOperations &of(MinerManager &manager);

    explicit FleetOperations(MinerManager &fleet);
    ~FleetOperations() override;

    MinerManager &fleet() const { return m_fleet; }
    StagedRollout &rollout() const { return *m_rollout; }

    // From now on an update or a rollout also holds this lock file, so that no other process
    // updates the fleet meanwhile. Without it only this process is guarded.
    void useProcessLock(QString path = ProcessLock::standardPath());
    // Who holds the lock file now, when another process does.
    std::optional<QString> otherHolder();

    // Where rollouts are kept as they run, so that another process can go on with one after this one
    // died; none keeps them in memory only. Before a miner's image is sent its entry says so there.
    void keepRolloutsIn(UpdateHistory *history);
    UpdateHistory *rolloutKeeper() const;
    // A kept rollout that did not end, and that no running process runs: not this one, and not the
    // process that holds the fleet's lock file under the rollout's name.
    bool isInterrupted(const RolloutRecord &rollout);
    // The kept rollouts as the history lists them (those not ended with their entries): the interrupted
    // ones are kept for the screens and for refusing an update that would flash one of their miners.
    void noteRollouts(const std::vector<RolloutRecord> &rollouts);
    const std::vector<RolloutRecord> &interruptedRollouts() const { return m_interrupted; }
    // The rollout is resumed or ended: no longer interrupted.
    void forgetInterrupted(const QString &id);
    // The interrupted rollout that has not ended with this miner's entry, if any.
    const RolloutRecord *interruptedRolloutOf(const QString &identity) const;
    static inline const QString InterruptedText =
        QStringLiteral("miner %1 is in rollout %2, which was interrupted before it ended; go on with it with "
                       "\"tavro-cli rollout resume %2\" or end it with \"tavro-cli rollout abandon %2\" first");

    // Where the miners' hardware addresses are read after a scan; the system's table unless set.
    void setNeighbourTable(std::shared_ptr<NeighbourTable> table);
    // How long after a scan its new miners have to report their information before the scan is told
    // to the inventory with what they reported so far.
    static constexpr std::chrono::milliseconds SightingWait{30000};
    void setSightingWait(std::chrono::milliseconds wait) { m_sightingWait = wait; }
    // What the last scan that ended saw, for the inventory: the miners it found as they are now.
    InventoryScan lastSighting() const;
    // What the inventory found the last scan changed, once it has been recorded; told to the screens.
    void noteInventoryChanges(const InventoryChanges &changes);
    const std::optional<InventoryChanges> &inventoryChanges() const { return m_inventoryChanges; }
    // The operator forgets these missing miners: they leave the changes shown, and the inventory is told.
    void forgetMissing(const QStringList &identities);
    // The operator labels these miners (by identity): the inventory is told.
    void requestLabels(const QStringList &identities, const LabelChange &change);
    // The labels the inventory keeps, by identity and by last address, for the screens' search.
    void noteLabels(QHash<QString, MinerLabels> labels);
    const QHash<QString, MinerLabels> &labels() const { return m_labels; }
    MinerLabels labelsOf(const Miner &miner) const;

    // What the operator last chose on a screen for the next update (all at once or staged, the
    // schedule), kept as long as the fleet so that a page built afresh shows the same choice.
    void setScreenChoices(const UpdateChoices &choices) { m_screenChoices = choices; }
    const UpdateChoices &screenChoices() const { return m_screenChoices; }

    Activity activity() const { return m_activity; }
    bool isScanning() const { return m_activity == Activity::Scanning; }
    bool isUpdating() const { return m_activity == Activity::Updating; }
    // Whether an update may start now: nothing runs and no halted rollout holds the fleet.
    bool canUpdate() const;
    bool isStopRequested() const { return m_stopRequested; }
    // The transfer slots of the update that runs (or ran last).
    const LockReentrantWithLimit &transferSlots() const { return m_slots; }
    bool isCancelRequested() const { return m_cancelRequested; }

    // A scan with its event-log messages; refused while another scan or an update runs.
    QCoro::Task<ScanResult> scan(std::shared_ptr<const MinerScanRange> range);
    // Carries out the plan: its miners that are flashed all at once within the limit, the password
    // read once the update has begun, and one attempt recorded for every miner of the plan, flashed
    // or not. Refused, with nothing changed, while anything else runs.
    QCoro::Task<BulkUpdateResult> update(UpdatePlan plan, PasswordSource password);
    // The same under a lease already taken.
    QCoro::Task<BulkUpdateResult> update(std::unique_ptr<FleetLease> lease, UpdatePlan plan, PasswordSource password);

    // No further miner starts; a rollout ends Stopped once its running updates end (at once when
    // halted). A second stop cancels the running transfers, as cancelNow() does.
    void stop();
    // Cuts the running transfers now; those miners end Cancelled.
    void cancelNow();

    // For the rollout: one wave of its plan, under the lease the rollout holds.
    QCoro::Task<std::vector<BulkUpdateResult::Entry>> updateWave(const FleetLease &lease,
                                                                 std::vector<UpdatePlan::Entry> wave,
                                                                 MinerPasswords passwords, UpdateChoices choices,
                                                                 QString rolloutId);
    // The attempt of a planned miner whose part ends now without a transfer (not flashed, settled when
    // its rollout is resumed, or abandoned), as the history records it.
    static UpdateAttempt attemptOf(const UpdatePlan::Entry &entry, const UpdateChoices &choices,
                                   const QString &rolloutId, MinerUpdateOutcome outcome);
    // The plan's miners that are not flashed end their part now: each is told its outcome and one
    // attempt is recorded for each, miners not found included. Their results, in plan order.
    std::vector<BulkUpdateResult::Entry> settleUnflashed(const FleetLease &lease, const UpdatePlan &plan,
                                                         const QString &rolloutId);
    // The right to update the fleet from now until the lease is gone: refused (with why, and every
    // miner not started) while anything else runs or another process holds the lock file.
    struct Leased {
        std::unique_ptr<FleetLease> lease;
        BulkUpdateResult refused;
    };
    // Also refused when a miner the plan flashes is in an interrupted rollout other than `resuming`.
    Leased beginUpdate(const UpdatePlan &plan, const QString &resuming = {});
    // Reads the password once an update has begun. A failure is said in the log and returned as a
    // result that started nothing, with every miner not started.
    struct PasswordRead {
        std::optional<MinerPasswords> passwords;
        BulkUpdateResult refused;
    };
    static QCoro::Task<PasswordRead> readPassword(PasswordSource password, std::vector<MinerPtr> miners);

signals:
    void activityChanged();
    // A miner's update ended with its final outcome; sent once for every miner that was started.
    void attemptEnded(const UpdateAttempt &attempt);
    // A scan ended and its miners reported their information (or had SightingWait to do so).
    void scanSeen(const InventoryScan &scan);
    void inventoryChangesNoted();
    void labelsNoted();
    void forgetRequested(const QStringList &identities);
    void labelsRequested(const QStringList &identities, const LabelChange &change);
    // The interrupted rollouts changed.
    void interruptedNoted();

private:
    friend class StagedRollout;
    friend class FleetLease;
    class SightingWatch;
    void endUpdate();
    void readHardwareAddresses(const std::vector<MinerPtr> &miners);
    QCoro::Task<MinerUpdateOutcome> updateOne(UpdatePlan::Entry entry, MinerPasswords passwords, UpdateChoices choices,
                                              QString rolloutId, quint64 generation);
    void setActivity(Activity activity);

    MinerManager &m_fleet;
    StagedRollout *m_rollout;
    std::unique_ptr<ProcessLock> m_processLock;
    Activity m_activity = Activity::Idle;
    LockReentrantWithLimit m_slots{1};
    // Bumped by stop(); a miner queued under an older value is not started.
    quint64 m_generation = 0;
    bool m_stopRequested = false;
    bool m_cancelRequested = false;
    std::vector<MinerPtr> m_running;
    std::shared_ptr<NeighbourTable> m_neighbours;
    std::chrono::milliseconds m_sightingWait = SightingWait;
    std::shared_ptr<const MinerScanRange> m_lastRange;
    QDateTime m_lastScanEnd;
    std::vector<MinerPtr> m_lastFound;
    QPointer<SightingWatch> m_watch;
    std::optional<InventoryChanges> m_inventoryChanges;
    QHash<QString, MinerLabels> m_labels;
    UpdateChoices m_screenChoices;
    QPointer<UpdateHistory> m_keeper;
    std::vector<RolloutRecord> m_interrupted;
};
