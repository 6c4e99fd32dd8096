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

namespace {

// The six keys of the settings screen, in its order, with their form fields.
const QList<QPair<QString, QString>> &keyFields() {
    static const QList<QPair<QString, QString>> fields{
        {SettingsKeys::ScanIntervalFirst, SettingsFields::IntervalFirst},
        {SettingsKeys::ScanIntervalLast, SettingsFields::IntervalLast},
        {SettingsKeys::MinerPassword, SettingsFields::Password},
        {SettingsKeys::SoftwareChannel, SettingsFields::SoftwareChannel},
        {SettingsKeys::SelfRefreshInterval, SettingsFields::SelfRefreshInterval},
        {SettingsKeys::MaxParallelUpdates, SettingsFields::MaxParallelUpdates},
    };
    return fields;
}

// The two options of the screen's channel choice.
const QStringList Channels{QStringLiteral("latest"), QStringLiteral("stable")};

QCoro::Task<bool> store(Settings *settings, QString key, QString value) {
    if (key == SettingsKeys::ScanIntervalFirst)
        co_return co_await settings->setScanIntervalFirst(*SettingsValidator::toAddress(value));
    if (key == SettingsKeys::ScanIntervalLast)
        co_return co_await settings->setScanIntervalLast(*SettingsValidator::toAddress(value));
    if (key == SettingsKeys::MinerPassword)
        co_return co_await settings->setMinerPassword(value);
    if (key == SettingsKeys::SoftwareChannel)
        co_return co_await settings->setSoftwareChannel(value);
    if (key == SettingsKeys::SelfRefreshInterval)
        co_return co_await settings->setSelfRefreshInterval(
            std::chrono::seconds(*SettingsValidator::toWholeNumber(value)));
    co_return co_await settings->setMaxParallelUpdates(*SettingsValidator::toWholeNumber(value));
}

} // namespace

SettingsCommand::SettingsCommand(const CliArguments &arguments, ConsoleInput &input)
    : m_arguments(arguments), m_input(input) {}

std::optional<QString> SettingsCommand::fieldOf(const QString &key) {
    for (const auto &[knownKey, field] : keyFields()) {
        if (knownKey == key)
            return field;
    }
    return std::nullopt;
}

QCoro::Task<int> SettingsCommand::run() {
    if (m_arguments.command == CliArguments::Command::SettingsShow)
        co_return co_await show();
    co_return co_await set();
}

QCoro::Task<int> SettingsCommand::show() {
    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    // The password is not even read: it is shown masked whatever it is.
    const QList<QPair<QString, QString>> values{
        {SettingsKeys::ScanIntervalFirst, settings->scanIntervalFirst().toString()},
        {SettingsKeys::ScanIntervalLast, settings->scanIntervalLast().toString()},
        {SettingsKeys::MinerPassword, PasswordMask},
        {SettingsKeys::SoftwareChannel, settings->softwareChannel()},
        {SettingsKeys::SelfRefreshInterval, QString::number(settings->selfRefreshInterval().count())},
        {SettingsKeys::MaxParallelUpdates, QString::number(settings->maxParallelUpdates())},
    };
    QString text;
    for (const auto &[key, value] : values)
        text += key + QLatin1Char('=') + Console::printable(value) + QLatin1Char('\n');
    Console::out(text);
    co_return ExitCode::Success;
}

QCoro::Task<QString> SettingsCommand::valueToStore() {
    const QString &key = m_arguments.key;
    if (key != SettingsKeys::MinerPassword) {
        if (!m_arguments.value)
            throw UsageError(QStringLiteral("settings set %1 needs a VALUE").arg(key));
        co_return *m_arguments.value;
    }
    // A password on the command line would be seen by every user of the machine and kept in shell history.
    if (m_arguments.value)
        throw UsageError(QStringLiteral("miner_password is read from standard input, never from the command line"));
    if (Console::isInputTerminal())
        Console::err(QStringLiteral("Miner password: "));
    std::optional<QString> line;
    try {
        line = co_await m_input.readLine(true);
    } catch (const Failure &failure) {
        throw UsageError(QStringLiteral("miner_password: ") + failure.text());
    }
    if (!line)
        throw UsageError(QStringLiteral("miner_password: no value on standard input"));
    co_return *line;
}

QCoro::Task<int> SettingsCommand::set() {
    const QString &key = m_arguments.key;
    const std::optional<QString> field = fieldOf(key);
    if (!field) {
        QStringList keys;
        for (const auto &[knownKey, knownField] : keyFields())
            keys << knownKey;
        throw UsageError(
            QStringLiteral("unknown key \"%1\"; the keys are %2").arg(key, keys.join(QStringLiteral(", "))));
    }
    const QString value = co_await valueToStore();
    if (const auto message = SettingsValidator::check(*field, value))
        throw UsageError(key + QStringLiteral(": ") + *message);
    if (key == SettingsKeys::SoftwareChannel && !Channels.contains(value))
        throw UsageError(key + QStringLiteral(": ") + ChannelMessage);

    const std::unique_ptr<Settings> settings = co_await Settings::getInstance();
    EventLog &log = EventLog::instance();
    std::optional<QString> failure;
    try {
        if (!co_await store(settings.get(), key, value))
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
