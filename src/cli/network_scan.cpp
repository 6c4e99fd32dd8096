/*
 * Runs a fleet scan for a command and then records what it saw. run() settles the range, has
 * allowSize() confirm a large one, awaits the scan, and gives the miners found a limited time to
 * report. recordInInventory() is a separate step that takes the last sighting from the same
 * FleetOperations, so it belongs after a scan. Failures are printed here and come back as false or
 * as no value, while a usage error is thrown on to the caller.
 */
#include "cli/network_scan.h"

#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/usage_error.h"
#include "core/async/failure.h"
#include "core/async/signal_wait.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/history/update_history.h"
#include "core/settings/settings.h"

#include <QDeadlineTimer>
#include <QDir>

// The manager, the settings and the console input are the running command's, which awaits these
// to their end.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<bool> NetworkScan::allowSize(quint64 addresses, bool yes, ConsoleInput &input) {
    // The limit itself still passes: 65536 addresses start without a question, 65537 need a yes.
    if (addresses <= LargeRange || yes)
        co_return true;
    // Without a terminal nobody can answer, so the run stops with an error instead of waiting for
    // input.
    if (!Console::isInputTerminal())
        throw UsageError(QStringLiteral("the range holds %1 addresses (more than %2); give --yes to scan it")
                             .arg(QString::number(addresses), QString::number(LargeRange)));
    co_return co_await input.askYesNo(
        QStringLiteral("Scan %1 addresses? This can take a long time. [y/N] ").arg(addresses));
}

QCoro::Task<bool> NetworkScan::run(FleetOperations &operations,
                                   std::vector<MinerScanRangeByIntervals::Interval> intervals, const Settings &settings,
                                   bool yes, ConsoleInput &input, std::chrono::milliseconds refreshTimeout) {
    std::shared_ptr<const MinerScanRange> range;
    try {
        // No intervals means the range from the settings; building either range may throw, and
        // both are handled below.
        if (intervals.empty())
            range = settings.scanRange();
        else
            range = std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
    } catch (...) {
        // The scan itself has not begun, so nothing else has logged it: the start message is
        // written here as well, to give the event log the usual pair of start and failure.
        const QString text = errorText(std::current_exception());
        EventLog::instance().info(FleetOperations::ScanStartedMessage);
        EventLog::instance().error(FleetOperations::ScanFailedPrefix + text);
        Console::error(FleetOperations::ScanFailedPrefix + text);
        co_return false;
    }
    if (!co_await allowSize(range->size(), yes, input)) {
        Console::error(QStringLiteral("scan cancelled"));
        co_return false;
    }
    const ScanResult scanned = co_await operations.scan(range);
    if (!scanned.succeeded) {
        Console::error(FleetOperations::ScanFailedPrefix + scanned.failureText);
        co_return false;
    }
    const MinerManager &manager = operations.fleet();
    // One deadline for all miners, not one each: with 30 s in all, a first miner that takes 20 s
    // leaves 10 s for the rest.
    QDeadlineTimer deadline(refreshTimeout);
    // A copy, because the fleet may change while this coroutine is suspended in the loop, and that
    // must not upset the iteration.
    const std::vector<MinerManager::MinerPtr> miners(manager.begin(), manager.end());
    for (const MinerManager::MinerPtr &miner : miners) {
        // Once the deadline has passed, the remaining miners are only checked, not waited for.
        if (!miner->isFirstRefreshDone() && !deadline.hasExpired())
            co_await signalWithin(miner.get(), &Miner::firstRefreshDone,
                                  std::chrono::milliseconds(deadline.remainingTime()));
        // Asked of the miner itself: one that reported while another was being awaited is not
        // named here.
        if (!miner->isFirstRefreshDone())
            Console::error(QStringLiteral("%1 did not report its information within %2 s")
                               .arg(miner->name())
                               .arg(double(refreshTimeout.count()) / 1000.0));
    }
    // Silent miners do not make the scan a failure.
    co_return true;
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

std::optional<InventoryChanges> NetworkScan::recordInInventory(const FleetOperations &operations) {
    UpdateHistory history;
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return std::nullopt;
    // Kept in a variable because the same sighting is needed again for the journal if recording
    // fails.
    const InventoryScan scan = operations.lastSighting();
    try {
        return history.recordScan(scan);
    } catch (const Failure &failure) {
        Console::error(failure.text());
        // A file another process holds for long keeps the scan in its journal, for the next program
        // that records into it; one that cannot be written at all (read-only, a newer version's) does not.
        if (!history.isWritable())
            return std::nullopt;
        // A returned text is the reason why the scan could not be kept; no text means it waits in
        // the journal. Either way there are no changes to hand back, since the inventory was not
        // updated.
        if (const std::optional<QString> failed = history.keepForLater(scan))
            Console::error(QStringLiteral("the scan was not recorded: ") + *failed);
        else
            Console::error(QStringLiteral("the scan waits in %1; the next Tavro program that records into the "
                                          "history adds it")
                               .arg(QDir::toNativeSeparators(history.journalPath())));
        return std::nullopt;
    }
}
