#include "cli/scan_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/fleet_formatter.h"
#include "cli/network_scan.h"
#include "core/miner/fleet_operations.h"
#include "core/miner/miner_manager.h"
#include "core/settings/settings.h"

ScanCommand::ScanCommand(const CliArguments &arguments, ConsoleInput &input) : m_arguments(arguments), m_input(input) {}

QCoro::Task<int> ScanCommand::run() {
    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    MinerManager manager;
    if (!co_await NetworkScan::run(FleetOperations::of(manager), m_arguments.intervals, *settings, m_arguments.yes,
                                   m_input))
        co_return ExitCode::Failure;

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
    if (rows.isEmpty()) {
        Console::error(QStringLiteral("no miners found"));
        co_return ExitCode::Failure;
    }
    co_return ExitCode::Success;
}
