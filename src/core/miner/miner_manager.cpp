/*
 * Keeps the fleet of miners found on the network, the scans that fill it and the selection made
 * from it. A scan shares one address iterator among a pool of probing coroutines, and what they
 * find goes through addMiner into m_miners, kept sorted by Miner::compare for binary search. The
 * selection is a list plus a map from identity key to list position, and the two must change
 * together. Scans and refreshes suspend, so whatever they need afterwards is held in shared state
 * or local copies.
 */
#include "core/miner/miner_manager.h"

#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"

#include "core/miner/open_file_limit.h"

#include <QPointer>
#include <QSet>

MinerManager::MinerManager(QObject *parent)
    : QObject(parent), m_logger(EventLog::instance()), m_refreshTimer([this] { return refreshAll(); }),
      m_probe(&Miner::fromService) {
    // Static, so the limit is raised once per process and later managers reuse the result.
    static const long openFileLimit = raiseOpenFileLimit();
    m_maxProbesInFlight = probePoolFor(openFileLimit);
    static bool noted = false;
    if (m_maxProbesInFlight < MaxProbesInFlight && !noted) {
        noted = true;
        m_logger.info(SmallPoolNote.arg(QString::number(openFileLimit), QString::number(m_maxProbesInFlight)));
    }
}

// A negative limit puts no bound on the pool. Otherwise a limit 200 above ReservedDescriptors
// gives 100 before the clamp, and one below the reserve still gives 16. The clamp works on long,
// so the cast to int cannot overflow.
int MinerManager::probePoolFor(long openFileLimit) {
    if (openFileLimit < 0)
        return MaxProbesInFlight;
    const long pool = (openFileLimit - ReservedDescriptors) / 2;
    return int(std::clamp<long>(pool, 16, MaxProbesInFlight));
}

MinerManager::~MinerManager() = default;

// Returns -1 for a miner not in the fleet. The search needs the same ordering that addMiner
// inserts by.
qsizetype MinerManager::indexOf(const Miner &miner) const {
    const auto it = std::lower_bound(m_miners.cbegin(), m_miners.cend(), &miner,
                                     [](const MinerPtr &a, const Miner *b) { return Miner::compare(*a, *b) < 0; });
    if (it == m_miners.cend() || Miner::compare(**it, miner) != 0)
        return -1;
    return it - m_miners.cbegin();
}

// What the probing workers of one scan share. Each holds it, so it outlives whichever of them, or
// the scan itself, ends first.
struct MinerManager::ScanState {
    explicit ScanState(std::shared_ptr<const MinerScanRange> scanned)
        : range(std::move(scanned)), addresses(range->iterator()) {}
    // Must stay declared before addresses: members are initialised in declaration order, and the
    // iterator is made from this one.
    std::shared_ptr<const MinerScanRange> range; // the iterator walks it
    MinerScanRangeIterator addresses;
    // The first failure of a probe; once set, no worker takes another address.
    std::exception_ptr error;
};

QCoro::Task<> MinerManager::findMiners(std::shared_ptr<const MinerScanRange> range) {
    // The range is walked once, in order, by a bounded pool of probing workers: the first addresses
    // start at once, and each ended probe starts the next address.
    auto state = std::make_shared<ScanState>(range);
    // Overlapping scans share one progress: only a scan that starts when none is running resets
    // it, later ones add their size to the total.
    if (m_findsRunning++ == 0)
        m_scanProgress = {};
    m_scanProgress.total += range->size();
    emit scanProgressChanged();
    const QPointer<MinerManager> self(this);
    std::vector<QCoro::Task<>> workers;
    workers.reserve(static_cast<size_t>(m_maxProbesInFlight));
    // Each task runs at once up to its first suspension. With fewer addresses than workers, the
    // surplus ones find the iterator at its end and finish.
    for (int i = 0; i < m_maxProbesInFlight; ++i)
        workers.push_back(probeWorker(state));
    for (auto &worker : workers)
        co_await worker;
    if (self)
        --m_findsRunning;
    // Rethrown only here, after every worker has ended, so no probe of this scan is still running
    // when the caller sees the failure.
    if (state->error)
        std::rethrow_exception(state->error);
}

QCoro::Task<> MinerManager::probeWorker(std::shared_ptr<ScanState> state) {
    const QPointer<MinerManager> self(this);
    while (!state->error && state->addresses.moveNext()) {
        // Taken before the await, because other workers move the shared iterator while this one is
        // suspended.
        const QString host = state->addresses.current().toString();
        m_peakProbesInFlight = std::max(m_peakProbesInFlight, ++m_probesInFlight);
        MinerPtr miner;
        try {
            miner = co_await m_probe(host);
        } catch (...) {
            // A probe never fails by design; one that does ends the scan, and nothing found after it
            // is added.
            if (!state->error)
                state->error = std::current_exception();
        }
        // The manager may have been destroyed during the probe; from here on members are touched
        // only if it still exists.
        if (!self)
            co_return;
        --m_probesInFlight;
        ++m_scanProgress.checked;
        if (miner && !state->error) {
            // Counts answers, not additions: a miner already in the fleet is counted here although
            // addMiner drops it.
            ++m_scanProgress.found;
            addMiner(miner);
        }
        emit scanProgressChanged();
    }
}

void MinerManager::addMiner(const MinerPtr &miner) {
    const auto position =
        std::lower_bound(m_miners.begin(), m_miners.end(), miner,
                         [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
    // A miner found again stays as it is; the new object is dropped.
    if (position == m_miners.end() || Miner::compare(**position, *miner) != 0) {
        // Worked out before the insertion, which invalidates the iterator. Inserting B between A
        // and C signals index 1.
        const qsizetype index = position - m_miners.begin();
        m_miners.insert(position, miner);
        emit minerInserted(index);
    }
    emit changed();
}

void MinerManager::select(const MinerPtr &miner) {
    if (!m_selectionKeys.contains(miner->identityKey())) {
        // The size before the push is the position the miner is about to take.
        m_selectionKeys.insert(miner->identityKey(), static_cast<qsizetype>(m_selection.size()));
        m_selection.push_back(miner);
    }
    m_logger.info(QStringLiteral("Added Miner to selection."));
    emit changed();
}

void MinerManager::deselect(const MinerPtr &miner) {
    if (m_selectionKeys.remove(miner->identityKey())) {
        std::erase_if(m_selection,
                      [&miner](const MinerPtr &selected) { return Miner::compare(*selected, *miner) == 0; });
        // Erasing shifts the later entries, so the positions are rebuilt: without b, c in [a, b,
        // c] moves from 2 to 1.
        m_selectionKeys.clear();
        for (size_t i = 0; i < m_selection.size(); ++i)
            m_selectionKeys.insert(m_selection[i]->identityKey(), static_cast<qsizetype>(i));
    }
    m_logger.info(QStringLiteral("Removed Miner to selection."));
    emit changed();
}

void MinerManager::selectAll() {
    for (const MinerPtr &miner : m_miners) {
        if (!m_selectionKeys.contains(miner->identityKey())) {
            m_selectionKeys.insert(miner->identityKey(), static_cast<qsizetype>(m_selection.size()));
            m_selection.push_back(miner);
        }
    }
    m_logger.info(QStringLiteral("Added All Miners to selection."));
    emit changed();
}

void MinerManager::deselectAll() {
    m_selection.clear();
    m_selectionKeys.clear();
    m_logger.info(QStringLiteral("Removed all Miners from selection."));
    emit changed();
}

void MinerManager::selectMiners(const std::vector<MinerPtr> &miners) {
    for (const MinerPtr &miner : miners) {
        if (!m_selectionKeys.contains(miner->identityKey())) {
            m_selectionKeys.insert(miner->identityKey(), static_cast<qsizetype>(m_selection.size()));
            m_selection.push_back(miner);
        }
    }
    m_logger.info(QStringLiteral("Added %1 Miners to selection.").arg(miners.size()));
    emit changed();
}

void MinerManager::deselectMiners(const std::vector<MinerPtr> &miners) {
    // Gathering the keys first allows one pass over the selection and one rebuild, however many
    // miners leave.
    QSet<QString> leaving;
    for (const MinerPtr &miner : miners)
        leaving.insert(miner->identityKey());
    std::erase_if(m_selection,
                  [&leaving](const MinerPtr &selected) { return leaving.contains(selected->identityKey()); });
    m_selectionKeys.clear();
    for (size_t i = 0; i < m_selection.size(); ++i)
        m_selectionKeys.insert(m_selection[i]->identityKey(), static_cast<qsizetype>(i));
    m_logger.info(QStringLiteral("Removed %1 Miners from selection.").arg(miners.size()));
    emit changed();
}

bool MinerManager::isSelected(const Miner &miner) const {
    return m_selectionKeys.contains(miner.identityKey());
}

// Compares sizes only, so an empty fleet with an empty selection counts as full.
bool MinerManager::isSelectionFull() const {
    return m_selection.size() == m_miners.size();
}

void MinerManager::setRefreshDelay(std::chrono::milliseconds delay) {
    m_refreshTimer.setup(delay);
}

QCoro::Task<> MinerManager::refreshAll() {
    m_logger.info(QStringLiteral("Started periodic network scan."));
    // Each refresh keeps its miner alive to its end, whatever becomes of the fleet meanwhile.
    const std::vector<MinerPtr> miners = m_miners;
    // All refreshes are started before the first is awaited, so they overlap and a slow miner does
    // not delay the others' requests.
    std::vector<QCoro::Task<>> refreshes;
    refreshes.reserve(miners.size());
    for (const MinerPtr &miner : miners)
        refreshes.push_back(miner->refresh());
    for (auto &refresh : refreshes)
        co_await refresh;
}

QCoro::Task<> MinerManager::waitForFirstRefreshes() {
    // A copy, since the fleet may change while this is suspended; miners added later are not
    // waited for.
    const std::vector<MinerPtr> miners = m_miners;
    for (const MinerPtr &miner : miners)
        co_await miner->waitForFirstRefresh();
}
