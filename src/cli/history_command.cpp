#include "cli/history_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/history_formatter.h"
#include "core/history/update_history.h"

HistoryCommand::HistoryCommand(const CliArguments &arguments) : m_arguments(arguments) {}

int HistoryCommand::run() {
    const UpdateHistory history;
    // A file set aside is worth knowing even when the new one opened.
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;

    UpdateHistory::Filter filter;
    if (m_arguments.historyMiner)
        filter.address = m_arguments.historyMiner->toString();
    QList<UpdateHistory::Row> rows;
    try {
        rows = history.query(filter);
    } catch (const Failure &failure) {
        Console::error(failure.text());
        return ExitCode::Failure;
    }

    switch (m_arguments.format) {
    case CliArguments::Format::Json:
        Console::out(HistoryFormatter::json(rows));
        break;
    case CliArguments::Format::Csv:
        Console::out(HistoryFormatter::csv(rows));
        break;
    case CliArguments::Format::Table:
        if (rows.isEmpty())
            Console::error(QStringLiteral("no update attempts recorded"));
        else
            Console::out(HistoryFormatter::table(rows));
        break;
    }
    return ExitCode::Success;
}
