#include "core/fleet/miner_manager.h"

#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"

#include "core/miner/open_file_limit.h"

#include <QPointer>
#include <QSet>

#include <coroutine>
#include <utility>

MinerManager::MinerManager(QObject *parent)
    : QObject(parent), m_logger(EventLog::instance()), m_refreshTimer([this] { return refreshAll(); }),
      m_probe(&Miner::fromAcceptingService) {
    static const long openFileLimit = raiseOpenFileLimit();
    m_maxProbesInFlight = probePoolFor(openFileLimit);
    static bool noted = false;
    if (m_maxProbesInFlight < MaxProbesInFlight && !noted) {
        noted = true;
        m_logger.info(SmallPoolNote.arg(QString::number(openFileLimit), QString::number(m_maxProbesInFlight)));
    }
}

int MinerManager::probePoolFor(long openFileLimit) {
    if (openFileLimit < 0)
        return MaxProbesInFlight;
    const long pool = (openFileLimit - ReservedDescriptors) / 2;
    return int(std::clamp<long>(pool, 16, MaxProbesInFlight));
}

MinerManager::~MinerManager() = default;

qsizetype MinerManager::indexOf(const Miner &miner) const {
    const auto it = std::lower_bound(m_miners.cbegin(), m_miners.cend(), &miner,
                                     [](const MinerPtr &a, const Miner *b) { return Miner::compare(*a, *b) < 0; });
    if (it == m_miners.cend() || Miner::compare(**it, miner) != 0)
        return -1;
    return it - m_miners.cbegin();
}

namespace {
// Connection checks in flight when a scan starts. Where absent addresses refuse at once, a few dozen
// keep the scan as fast as it can go, and each socket more only costs the kernel memory and time;
// where they stay silent, checks wait out their time-out, and the window doubles every tick in which
// fewer than a window's worth of them ended, up to the whole pool.
constexpr int FirstCheckWindow = 64;
constexpr auto CheckWindowTick = std::chrono::milliseconds(20);
} // namespace

// What the probing workers of one scan share. Each holds it, so it outlives whichever of them, or
// the scan itself, ends first.
struct MinerManager::ScanState {
    ScanState(std::shared_ptr<const MinerScanRange> scanned, int pool, int firstWindow)
        : range(std::move(scanned)), addresses(range->iterator()), pool(pool), window(firstWindow) {}
    std::shared_ptr<const MinerScanRange> range; // the iterator walks it
    MinerScanRangeIterator addresses;
    std::exception_ptr error;
    // Set once the range is walked, the scan failed or the manager went: workers waiting for a
    // place leave.
    bool finished = false;
    int pool;
    int window;
    int checking = 0;
    quint64 ended = 0;
    quint64 endedAtTick = 0;
    std::vector<std::coroutine_handle<>> waiting;

    // A worker's wait for a place in the window.
    struct Place {
        ScanState *state;
        bool await_ready() const noexcept { return state->finished || state->checking < state->window; }
        void await_suspend(std::coroutine_handle<> worker) { state->waiting.push_back(worker); }
        void await_resume() const noexcept {}
    };

    void tick() {
        if (ended - endedAtTick < quint64(window)) {
            window = std::min(pool, window * 2);
            // Resumed one at a time: each takes its place before the next is looked at.
            while (!finished && checking < window && !waiting.empty()) {
                const std::coroutine_handle<> worker = waiting.back();
                waiting.pop_back();
                worker.resume();
            }
        }
        endedAtTick = ended;
    }

    void finish() {
        finished = true;
        // Taken first: a resumed worker leaves and finishes too, and must find nobody left here.
        for (const std::coroutine_handle<> worker : std::exchange(waiting, {}))
            worker.resume();
    }
};

QCoro::Task<> MinerManager::findMiners(std::shared_ptr<const MinerScanRange> range) {
    // The range is walked once, in order, by a bounded pool of probing workers: the first addresses
    // start at once, and each ended probe starts the next address.
    // No more workers than addresses: a small range would otherwise pay for the whole pool.
    const int count = int(std::min<quint64>(quint64(m_maxProbesInFlight), range->size()));
    // A probe set from outside runs as it is, all of the pool at once.
    const int firstWindow = m_connectionFirst ? std::min(count, FirstCheckWindow) : count;
    auto state = std::make_shared<ScanState>(range, count, firstWindow);
    if (m_findsRunning++ == 0) {
        m_scanProgress = {};
        m_lastFound.clear();
    }
    m_scanProgress.total += range->size();
    emit scanProgressChanged();
    const QPointer<MinerManager> self(this);
    std::vector<QCoro::Task<>> workers;
    workers.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        workers.push_back(probeWorker(state));
    while (!state->finished && state->window < state->pool) {
        co_await delay(CheckWindowTick);
        state->tick();
    }
    for (auto &worker : workers)
        co_await worker;
    if (self)
        --m_findsRunning;
    if (state->error)
        std::rethrow_exception(state->error);
}

QCoro::Task<> MinerManager::probeWorker(std::shared_ptr<ScanState> state) {
    const QPointer<MinerManager> self(this);
    while (true) {
        while (!state->finished && state->checking >= state->window)
            co_await ScanState::Place{state.get()};
        if (state->finished || state->error || !state->addresses.moveNext())
            break;
        const quint32 address = state->addresses.currentIPv4();
        ++state->checking;
        m_peakProbesInFlight = std::max(m_peakProbesInFlight, ++m_probesInFlight);
        MinerPtr miner;
        try {
            // Nearly every address of a range refuses or never answers: one that does not accept a
            // connection costs no text form, no task and no request.
            bool accepts = true;
            if (m_connectionFirst) {
                TcpConnectCheck::IPv4Check check = Miner::serviceCheck(address);
                accepts = co_await check.accepted();
            }
            if (accepts)
                miner = co_await m_probe(QHostAddress(address).toString());
        } catch (...) {
            // A probe never fails by design; one that does ends the scan, and nothing found after it
            // is added.
            if (!state->error)
                state->error = std::current_exception();
        }
        --state->checking;
        ++state->ended;
        if (!self)
            break;
        --m_probesInFlight;
        ++m_scanProgress.checked;
        if (miner && !state->error) {
            ++m_scanProgress.found;
            m_lastFound.push_back(addMiner(miner));
        }
        emit scanProgressChanged();
    }
    state->finish();
}

MinerManager::MinerPtr MinerManager::addMiner(const MinerPtr &miner) {
    const auto position =
        std::lower_bound(m_miners.begin(), m_miners.end(), miner,
                         [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
    // A miner found again stays as it is; the new object is dropped.
    MinerPtr kept = miner;
    if (position == m_miners.end() || Miner::compare(**position, *miner) != 0) {
        const qsizetype index = position - m_miners.begin();
        m_miners.insert(position, miner);
        emit minerInserted(index);
    } else {
        kept = *position;
    }
    emit changed();
    return kept;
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
        std::erase_if(m_selection,
                      [&miner](const MinerPtr &selected) { return Miner::compare(*selected, *miner) == 0; });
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
    std::vector<QCoro::Task<>> refreshes;
    refreshes.reserve(miners.size());
    for (const MinerPtr &miner : miners)
        refreshes.push_back(miner->refresh());
    for (auto &refresh : refreshes)
        co_await refresh;
}

QCoro::Task<> MinerManager::waitForFirstRefreshes() {
    const std::vector<MinerPtr> miners = m_miners;
    for (const MinerPtr &miner : miners)
        co_await miner->waitForFirstRefresh();
}
