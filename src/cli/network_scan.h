#pragma once

#include "core/inventory/inventory_changes.h"
#include "core/miner/miner_scan_range_by_intervals.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

class ConsoleInput;
class FleetOperations;
class Settings;

// The scan action of the fleet, with its event-log messages, followed by the wait for every miner
// found to report its information.
class NetworkScan final {
public:
    // A miner's information request has no time-out of its own: one device that accepts the
    // connection and never answers must not hold a scripted run for ever.
    static constexpr std::chrono::milliseconds DefaultRefreshTimeout{30000};

    // A range larger than this is most likely a typing slip (a /8 for a /24) and takes hours.
    static constexpr quint64 LargeRange = 65536;

    NetworkScan() = delete;

    // Whether a scan of `addresses` may start: always below LargeRange; above it only with --yes
    // or after a yes at the terminal. Off a terminal without --yes it is a usage error.
    static QCoro::Task<bool> allowSize(quint64 addresses, bool yes, ConsoleInput &input);

    // Scans the intervals, or the settings' range when there are none, then waits up to
    // refreshTimeout in all for the miners' first refreshes; a miner still silent then is named on
    // stderr and shown as it is. True when the scan ended normally; a failure is logged and
    // written to stderr.
    // Usage errors (a range too large without confirmation) are thrown before anything is scanned.
    static QCoro::Task<bool> run(FleetOperations &operations,
                                 std::vector<MinerScanRangeByIntervals::Interval> intervals, const Settings &settings,
                                 bool yes, ConsoleInput &input,
                                 std::chrono::milliseconds refreshTimeout = DefaultRefreshTimeout);

    // Records the last scan in the farm inventory (the update history's file); what it changed, or
    // nothing when the file could not be written, which is said on stderr.
    static std::optional<InventoryChanges> recordInInventory(const FleetOperations &operations);
};
