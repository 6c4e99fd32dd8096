#include "network_scan.h"

#include "async/failure.h"
#include "console.h"
#include "eventlog/event_log.h"
#include "miner/miner_manager.h"
#include "settings/settings.h"

QCoro::Task<bool> NetworkScan::run(MinerManager &manager, std::vector<MinerScanRangeByIntervals::Interval> intervals,
                                   const Settings &settings) {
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
    co_await manager.waitForFirstRefreshes();
    co_return true;
}
