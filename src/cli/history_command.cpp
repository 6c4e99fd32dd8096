#include "cli/history_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/history_formatter.h"
#include "core/history/update_history.h"

HistoryCommand::HistoryCommand(const CliArguments &arguments) : m_arguments(arguments) {}

int HistoryCommand::run() {
    // Reading changes nothing: not an older file's schema, not a damaged or a newer file's name.
    const UpdateHistory history(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    // What is wrong with the file, or a newer version that owns it, is worth knowing even when it opened.
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;

    UpdateHistory::Filter filter;
    if (m_arguments.historyMiner)
        filter.address = m_arguments.historyMiner->toString();
    filter.identity = m_arguments.historyMac;
    filter.since = m_arguments.historySince;
    filter.until = m_arguments.historyUntil;
    filter.limit = m_arguments.historyLimit.value_or(0);

    HistoryFormatter formatter(m_arguments.format, [](const QString &text) { Console::out(text); });
    try {
        history.read(filter, [&formatter](const UpdateHistory::Row &row) {
            formatter.add(row);
            return true;
        });
    } catch (const Failure &failure) {
        // What was printed stays a whole document: the closing text still goes out.
        formatter.finish();
        Console::error(failure.text());
        return ExitCode::Failure;
    }
    formatter.finish();
    if (const QString waiting = history.waitingNotice(); !waiting.isEmpty())
        Console::error(waiting);
    if (formatter.count() == 0 && m_arguments.format == CliArguments::Format::Table)
        Console::error(QStringLiteral("no update attempts recorded"));
    return ExitCode::Success;
}
