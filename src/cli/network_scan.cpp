#include "network_scan.h"

#include "async/failure.h"
#include "console.h"
#include "eventlog/event_log.h"
#include "miner/miner_manager.h"
#include "settings/settings.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

QCoro::Task<bool> NetworkScan::run(MinerManager &manager, std::vector<MinerScanRangeByIntervals::Interval> intervals,
                                   const Settings &settings, std::chrono::milliseconds refreshTimeout) {
    EventLog &log = EventLog::instance();
    log.info(QStringLiteral("Network scan started."));
    try {
        std::shared_ptr<const MinerScanRange> range;
        if (intervals.empty())
            range = MinerScanRange::fromInterval(settings.scanIntervalFirst(), settings.scanIntervalLast());
        else
            range = std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
        co_await manager.findMiners(range);
        log.info(QStringLiteral("Network scan ended successfully."));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        log.error(QStringLiteral("Network scan failed: ") + text);
        Console::error(QStringLiteral("Network scan failed: ") + text);
        co_return false;
    }
    QDeadlineTimer deadline(refreshTimeout);
    const std::vector<MinerManager::MinerPtr> miners(manager.begin(), manager.end());
    for (const MinerManager::MinerPtr &miner : miners) {
        if (!miner->isFirstRefreshDone() && !deadline.hasExpired())
            co_await qCoro(miner.get(), &Miner::firstRefreshDone, std::chrono::milliseconds(deadline.remainingTime()));
        if (!miner->isFirstRefreshDone())
            Console::error(QStringLiteral("%1 did not report its information within %2 s")
                               .arg(miner->name())
                               .arg(refreshTimeout.count() / 1000.0));
    }
    co_return true;
}
