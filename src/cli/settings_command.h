#pragma once

#include "cli/cli_arguments.h"

#include <QCoroTask>
#include <QList>

class ConsoleInput;
struct Preference;

// `settings show` and `settings set`: every preference of the table but the program's bookkeeping,
// with the table's checks and the settings screen's messages; `settings passwords` and `settings
// password`: the list of miner passwords. A miner password is never printed and never taken from the
// command line.
class SettingsCommand final {
    Q_DISABLE_COPY_MOVE(SettingsCommand)

public:
    static inline const QString PasswordMask = QStringLiteral("********");
    static inline const QString ChannelMessage = QStringLiteral("Value must be latest or stable.");

    SettingsCommand(const CliArguments &arguments, ConsoleInput &input);

    // Completes with the exit code.
    QCoro::Task<int> run();

    // The preferences the command shows and sets, in the table's order.
    static QList<const Preference *> preferences();
    // The channels that settings set software_channel takes.
    static const QStringList &channels();
    // The preference under key; none for any other key.
    static const Preference *preferenceOf(const QString &key);

private:
    QCoro::Task<int> show();
    QCoro::Task<int> set();
    QCoro::Task<QString> valueToStore();
    QCoro::Task<int> listPasswords();
    QCoro::Task<int> changePasswords();
    // A password's value from standard input, hidden when typed; `what` names it in prompt and errors.
    QCoro::Task<QString> secretFromInput(QString what);

    const CliArguments &m_arguments;
    ConsoleInput &m_input;
};
