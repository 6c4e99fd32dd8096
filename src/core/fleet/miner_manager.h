#pragma once

#include "core/fleet/miner_manager_refresh_timer.h"
#include "core/miner/miner.h"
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

// The fleet: miners found by scans, in fleet order and never removed; the selection among them; and
// the periodic refresh. What is done to the fleet (scans, updates) runs through FleetOperations.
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

    // The miners that the scans now running (or the last ones) found, the fleet's own objects, in the
    // order found; a miner found twice is here twice.
    const std::vector<MinerPtr> &lastFound() const { return m_lastFound; }

    // How far the scans now running have come.
    const ScanProgress &scanProgress() const { return m_scanProgress; }

    void setRefreshDelay(std::chrono::milliseconds delay);
    // Completes when every miner now in the fleet has ended its first refresh.
    QCoro::Task<> waitForFirstRefreshes();

    MinerManagerRefreshTimer &refreshTimer() { return m_refreshTimer; }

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
    // Sent after every ended probe of a scan: many times a second on a large range.
    void scanProgressChanged();

private:
    struct ScanState;
    QCoro::Task<> probeWorker(std::shared_ptr<ScanState> state);
    // The fleet's object for the miner: the one already there, or this one added.
    MinerPtr addMiner(const MinerPtr &miner);
    QCoro::Task<> refreshAll();

    EventLog &m_logger;
    std::vector<MinerPtr> m_miners;
    std::vector<MinerPtr> m_selection;
    std::vector<MinerPtr> m_lastFound;
    QHash<QString, qsizetype> m_selectionKeys;
    MinerManagerRefreshTimer m_refreshTimer;
    Probe m_probe;
    // Whether each address is first checked for a connection, before its text form and the probe.
    bool m_connectionFirst = true;
    int m_maxProbesInFlight;
    int m_probesInFlight = 0;
    int m_peakProbesInFlight = 0;
    int m_findsRunning = 0;
    ScanProgress m_scanProgress;
};
