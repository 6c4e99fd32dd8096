#pragma once

#include "miner/miner_scan_range_by_intervals.h"

#include <QCoroTask>

#include <vector>

class MinerManager;
class Settings;

// The scan action of the fleet, with its event-log messages, followed by the wait for every miner
// found to report its information.
class NetworkScan final {
public:
    NetworkScan() = delete;

    // Scans the intervals, or the settings' range when there are none. True when the scan ended
    // normally; a failure is logged and written to stderr.
    static QCoro::Task<bool> run(MinerManager &manager, std::vector<MinerScanRangeByIntervals::Interval> intervals,
                                 const Settings &settings);
};
