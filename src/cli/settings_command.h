#pragma once

#include "cli/cli_arguments.h"

#include <QCoroTask>

class ConsoleInput;

// `settings show` and `settings set`: the six preferences of the settings screen, with its checks
// and messages. The miner password is never printed and never taken from the command line.
class SettingsCommand final {
    Q_DISABLE_COPY_MOVE(SettingsCommand)

public:
    static inline const QString PasswordMask = QStringLiteral("********");
    static inline const QString ChannelMessage = QStringLiteral("Value must be latest or stable.");

    SettingsCommand(const CliArguments &arguments, ConsoleInput &input);

    // Completes with the exit code.
    QCoro::Task<int> run();

    // The settings form's field behind a preference key; none for any other key.
    static std::optional<QString> fieldOf(const QString &key);

private:
    QCoro::Task<int> show();
    QCoro::Task<int> set();
    QCoro::Task<QString> valueToStore();

    const CliArguments &m_arguments;
    ConsoleInput &m_input;
};
