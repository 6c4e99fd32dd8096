#pragma once

#include "miner/miner_scan_range_by_intervals.h"

#include <QCoroTask>

#include <chrono>
#include <vector>

class MinerManager;
class Settings;

// The scan action of the fleet, with its event-log messages, followed by the wait for every miner
// found to report its information.
class NetworkScan final {
public:
    // A miner's information request has no time-out of its own: one device that accepts the
    // connection and never answers must not hold a scripted run for ever.
    static constexpr std::chrono::milliseconds DefaultRefreshTimeout{30000};

    NetworkScan() = delete;

    // Scans the intervals, or the settings' range when there are none, then waits up to
    // refreshTimeout in all for the miners' first refreshes; a miner still silent then is named on
    // stderr and shown as it is. True when the scan ended normally; a failure is logged and
    // written to stderr.
    static QCoro::Task<bool> run(MinerManager &manager, std::vector<MinerScanRangeByIntervals::Interval> intervals,
                                 const Settings &settings,
                                 std::chrono::milliseconds refreshTimeout = DefaultRefreshTimeout);
};
