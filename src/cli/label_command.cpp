/*
 * Carries out one of three label jobs on the update history: exporting all labels as CSV,
 * importing them from a file, or setting them on named miners. run() opens the history with the
 * access the job needs, picks the job, and turns any Failure thrown on the way into a message and
 * an exit code. Both writing jobs check their whole input first and hand the history a single
 * call, so that a bad name or line is reported before any label is changed.
 */
#include "cli/label_command.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "core/async/failure.h"
#include "core/history/update_history.h"
#include "core/inventory/label_csv.h"

#include <QFile>

LabelCommand::LabelCommand(const CliArguments &arguments) : m_arguments(arguments) {}

int LabelCommand::run() {
    // An export only reads.
    UpdateHistory history(UpdateHistory::standardPath(), nullptr,
                          m_arguments.exportLabels ? UpdateHistory::Access::Read : UpdateHistory::Access::Write);
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;
    try {
        // The export comes first: the history was opened for reading in that case, so neither
        // writing job may be reached with it.
        if (m_arguments.exportLabels)
            return exportAll(history);
        if (!m_arguments.importPath.isEmpty())
            return importFile(history);
        return set(history);
    } catch (const Failure &failure) {
        Console::error(failure.text());
        return ExitCode::Failure;
    }
}

int LabelCommand::set(UpdateHistory &history) {
    // Every miner named must be known: a typing slip is said, and nothing is labelled.
    QStringList unknown;
    // Each name is looked up by itself, as an identity or an address, and all unknown ones are
    // collected, so one run shows every slip.
    for (const QString &name : m_arguments.labelMiners) {
        UpdateHistory::InventoryFilter filter;
        filter.identityOrAddress = name;
        if (history.inventory(filter).empty())
            unknown << name;
    }
    if (!unknown.isEmpty()) {
        Console::error(QStringLiteral("not in the inventory (scan first): %1; no labels were changed")
                           .arg(unknown.join(QStringLiteral(", "))));
        return ExitCode::Failure;
    }
    LabelChange change;
    change.site = m_arguments.site;
    change.rack = m_arguments.rack;
    change.position = m_arguments.position;
    change.addTags = m_arguments.addTags;
    change.removeTags = m_arguments.removeTags;
    // One call for all miners; the count printed is the one the history returns, not the number of
    // names given.
    const int changed = history.setLabels(m_arguments.labelMiners, change);
    Console::out(QStringLiteral("%1 miners labelled\n").arg(changed));
    return ExitCode::Success;
}

int LabelCommand::importFile(UpdateHistory &history) {
    QFile file(m_arguments.importPath);
    if (!file.open(QIODevice::ReadOnly)) {
        Console::error(QStringLiteral("cannot read %1: %2").arg(m_arguments.importPath, file.errorString()));
        return ExitCode::Failure;
    }
    // One byte above the limit is asked for: a file of exactly 64 MiB passes, while a larger one
    // shows itself by that extra byte without being read whole.
    const QByteArray bytes = file.read(MaxImportSize + 1);
    if (bytes.size() > MaxImportSize) {
        Console::error(QStringLiteral("%1 is larger than %2 MiB; nothing was imported")
                           .arg(m_arguments.importPath)
                           .arg(MaxImportSize / (1024 * 1024)));
        // A file that is too large or does not parse ends with the usage code; one that cannot be
        // opened, or that names unknown miners, ends with the failure code.
        return ExitCode::Usage;
    }
    const LabelCsv::Parsed parsed = LabelCsv::parse(QString::fromUtf8(bytes));
    // A single bad line rejects the whole file, after every error in it has been printed with the
    // file's path.
    if (!parsed.errors.isEmpty()) {
        for (const QString &error : parsed.errors)
            Console::error(m_arguments.importPath + QStringLiteral(": ") + error);
        Console::error(QStringLiteral("nothing was imported"));
        return ExitCode::Usage;
    }
    // The message below relies on replaceLabels() leaving all labels alone when it returns names.
    const QStringList unknown = history.replaceLabels(parsed.rows);
    if (!unknown.isEmpty()) {
        Console::error(QStringLiteral("not in the inventory (scan first): %1; nothing was imported")
                           .arg(unknown.join(QStringLiteral(", "))));
        return ExitCode::Failure;
    }
    Console::out(QStringLiteral("labels of %1 miners imported\n").arg(parsed.rows.size()));
    return ExitCode::Success;
}

// Writes the heading, then a line for each entry as it is read. If reading throws midway, run()
// reports it, and the lines already printed stay printed.
int LabelCommand::exportAll(const UpdateHistory &history) {
    Console::out(LabelCsv::header());
    history.readInventory({}, [](const InventoryEntry &entry) {
        Console::out(LabelCsv::line(entry));
        return true;
    });
    return ExitCode::Success;
}
