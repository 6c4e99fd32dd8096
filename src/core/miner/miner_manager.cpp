#include "miner/miner_manager.h"

#include "async/delay.h"
#include "eventlog/event_log.h"
#include "miner/open_file_limit.h"

MinerManager::MinerManager(QObject *parent)
    : QObject(parent), m_logger(EventLog::instance()),
      m_refreshTimer([this] { return refreshAll(); }), m_probe(&Miner::fromService) {
    static const long openFileLimit = raiseOpenFileLimit();
    Q_UNUSED(openFileLimit);
}

MinerManager::~MinerManager() = default;

qsizetype MinerManager::indexOf(const Miner &miner) const {
    const auto it = std::lower_bound(m_miners.cbegin(), m_miners.cend(), &miner,
                                     [](const MinerPtr &a, const Miner *b) { return Miner::compare(*a, *b) < 0; });
    if (it == m_miners.cend() || Miner::compare(**it, miner) != 0)
        return -1;
    return it - m_miners.cbegin();
}

QCoro::Task<> MinerManager::findMiners(std::shared_ptr<const MinerScanRange> range) {
    // The range is walked once, in order, by a bounded pool of probing workers: the first addresses
    // start at once, and each ended probe starts the next address.
    MinerScanRangeIterator addresses = range->iterator();
    std::vector<QCoro::Task<>> workers;
    workers.reserve(static_cast<size_t>(m_maxProbesInFlight));
    for (int i = 0; i < m_maxProbesInFlight; ++i)
        workers.push_back(probeWorker(addresses));
    for (auto &worker : workers)
        co_await worker;
}

QCoro::Task<> MinerManager::probeWorker(MinerScanRangeIterator &addresses) {
    while (addresses.moveNext()) {
        const QString host = addresses.current().toString();
        m_peakProbesInFlight = std::max(m_peakProbesInFlight, ++m_probesInFlight);
        MinerPtr miner = co_await m_probe(host);
        --m_probesInFlight;
        if (miner)
            addMiner(miner);
    }
}

void MinerManager::addMiner(const MinerPtr &miner) {
    const auto position = std::lower_bound(m_miners.begin(), m_miners.end(), miner, [](const MinerPtr &a, const MinerPtr &b) {
        return Miner::compare(*a, *b) < 0;
    });
    // A miner found again stays as it is; the new object is dropped.
    if (position == m_miners.end() || Miner::compare(**position, *miner) != 0) {
        const qsizetype index = position - m_miners.begin();
        m_miners.insert(position, miner);
        emit minerInserted(index);
    }
    emit changed();
}

void MinerManager::select(const MinerPtr &miner) {
    if (!m_selectionKeys.contains(miner->identityKey())) {
        m_selectionKeys.insert(miner->identityKey(), static_cast<qsizetype>(m_selection.size()));
        m_selection.push_back(miner);
    }
    m_logger.info(QStringLiteral("Added Miner to selection."));
    emit changed();
}

void MinerManager::deselect(const MinerPtr &miner) {
    if (m_selectionKeys.remove(miner->identityKey())) {
        std::erase_if(m_selection, [&miner](const MinerPtr &selected) { return Miner::compare(*selected, *miner) == 0; });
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

bool MinerManager::isSelected(const Miner &miner) const { return m_selectionKeys.contains(miner.identityKey()); }

bool MinerManager::isSelectionFull() const { return m_selection.size() == m_miners.size(); }

void MinerManager::setRefreshDelay(std::chrono::milliseconds delay) { m_refreshTimer.setup(delay); }

QCoro::Task<> MinerManager::refreshAll() {
    m_logger.info(QStringLiteral("Started periodic network scan."));
    std::vector<QCoro::Task<>> refreshes;
    refreshes.reserve(m_miners.size());
    for (const MinerPtr &miner : m_miners)
        refreshes.push_back(miner->refresh());
    for (auto &refresh : refreshes)
        co_await refresh;
}

QCoro::Task<bool> MinerManager::updateSelection(QString password, QString channel, int limit) {
    // A limit of 0 would admit nobody and the bulk update would wait for ever.
    m_updateLock.setLimit(std::max(1, limit));
    const std::vector<MinerPtr> selected = m_selection;
    std::vector<QCoro::Task<bool>> tasks;
    tasks.reserve(selected.size());
    for (const MinerPtr &miner : selected)
        tasks.push_back(updateOne(miner, password, channel, m_updateGeneration));
    bool allSucceeded = true;
    for (auto &task : tasks)
        allSucceeded = co_await task && allSucceeded;
    co_return allSucceeded;
}

void MinerManager::cancelPendingUpdates() { ++m_updateGeneration; }

QCoro::Task<bool> MinerManager::updateOne(MinerPtr miner, QString password, QString channel, quint64 generation) {
    // Each task starts on a later turn of the event loop, in selection order.
    co_await delay(std::chrono::milliseconds(0));
    if (generation != m_updateGeneration)
        co_return false;
    co_await m_updateLock.acquire();
    co_await miner->acquire();
    // Waiting for the slot and the miner can span a cancellation.
    bool result = false;
    if (generation == m_updateGeneration)
        result = co_await miner->update(password, channel);
    miner->release();
    m_updateLock.release();
    co_return result;
}

QCoro::Task<> MinerManager::waitForFirstRefreshes() {
    const std::vector<MinerPtr> miners = m_miners;
    for (const MinerPtr &miner : miners)
        co_await miner->waitForFirstRefresh();
}
