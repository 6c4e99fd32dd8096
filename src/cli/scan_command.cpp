/*
 * Scans the network, records the result in the farm inventory and prints either what changed or
 * the whole fleet. The miners live in a manager local to run(), so the recording and the table
 * rows are both made from it before run() ends. Results go out through Console::out and remarks
 * through Console::error, which keeps them apart for a program that reads JSON or CSV.
 */
#include "cli/scan_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/fleet_formatter.h"
#include "cli/inventory_formatter.h"
#include "cli/network_scan.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/history/update_history.h"
#include "core/settings/settings.h"

ScanCommand::ScanCommand(const CliArguments &arguments, ConsoleInput &input) : m_arguments(arguments), m_input(input) {}

QCoro::Task<int> ScanCommand::run() {
    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    MinerManager manager;
    if (!co_await NetworkScan::run(FleetOperations::of(manager), m_arguments.intervals, *settings, m_arguments.yes,
                                   m_input))
        co_return ExitCode::Failure;

    // Every scan goes into the farm inventory; a scan whose inventory cannot be written still prints
    // the fleet, unless the changes were asked for.
    std::optional<InventoryChanges> changes = NetworkScan::recordInInventory(FleetOperations::of(manager));
    if (m_arguments.changes) {
        if (!changes)
            co_return ExitCode::Failure;
        InventoryFormatter formatter(m_arguments.format, [](const QString &text) { Console::out(text); });
        for (const InventoryEntry &entry : changes->entries)
            formatter.add(entry);
        formatter.finish();
        // The remark is for a reader of the table; for the other formats an empty result is
        // whatever finish() leaves. Without a valid time in since there is no earlier moment to
        // name. No change is still a success.
        if (changes->entries.empty() && m_arguments.format == CliArguments::Format::Table)
            Console::error(changes->since.isValid()
                               ? QStringLiteral("nothing changed since %1")
                                     .arg(changes->since.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")))
                               : QStringLiteral("nothing changed"));
        co_return ExitCode::Success;
    }

    const QString channel = settings->softwareChannel();
    QList<MinerRow> rows;
    for (const MinerManager::MinerPtr &miner : manager)
        rows << MinerRow::of(*miner, channel);
    switch (m_arguments.format) {
    case CliArguments::Format::Json:
        Console::out(FleetFormatter::json(rows));
        break;
    case CliArguments::Format::Csv:
        Console::out(FleetFormatter::csv(rows));
        break;
    case CliArguments::Format::Table:
        if (!rows.isEmpty())
            Console::out(FleetFormatter::table(rows));
        break;
    }
    // Checked after the switch, so that JSON and CSV are printed for an empty fleet too; the exit
    // code then tells a script that no miner answered.
    if (rows.isEmpty()) {
        Console::error(QStringLiteral("no miners found"));
        co_return ExitCode::Failure;
    }
    co_return ExitCode::Success;
}
