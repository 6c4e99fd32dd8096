/*
 * Lists the inventory or forgets miners in it, depending on whether names to forget were given.
 * The listing opens the history for reading only and streams each entry through an
 * InventoryFormatter to Console::out, so no full list is built here. Forgetting opens the history
 * with its default access and works through the names one by one. Notices, hints and failures go
 * to Console::error in both, which keeps the listing itself fit for a pipe.
 */
#include "cli/inventory_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/inventory_formatter.h"
#include "core/history/update_history.h"

InventoryCommand::InventoryCommand(const CliArguments &arguments) : m_arguments(arguments) {}

int InventoryCommand::run() {
    if (!m_arguments.forget.isEmpty())
        return forget();
    const UpdateHistory history(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;

    UpdateHistory::InventoryFilter filter;
    filter.missingOnly = m_arguments.missing;
    InventoryFormatter formatter(m_arguments.format, [](const QString &text) { Console::out(text); });
    try {
        history.readInventory(filter, [&formatter](const InventoryEntry &entry) {
            formatter.add(entry);
            return true;
        });
    } catch (const Failure &failure) {
        // Closed on a failure too: the formatter wrote its opening when it was built, so a JSON
        // array would otherwise stay without its end.
        formatter.finish();
        Console::error(failure.text());
        return ExitCode::Failure;
    }
    formatter.finish();
    if (const QString waiting = history.waitingNotice(); !waiting.isEmpty())
        Console::error(waiting);
    // An empty table writes nothing at all, hence the hint; JSON still gives an empty array and
    // CSV its heading line.
    if (formatter.count() == 0 && m_arguments.format == CliArguments::Format::Table)
        Console::error(m_arguments.missing ? QStringLiteral("no missing miners") : QStringLiteral("no miners known"));
    return ExitCode::Success;
}

int InventoryCommand::forget() {
    UpdateHistory history;
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;
    try {
        // Only missing miners go: one that answers now would come back at the next scan as new,
        // its labels lost.
        int forgotten = 0;
        for (const QString &name : m_arguments.forget) {
            // One name a call, so that a count of zero can be pinned on the name that caused it.
            const int gone = history.forget({name});
            if (gone == 0)
                Console::error(QStringLiteral("%1 is not a missing miner of the inventory; it was kept").arg(name));
            forgotten += gone;
        }
        Console::out(QStringLiteral("%1 miners forgotten\n").arg(forgotten));
        // Names forgotten before a kept one stay forgotten: with two names and one kept, 1 is not
        // 2 and the run fails, though one miner is gone.
        return forgotten == m_arguments.forget.size() ? ExitCode::Success : ExitCode::Failure;
    } catch (const Failure &failure) {
        Console::error(failure.text());
        return ExitCode::Failure;
    }
}
