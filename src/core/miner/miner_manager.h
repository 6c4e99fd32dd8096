#pragma once

#include "core/history/update_attempt.h"
#include "core/locking/lock.h"
#include "core/miner/miner.h"
#include "core/miner/miner_manager_refresh_timer.h"
#include "core/miner/miner_scan_range.h"
#include "core/miner/miner_update_outcome.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class EventLog;

// How far the scans now running have come; kept after they end until the next one starts.
struct ScanProgress {
    quint64 checked = 0; // addresses whose probe has ended
    quint64 total = 0;   // addresses of the ranges being scanned
    int found = 0;       // miners these scans found, including ones already in the fleet
};

// How a scan ended.
struct ScanResult {
    bool succeeded = true;
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;
};

// What a bulk update did, miner by miner, in selection order.
struct BulkUpdateResult {
    struct Entry {
        std::shared_ptr<Miner> miner;
        MinerUpdateOutcome outcome;
    };
    // False when nothing was started: another bulk update was running, or the password could not
    // be read (then `failureText` says why).
    bool started = false;
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;
    std::vector<Entry> entries;

    // True only when it started and no miner failed or was unreadable or left unstarted.
    bool allSucceeded() const;
    qsizetype count(MinerUpdateOutcome::Kind kind) const;
};

// The fleet: miners found by scans, in fleet order and never removed; the selection among them; the
// periodic refresh; and the bulk update of the selection with a bounded number of updates at a time.
class MinerManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerManager)

public:
    using MinerPtr = std::shared_ptr<Miner>;
    using Probe = std::function<QCoro::Task<MinerPtr>(const QString &host)>;

    // Probes in flight during a scan. Most addresses of a real network never answer, so a probe
    // mostly waits out its connection time-out: the more at once, the faster a large range goes.
    static constexpr int MaxProbesInFlight = 8192;
    // Descriptors kept for everything else (miners' own requests, files, the display).
    static constexpr long ReservedDescriptors = 512;
    // The pool that an open-file limit allows: half of what is left after the reserve, within
    // 16 and MaxProbesInFlight. -1 stands for no limit.
    static int probePoolFor(long openFileLimit);
    static inline const QString SmallPoolNote =
        QStringLiteral("The open-file limit of %1 allows %2 addresses to be checked at a time; scans of large "
                       "ranges take longer. Raise the limit (ulimit -n) for faster scans.");

    static inline const QString ScanStartedMessage = QStringLiteral("Network scan started.");
    static inline const QString ScanEndedMessage = QStringLiteral("Network scan ended successfully.");
    static inline const QString ScanFailedPrefix = QStringLiteral("Network scan failed: ");
    static inline const QString UpdateStartedMessage = QStringLiteral("Bulk Update started for selected miners.");
    static inline const QString UpdateAlreadyRunningMessage =
        QStringLiteral("A bulk update is already running; no second one was started.");
    static inline const QString PasswordFailedPrefix =
        QStringLiteral("Bulk Update failed: the miner password could not be read: ");
    static QString updateEndedMessage(bool allSucceeded);

    using PasswordSource = std::function<QCoro::Task<QString>()>;

    explicit MinerManager(QObject *parent = nullptr);
    ~MinerManager() override;

    // Iteration in fleet order.
    qsizetype size() const { return static_cast<qsizetype>(m_miners.size()); }
    const MinerPtr &at(qsizetype index) const { return m_miners[static_cast<size_t>(index)]; }
    auto begin() const { return m_miners.cbegin(); }
    auto end() const { return m_miners.cend(); }
    qsizetype indexOf(const Miner &miner) const;

    // Probes every address of the range and adds each miner found; completes when every probe ended.
    QCoro::Task<> findMiners(std::shared_ptr<const MinerScanRange> range);

    void select(const MinerPtr &miner);
    void deselect(const MinerPtr &miner);
    void selectAll();
    void deselectAll();
    // Many miners at once (the shown rows of a filtered list), with one message and one change
    // signal; miners already selected keep their place.
    void selectMiners(const std::vector<MinerPtr> &miners);
    void deselectMiners(const std::vector<MinerPtr> &miners);
    bool isSelected(const Miner &miner) const;
    bool isSelectionFull() const;
    bool isSelectionEmpty() const { return m_selection.empty(); }
    const std::vector<MinerPtr> &selection() const { return m_selection; }

    // A scan with its event-log messages: started, then ended or failed.
    QCoro::Task<ScanResult> scan(std::shared_ptr<const MinerScanRange> range);
    // A bulk update of the selection with its event-log messages, the password read once it has
    // begun. Starts nothing, and says so in the log, while another bulk update runs.
    QCoro::Task<BulkUpdateResult> bulkUpdate(PasswordSource password, QString channel, int limit);
    // The same for exactly these miners, whatever the selection: one wave of a staged rollout. It
    // shares the one-at-a-time guard with the bulk update of the selection.
    QCoro::Task<BulkUpdateResult> bulkUpdateOf(std::vector<MinerPtr> miners, PasswordSource password, QString channel,
                                               int limit);

    // Whether scans or a bulk update are running now; `busyChanged` tells when that changes.
    bool isScanning() const { return m_scansRunning > 0; }
    bool isUpdating() const { return m_updating; }
    const ScanProgress &scanProgress() const { return m_scanProgress; }

    void setRefreshDelay(std::chrono::milliseconds delay);
    // Updates every selected miner; true when all succeeded. A limit below 1 counts as 1. While
    // another bulk update runs it starts nothing and completes with false.
    QCoro::Task<bool> updateSelection(QString password, QString channel, int limit);
    // Stops the bulk updates now running from starting any further miner: a task that has not yet
    // called its miner's update completes with false without calling it; updates already running go
    // on to their end. Later bulk updates are not affected.
    void cancelPendingUpdates();

    // The staged rollout that the updates started from now on belong to (empty: none); it is written
    // into each `UpdateAttempt`.
    void setRolloutId(QString rolloutId) { m_rolloutId = std::move(rolloutId); }
    const QString &rolloutId() const { return m_rolloutId; }

    // Completes when every miner now in the fleet has ended its first refresh.
    QCoro::Task<> waitForFirstRefreshes();

    MinerManagerRefreshTimer &refreshTimer() { return m_refreshTimer; }
    const LockReentrantWithLimit &updateLock() const { return m_updateLock; }

    // For tests and benchmarks: how addresses are probed and how many probes run at once. A probe set
    // here is given every address; the built-in one only those that accept a connection.
    void setProbe(Probe probe) {
        m_probe = std::move(probe);
        m_connectionFirst = false;
    }
    void setMaxProbesInFlight(int count) { m_maxProbesInFlight = std::max(1, count); }
    int peakProbesInFlight() const { return m_peakProbesInFlight; }

signals:
    void changed();
    // A miner was inserted at this position of the fleet order (sent before `changed`).
    void minerInserted(qsizetype index);
    void busyChanged();
    // Sent after every ended probe of a scan: many times a second on a large range.
    void scanProgressChanged();
    // A miner's update ended; sent for every miner that was started, whatever the outcome (never for
    // one that was cancelled before it began).
    void updateAttemptEnded(const UpdateAttempt &attempt);

private:
    struct ScanState;
    QCoro::Task<> probeWorker(std::shared_ptr<ScanState> state);
    void addMiner(const MinerPtr &miner);
    QCoro::Task<> refreshAll();
    QCoro::Task<MinerUpdateOutcome> updateOne(MinerPtr miner, QString password, QString channel, quint64 generation);
    // `miners` none: the selection as it is once the password has been read.
    QCoro::Task<BulkUpdateResult> runBulkUpdate(std::optional<std::vector<MinerPtr>> miners, PasswordSource password,
                                                QString channel, int limit);
    QCoro::Task<std::vector<BulkUpdateResult::Entry>> updateMiners(std::vector<MinerPtr> miners, QString password,
                                                                   QString channel, int limit);
    void setUpdating(bool updating);

    EventLog &m_logger;
    std::vector<MinerPtr> m_miners;
    std::vector<MinerPtr> m_selection;
    QHash<QString, qsizetype> m_selectionKeys;
    MinerManagerRefreshTimer m_refreshTimer;
    LockReentrantWithLimit m_updateLock{1};
    // Bumped by cancelPendingUpdates; a task started under an older value starts no update.
    quint64 m_updateGeneration = 0;
    Probe m_probe;
    // Whether each address is first checked for a connection, before its text form and the probe.
    bool m_connectionFirst = true;
    int m_maxProbesInFlight;
    int m_probesInFlight = 0;
    int m_peakProbesInFlight = 0;
    int m_scansRunning = 0;
    int m_findsRunning = 0;
    ScanProgress m_scanProgress;
    bool m_updating = false;
    QString m_rolloutId;
};
