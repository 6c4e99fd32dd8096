/*
 * Shows and changes the stored preferences and the list of named miner passwords. run() picks one
 * coroutine by the parsed command, and each loads the settings for itself. Slips of the user are
 * thrown as UsageError before anything is written, while a failed write is logged, printed and
 * turned into the Failure exit code. Password values come from m_input with hidden typing, and
 * other values from the command line.
 */
#include "cli/settings_command.h"

#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/exit_code.h"
#include "cli/usage_error.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/settings/settings.h"
#include "core/settings/settings_validator.h"
#include "core/settings/settings_writer.h"

SettingsCommand::SettingsCommand(const CliArguments &arguments, ConsoleInput &input)
    : m_arguments(arguments), m_input(input) {}

// The two options of the screen's channel choice. The screen keeps another stored channel as it is;
// one typed here is a slip.
const QStringList &SettingsCommand::channels() {
    static const QStringList channels{QStringLiteral("latest"), QStringLiteral("stable")};
    return channels;
}

// The pointers are to the entries of the Preferences table itself, so the caller owns nothing.
QList<const Preference *> SettingsCommand::preferences() {
    QList<const Preference *> shown;
    for (const Preference *preference : Preferences::All) {
        if (!preference->bookkeeping)
            shown.append(preference);
    }
    return shown;
}

// A bookkeeping key gets the same null as a key that does not exist, so set() reports both as
// unknown and does not reveal the difference.
const Preference *SettingsCommand::preferenceOf(const QString &key) {
    const Preference *preference = Preferences::ofKey(key);
    return preference && !preference->bookkeeping ? preference : nullptr;
}

QCoro::Task<int> SettingsCommand::run() {
    switch (m_arguments.command) {
    case CliArguments::Command::SettingsShow:
        co_return co_await show();
    case CliArguments::Command::SettingsPasswords:
        co_return co_await listPasswords();
    case CliArguments::Command::SettingsPassword:
        co_return co_await changePasswords();
    // Any command without a case above ends up in set(), so a new settings command needs a case of
    // its own.
    default:
        co_return co_await set();
    }
}

// Numbers the names from 1 in the order the settings hold them, which is the order that Up and
// Down change. changePasswords() ends with this list too.
QCoro::Task<int> SettingsCommand::listPasswords() {
    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    QString text;
    const QStringList names = settings->minerPasswordNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        text += QString::number(i + 1) + QLatin1Char(' ') + Console::printable(names[i]) + QLatin1Char('\n');
    Console::out(text);
    co_return ExitCode::Success;
}

// The parameter is taken by value because the coroutine still needs it after it was suspended for
// the input. A failed read, an end of input and a value the validator rejects all leave as
// UsageError with the name in front.
QCoro::Task<QString> SettingsCommand::secretFromInput(QString what) {
    // Each argument of an awaited call a local of its own: GCC 12 mishandles temporaries there.
    const QString prompt = QStringLiteral("Miner password \"%1\": ").arg(Console::printable(what));
    std::optional<QString> line;
    try {
        line = co_await m_input.readLine(true, prompt);
    } catch (const Failure &failure) {
        throw UsageError(what + QStringLiteral(": ") + failure.text());
    }
    // No line at all means that the input ended. An empty line is a value and is left to the check
    // below.
    if (!line)
        throw UsageError(what + QStringLiteral(": no value on standard input"));
    if (const auto message = SettingsValidator::check(SettingsFields::Password, *line))
        throw UsageError(what + QStringLiteral(": ") + *message);
    co_return *line;
}

// Works in three steps: check the name, read a secret if the action needs one, then apply the
// action. Add has its name checked by the settings; the other actions need a name that exists, and
// the default password can have its value changed but cannot be renamed, removed or moved.
QCoro::Task<int> SettingsCommand::changePasswords() {
    using Action = CliArguments::PasswordAction;
    const QString &name = m_arguments.passwordName;
    const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    // Slips in the names are usage errors, found before a value is asked for.
    if (m_arguments.passwordAction == Action::Add) {
        if (const auto message = settings->checkMinerPasswordName(name))
            throw UsageError(name + QStringLiteral(": ") + *message);
    } else if (!settings->minerPasswordNames().contains(name)) {
        throw UsageError(Settings::PasswordUnknownMessage.arg(name));
    } else if (name == MinerPasswords::DefaultName && m_arguments.passwordAction != Action::Change) {
        throw UsageError(Settings::PasswordDefaultFixedMessage);
    }
    // Rename, Remove, Up and Down do not touch standard input. For them secret stays empty, and
    // the switch dereferences it just for Add and Change.
    const bool withValue = m_arguments.passwordAction == Action::Add || m_arguments.passwordAction == Action::Change;
    std::optional<QString> secret;
    if (withValue)
        secret = co_await secretFromInput(name);
    // Carries the message out of the catch block, so that logging, printing and the exit code are
    // handled in one place for all actions.
    std::optional<QString> failure;
    try {
        switch (m_arguments.passwordAction) {
        case Action::Add:
            co_await settings->addMinerPassword(name, *secret);
            break;
        case Action::Change:
            co_await settings->changeMinerPassword(name, *secret);
            break;
        case Action::Rename:
            co_await settings->renameMinerPassword(name, m_arguments.newPasswordName);
            break;
        case Action::Remove:
            co_await settings->removeMinerPassword(name);
            break;
        case Action::Up:
        case Action::Down:
            // The offset is in list positions: -1 moves the name one place towards the top, 1 one
            // place down.
            settings->moveMinerPassword(name, m_arguments.passwordAction == Action::Up ? -1 : 1);
            break;
        }
    } catch (...) {
        failure = SettingsWriter::FailedPrefix + errorText(std::current_exception());
    }
    if (failure) {
        EventLog::instance().error(*failure);
        Console::error(*failure);
        co_return ExitCode::Failure;
    }
    // Prints the list as it is after the change, read through a new Settings instance.
    co_return co_await listPasswords();
}

QCoro::Task<int> SettingsCommand::show() {
    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    QString text;
    for (const Preference *preference : preferences()) {
        // The password is not even read: it is shown masked whatever it is.
        const QString value = settings->text(*preference).value_or(PasswordMask);
        text += preference->key + QLatin1Char('=') + Console::printable(value) + QLatin1Char('\n');
    }
    Console::out(text);
    co_return ExitCode::Success;
}

// Gets the value without judging it; set() runs the validator on what comes back, for passwords as
// well.
QCoro::Task<QString> SettingsCommand::valueToStore() {
    const QString &key = m_arguments.key;
    if (key != SettingsKeys::MinerPassword) {
        // This is about a missing VALUE. One that is present but empty is passed on, and the
        // validator decides about it.
        if (!m_arguments.value)
            throw UsageError(QStringLiteral("settings set %1 needs a VALUE").arg(key));
        co_return *m_arguments.value;
    }
    // A password on the command line would be seen by every user of the machine and kept in shell history.
    if (m_arguments.value)
        throw UsageError(QStringLiteral("miner_password is read from standard input, never from the command line"));
    const QString prompt = QStringLiteral("Miner password: ");
    std::optional<QString> line;
    try {
        line = co_await m_input.readLine(true, prompt);
    } catch (const Failure &failure) {
        throw UsageError(QStringLiteral("miner_password: ") + failure.text());
    }
    if (!line)
        throw UsageError(QStringLiteral("miner_password: no value on standard input"));
    co_return *line;
}

// The order is key, value, checks, then the settings: a wrong key is reported before a password is
// asked for, and a wrong value before the settings are loaded.
QCoro::Task<int> SettingsCommand::set() {
    const QString &key = m_arguments.key;
    const Preference *preference = preferenceOf(key);
    if (!preference) {
        QStringList keys;
        for (const Preference *known : preferences())
            keys << known->key;
        throw UsageError(
            QStringLiteral("unknown key \"%1\"; the keys are %2").arg(key, keys.join(QStringLiteral(", "))));
    }
    const QString value = co_await valueToStore();
    if (const auto message = SettingsValidator::check(preference->checkedName(), value))
        throw UsageError(key + QStringLiteral(": ") + *message);
    if (key == SettingsKeys::SoftwareChannel && !channels().contains(value))
        throw UsageError(key + QStringLiteral(": ") + ChannelMessage);

    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    EventLog &log = EventLog::instance();
    std::optional<QString> failure;
    // A write can fail in two ways: setText() returns false when the change is refused and throws
    // when it breaks down. Both become one message, so the success line is logged after neither.
    try {
        if (!co_await settings->setText(*preference, value))
            failure = SettingsWriter::Refused;
    } catch (...) {
        failure = SettingsWriter::FailedPrefix + errorText(std::current_exception());
    }
    if (failure) {
        log.error(*failure);
        Console::error(*failure);
        co_return ExitCode::Failure;
    }
    log.info(QStringLiteral("Settings saved."));
    co_return ExitCode::Success;
}
