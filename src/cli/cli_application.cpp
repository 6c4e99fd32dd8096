/*
 * Runs one tavro-cli command and turns its outcome into an exit code. run() awaits runCommand(),
 * which parses the arguments, answers help and version, opens the event log if one is asked for
 * and then hands over to a command object living in its own frame. Exceptions that leave
 * runCommand() become messages and codes in run(). Interrupts come in beside this path, through a
 * signal connected in the constructor, and reach a running update through m_update.
 */
#include "cli/cli_application.h"

#include "cli/cli_argument_parser.h"
#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/exit_code.h"
#include "cli/history_command.h"
#include "cli/interrupt_notifier.h"
#include "cli/inventory_command.h"
#include "cli/label_command.h"
#include "cli/rollout_command.h"
#include "cli/scan_command.h"
#include "cli/settings_command.h"
#include "cli/update_command.h"
#include "cli/usage_error.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"

#include <cstdio>
#include <cstdlib>

CliApplication::CliApplication(QStringList arguments, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)), m_interrupts(std::make_unique<InterruptNotifier>()),
      m_input(std::make_unique<ConsoleInput>()) {
    connect(m_interrupts.get(), &InterruptNotifier::interrupted, this, &CliApplication::onInterrupted);
}

CliApplication::~CliApplication() = default;

QCoro::Task<int> CliApplication::run() {
    try {
        // Awaited inside the try rather than passed on as a task: an exception from the coroutine
        // is rethrown at co_await, where the handlers below can see it.
        co_return co_await runCommand();
    } catch (const UsageError &error) {
        Console::error(error.message());
        co_return ExitCode::Usage;
    } catch (...) {
        Console::error(errorText(std::current_exception()));
        co_return ExitCode::Failure;
    }
}

QCoro::Task<int> CliApplication::runCommand() {
    CliArguments arguments;
    try {
        // Parse errors are caught here and not left to run(), because only these get the hint at
        // --help. A UsageError thrown further down reaches run() and is printed without it.
        arguments = CliArgumentParser::parse(m_arguments);
    } catch (const UsageError &error) {
        Console::error(error.message());
        Console::err(QStringLiteral("Try \"tavro-cli --help\".\n"));
        co_return ExitCode::Usage;
    }

    switch (arguments.command) {
    // Answered before the event log is opened, so asking for help or the version creates no log
    // file.
    case CliArguments::Command::Help:
        Console::out(CliArgumentParser::helpText(arguments.helpTopic));
        co_return ExitCode::Success;
    case CliArguments::Command::Version:
        Console::out(CliArgumentParser::versionText());
        co_return ExitCode::Success;
    default:
        break;
    }

    if (!arguments.eventLogPath.isEmpty()) {
        try {
            m_eventLogSink.open(arguments.eventLogPath, EventLog::instance());
            connect(&m_eventLogSink, &JsonLinesSink::writeFailed, this,
                    // A lambda's parameter, not the coroutine's.
                    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                    [path = arguments.eventLogPath](const QString &reason) {
                        Console::error(
                            QStringLiteral("the event log %1 can no longer be written (%2); records from now on "
                                           "are not in it")
                                .arg(path, reason));
                    });
        } catch (const Failure &failure) {
            // Told as a usage error, so a log file that cannot be opened ends the run with
            // ExitCode::Usage before a command has started.
            throw UsageError(failure.text());
        }
    }

    switch (arguments.command) {
    case CliArguments::Command::Scan: {
        ScanCommand scan(arguments, *m_input);
        co_return co_await scan.run();
    }
    case CliArguments::Command::RolloutList:
    case CliArguments::Command::RolloutShow:
    case CliArguments::Command::RolloutAbandon: {
        RolloutCommand rollout(arguments, *m_input);
        co_return co_await rollout.run();
    }
    case CliArguments::Command::Update:
    case CliArguments::Command::Rollback:
    case CliArguments::Command::RolloutResume: {
        UpdateCommand update(arguments, *m_input);
        // The command is a local of this coroutine; the pointer lets onInterrupted() find it while
        // update.run() is suspended and the event loop delivers the signal.
        m_update = &update;
        const int code = co_await update.run();
        m_update = nullptr;
        co_return code;
    }
    case CliArguments::Command::SettingsShow:
    case CliArguments::Command::SettingsSet:
    case CliArguments::Command::SettingsPasswords:
    case CliArguments::Command::SettingsPassword: {
        SettingsCommand settings(arguments, *m_input);
        co_return co_await settings.run();
    }
    case CliArguments::Command::History:
        co_return HistoryCommand(arguments).run();
    case CliArguments::Command::Inventory:
        co_return InventoryCommand(arguments).run();
    case CliArguments::Command::Label:
        co_return LabelCommand(arguments).run();
    case CliArguments::Command::Help:
    case CliArguments::Command::Version:
        break;
    }
    co_return ExitCode::Success;
}

void CliApplication::onInterrupted() {
    // interrupt() returning true means that the update takes care of the ending itself. Without an
    // update, or when it returns false, the process is ended below.
    if (m_update && m_update->interrupt())
        return;
    // The one thing done before: update records not yet written are kept in the history's journal.
    if (m_update)
        m_update->keepRecords();
    endAtOnce();
}

void CliApplication::endAtOnce() {
    // Done by hand because _Exit below runs no destructor that could put the terminal back.
    ConsoleInput::restoreTerminal();
    Console::err(QStringLiteral("\n"));
    Console::error(QStringLiteral("interrupted"));
    // Skips every destructor: nothing may run on after the user asked to stop, and the event-log
    // file is flushed per record.
    std::_Exit(ExitCode::Interrupted);
}
