/*
 * Turns the words of a command line into a CliArguments or throws UsageError with the message to
 * print. split() first sorts the words into positionals and options without knowing the command;
 * commandOf() then takes the command's words off the front, applyOption() stores each option, and
 * parse() ends with the checks that need several values at once. Two tables, valueOptions() and
 * optionCommands(), decide which options exist, which take a value and where they apply. The
 * command has to be known before options are applied, since some of them change meaning with it.
 */
#include "cli/cli_argument_parser.h"

#include "cli/cli_help.h"
#include "cli/usage_error.h"
#include "core/async/failure.h"
#include "core/fleet/rollout_schedule.h"
#include "core/inventory/miner_labels.h"
#include "core/miner/scan_range_parser.h"
#include "core/nettools/neighbour_table.h"
#include "core/settings/settings_validator.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>

namespace {

using Command = CliArguments::Command;
using Format = CliArguments::Format;

const QString Program = QStringLiteral("tavro-cli");

// The core's parser says what is wrong with an address or range; on the command line that is a usage error.
template <typename Parse> auto usage(Parse parse) {
    // Only Failure is translated; a UsageError passes through as it is. The lambdas handed in run
    // inside this try, so the parsing has to happen within them and not before the call.
    try {
        return parse();
    } catch (const Failure &failure) {
        throw UsageError(failure.text());
    }
}

// Options that take a value, and the commands each option applies to (empty: every command).
const QSet<QString> &valueOptions() {
    // A name listed in optionCommands() but not here is a flag, and split() refuses a value for
    // it. A name listed only here would still be an unknown option, because split() asks
    // optionCommands() first.
    static const QSet<QString> options{
        QStringLiteral("--event-log"), QStringLiteral("--format"),     QStringLiteral("--miners"),
        QStringLiteral("--channel"),   QStringLiteral("--parallel"),   QStringLiteral("--miner"),
        QStringLiteral("--canary"),    QStringLiteral("--halt-at"),    QStringLiteral("--since"),
        QStringLiteral("--until"),     QStringLiteral("--limit"),      QStringLiteral("--target-version"),
        QStringLiteral("--start-at"),  QStringLiteral("--wave-pause"), QStringLiteral("--forget"),
        QStringLiteral("--site"),      QStringLiteral("--rack"),       QStringLiteral("--position"),
        QStringLiteral("--tag"),       QStringLiteral("--untag"),      QStringLiteral("--import"),
        QStringLiteral("--label")};
    return options;
}

const QHash<QString, QSet<Command>> &optionCommands() {
    // The keys are also the full list of known options besides --help, -h and --version. A new
    // option needs an entry here, one in valueOptions() if it takes a value, and a branch in
    // applyOption(); without the branch it would be accepted and have no effect.
    static const QHash<QString, QSet<Command>> commands{
        {QStringLiteral("--event-log"), {}},
        {QStringLiteral("--no-color"), {}},
        {QStringLiteral("--format"),
         {Command::Scan, Command::Update, Command::History, Command::Rollback, Command::Inventory, Command::RolloutList,
          Command::RolloutShow, Command::RolloutResume}},
        {QStringLiteral("--changes"), {Command::Scan}},
        {QStringLiteral("--missing"), {Command::Inventory}},
        {QStringLiteral("--forget"), {Command::Inventory}},
        {QStringLiteral("--miner"), {Command::History}},
        {QStringLiteral("--since"), {Command::History}},
        {QStringLiteral("--until"), {Command::History, Command::Update, Command::Rollback}},
        {QStringLiteral("--start-at"), {Command::Update, Command::Rollback}},
        {QStringLiteral("--wave-pause"), {Command::Update, Command::Rollback}},
        {QStringLiteral("--limit"), {Command::History}},
        {QStringLiteral("--miners"), {Command::Update, Command::Label}},
        {QStringLiteral("--site"), {Command::Label}},
        {QStringLiteral("--rack"), {Command::Label}},
        {QStringLiteral("--position"), {Command::Label}},
        {QStringLiteral("--tag"), {Command::Label}},
        {QStringLiteral("--untag"), {Command::Label}},
        {QStringLiteral("--import"), {Command::Label}},
        {QStringLiteral("--export"), {Command::Label}},
        {QStringLiteral("--label"), {Command::Update}},
        {QStringLiteral("--all"), {Command::Update}},
        {QStringLiteral("--channel"), {Command::Update}},
        {QStringLiteral("--parallel"), {Command::Update, Command::Rollback}},
        {QStringLiteral("--password-stdin"), {Command::Update, Command::Rollback, Command::RolloutResume}},
        {QStringLiteral("--staged"), {Command::Update}},
        {QStringLiteral("--canary"), {Command::Update, Command::Rollback}},
        {QStringLiteral("--halt-at"), {Command::Update, Command::Rollback}},
        {QStringLiteral("--reinstall"), {Command::Update}},
        {QStringLiteral("--target-version"), {Command::Update}},
        {QStringLiteral("--allow-downgrade"), {Command::Update}},
        {QStringLiteral("--wait"), {Command::Update, Command::Rollback, Command::RolloutResume}},
        {QStringLiteral("--yes"),
         {Command::Scan, Command::Update, Command::Rollback, Command::RolloutResume, Command::RolloutAbandon}},
    };
    return commands;
}

// The reverse of commandOf(), for messages and so with the two-word names spelt out. Help and
// Version give an empty string; parse() returns for both before an option or a check could ask for
// their name.
QString commandName(Command command) {
    switch (command) {
    case Command::Scan:
        return QStringLiteral("scan");
    case Command::Update:
        return QStringLiteral("update");
    case Command::SettingsShow:
        return QStringLiteral("settings show");
    case Command::SettingsSet:
        return QStringLiteral("settings set");
    case Command::SettingsPasswords:
        return QStringLiteral("settings passwords");
    case Command::SettingsPassword:
        return QStringLiteral("settings password");
    case Command::History:
        return QStringLiteral("history");
    case Command::Rollback:
        return QStringLiteral("rollback");
    case Command::Inventory:
        return QStringLiteral("inventory");
    case Command::Label:
        return QStringLiteral("label");
    case Command::RolloutList:
        return QStringLiteral("rollout list");
    case Command::RolloutShow:
        return QStringLiteral("rollout show");
    case Command::RolloutResume:
        return QStringLiteral("rollout resume");
    case Command::RolloutAbandon:
        return QStringLiteral("rollout abandon");
    case Command::Help:
    case Command::Version:
        break;
    }
    return {};
}

Format formatOf(const QString &text, Command command) {
    if (text == QLatin1String("table"))
        return Format::Table;
    if (text == QLatin1String("json"))
        return Format::Json;
    // For the other commands csv falls through to the error: "update --format csv" is told that
    // the format is table or json, not "csv". The comparison is exact, so "JSON" is refused too.
    const bool csvAllowed = command == Command::Scan || command == Command::History || command == Command::Inventory;
    if (text == QLatin1String("csv") && csvAllowed)
        return Format::Csv;
    const QString allowed = csvAllowed ? QStringLiteral("table, json or csv") : QStringLiteral("table or json");
    throw UsageError(QStringLiteral("--format of %1 is %2, not \"%3\"").arg(commandName(command), allowed, text));
}

QList<QHostAddress> minersOf(const QString &text) {
    QList<QHostAddress> miners;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QString address = item.trimmed();
        if (address.isEmpty())
            throw UsageError(QStringLiteral("--miners has an empty address: \"%1\"").arg(text));
        miners << usage([&] { return ScanRangeParser::parseAddress(address); });
    }
    return miners;
}

// Miners by IPv4 address or hardware address, separated by commas; spelt as the inventory stores them.
QStringList minerNamesOf(const QString &option, const QString &text) {
    QStringList names;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QString trimmed = item.trimmed();
        // A hardware address is tried first; an empty result only says that the text is not one,
        // and it is then read as an IP address. Printing the parsed address again with toString()
        // gives it one spelling.
        if (const QString mac = NeighbourTable::normalisedMac(trimmed); !mac.isEmpty()) {
            names << mac;
            continue;
        }
        if (trimmed.isEmpty())
            throw UsageError(QStringLiteral("%1 has an empty miner: \"%2\"").arg(option, text));
        names << usage([&] { return ScanRangeParser::parseAddress(trimmed); }).toString();
    }
    return names;
}

// An ISO 8601 date or date and time; without an offset it is UTC, as history prints its times. A
// date alone is its first moment, or its last with endOfDay, so that --until DAY includes that day.
QDateTime timeOf(const QString &name, const QString &text, bool endOfDay) {
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    // The length tells a plain date from a date with a time, which also begins with a date.
    // "2026-03-01" has 10 characters and becomes 00:00 UTC, or with endOfDay the last millisecond
    // of that day, 23:59:59.999.
    if (date.isValid() && trimmed.size() == 10)
        return endOfDay ? date.endOfDay(QTimeZone::utc()) : date.startOfDay(QTimeZone::utc());
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        throw UsageError(
            QStringLiteral("%1 needs an ISO date or time such as 2026-03-01 or 2026-03-01T14:30Z, not \"%2\"")
                .arg(name, text));
    // Text without an offset is parsed as local time. setTimeZone() keeps the clock reading and
    // changes only the zone, so "2026-03-01T14:30" becomes 14:30 UTC on every machine; a
    // conversion would shift it by the local offset.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(QTimeZone::utc());
    return time;
}

// settings password ACTION NAME [NEW-NAME]
void passwordActionOf(CliArguments &result, const QStringList &positionals) {
    using Action = CliArguments::PasswordAction;
    static const QList<QPair<QString, Action>> actions{
        {QStringLiteral("add"), Action::Add},       {QStringLiteral("change"), Action::Change},
        {QStringLiteral("rename"), Action::Rename}, {QStringLiteral("remove"), Action::Remove},
        {QStringLiteral("up"), Action::Up},         {QStringLiteral("down"), Action::Down}};
    const QString usage = QStringLiteral("settings password needs add, change, rename, remove, up or down and a NAME");
    if (positionals.isEmpty())
        throw UsageError(usage);
    const auto action = std::find_if(actions.cbegin(), actions.cend(),
                                     [&](const auto &known) { return known.first == positionals.front(); });
    if (action == actions.cend())
        throw UsageError(usage + QStringLiteral(", not \"%1\"").arg(positionals.front()));
    result.passwordAction = action->second;
    // Both counts include the action word itself: "rename old new" is 3, "add pool" is 2. The
    // exact match also refuses a password typed after the name, and it keeps the indexes below in
    // range.
    const qsizetype wanted = action->second == Action::Rename ? 3 : 2;
    if (positionals.size() != wanted)
        throw UsageError(action->second == Action::Rename
                             ? QStringLiteral("settings password rename takes a NAME and a NEW-NAME")
                             : QStringLiteral("settings password %1 takes a NAME; a password's value is read from "
                                              "standard input, never from the command line")
                                   .arg(action->first));
    result.passwordName = positionals[1];
    if (wanted == 3)
        result.newPasswordName = positionals[2];
}

struct RawCommandLine {
    QStringList positionals;
    QList<QPair<QString, QString>> options; // in order; flags carry an empty value
    bool help = false;
    bool version = false;
};

// Goes through the words once, from left to right. Options may stand before, between or after the
// positionals, and the order within each list is kept. The first bad word throws, even when --help
// stands elsewhere on the line.
RawCommandLine split(const QStringList &arguments) {
    RawCommandLine raw;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Matched only where a word is not taken as an option's value: in "--miner --help" the
        // value branch below has already consumed the second word, and no help is shown.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            raw.help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            raw.version = true;
            continue;
        }
        // Negative numbers are values ("settings set self_refresh_interval -1" gets the check's message).
        const bool negativeNumber = argument.size() > 1 && (argument[1].isDigit() || argument[1] == QLatin1Char('.'));
        // A lone "-" is a positional as well. Only the second character decides on a negative
        // number, so "-1" and "-.5" pass but "--1" goes on to the option look-up. A bare "--" has
        // no special meaning and ends as an unknown option.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") || negativeNumber) {
            raw.positionals << argument;
            continue;
        }
        // Split at the first equals sign only, so that a value may hold more of them:
        // "--label=site=North" becomes the name "--label" and the value "site=North".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (!optionCommands().contains(name))
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        if (!valueOptions().contains(name)) {
            if (equals >= 0)
                throw UsageError(QStringLiteral("%1 takes no value").arg(name));
            raw.options.append({name, QString()});
        } else if (equals >= 0) {
            raw.options.append({name, argument.mid(equals + 1)});
        } else if (i + 1 < arguments.size()) {
            // The next word is the value whatever it looks like, and ++i keeps the loop from
            // reading it again. "--limit -5" therefore yields "-5", which applyOption() refuses.
            raw.options.append({name, arguments[++i]});
        } else {
            throw UsageError(QStringLiteral("%1 needs a value").arg(name));
        }
    }
    return raw;
}

// Takes the command's one or two words off the list, so that what is left are the command's own
// arguments: "rollout show R7" returns RolloutShow and leaves "R7". Words have to match exactly,
// including their case.
Command commandOf(QStringList &positionals) {
    if (positionals.isEmpty())
        throw UsageError(QStringLiteral("no command given"));
    const QString name = positionals.takeFirst();
    if (name == QLatin1String("scan"))
        return Command::Scan;
    if (name == QLatin1String("update"))
        return Command::Update;
    if (name == QLatin1String("history"))
        return Command::History;
    if (name == QLatin1String("rollback"))
        return Command::Rollback;
    if (name == QLatin1String("inventory"))
        return Command::Inventory;
    if (name == QLatin1String("label"))
        return Command::Label;
    if (name == QLatin1String("rollout")) {
        const QString needs = QStringLiteral("rollout needs \"list\", \"show\", \"resume\" or \"abandon\"");
        if (positionals.isEmpty())
            throw UsageError(needs);
        const QString action = positionals.takeFirst();
        if (action == QLatin1String("list"))
            return Command::RolloutList;
        if (action == QLatin1String("show"))
            return Command::RolloutShow;
        if (action == QLatin1String("resume"))
            return Command::RolloutResume;
        if (action == QLatin1String("abandon"))
            return Command::RolloutAbandon;
        throw UsageError(needs + QStringLiteral(", not \"%1\"").arg(action));
    }
    if (name == QLatin1String("settings")) {
        const QString needs = QStringLiteral("settings needs \"show\", \"set\", \"passwords\" or \"password\"");
        if (positionals.isEmpty())
            throw UsageError(needs);
        const QString action = positionals.takeFirst();
        if (action == QLatin1String("show"))
            return Command::SettingsShow;
        if (action == QLatin1String("set"))
            return Command::SettingsSet;
        if (action == QLatin1String("passwords"))
            return Command::SettingsPasswords;
        if (action == QLatin1String("password"))
            return Command::SettingsPassword;
        throw UsageError(needs + QStringLiteral(", not \"%1\"").arg(action));
    }
    throw UsageError(QStringLiteral("unknown command \"%1\"").arg(name));
}

// Called once for each option in the order typed. A repeated option with a single value therefore
// replaces the earlier one, while --miners, --forget, --tag and --untag add to what is there. The
// checks here see one option at a time; combinations are left to parse(), as a later option may
// still complete them.
void applyOption(CliArguments &result, const QString &name, const QString &value) {
    const QSet<Command> &allowed = optionCommands().value(name);
    // An empty set means that every command takes the option, as with --event-log. split() has
    // already refused unknown names, so an empty set cannot stem from a missing entry.
    if (!allowed.isEmpty() && !allowed.contains(result.command))
        throw UsageError(QStringLiteral("%1 does not apply to %2").arg(name, commandName(result.command)));
    if (name == QLatin1String("--event-log")) {
        if (value.isEmpty())
            throw UsageError(QStringLiteral("--event-log needs a file name"));
        result.eventLogPath = value;
    } else if (name == QLatin1String("--no-color")) {
        result.noColor = true;
    } else if (name == QLatin1String("--format")) {
        result.format = formatOf(value, result.command);
    } else if (name == QLatin1String("--miners")) {
        // label takes hardware addresses as well as IP addresses and keeps them as text; update
        // takes IP addresses only. The two lists are separate, and parse() checks the one that
        // belongs to the command.
        if (result.command == Command::Label)
            result.labelMiners << minerNamesOf(name, value);
        else
            result.miners << minersOf(value);
    } else if (name == QLatin1String("--site")) {
        // An empty value is stored too and counts as given in the checks of parse(), unlike an
        // option that is left out. The same holds for --rack and --position.
        result.site = value.trimmed();
    } else if (name == QLatin1String("--rack")) {
        result.rack = value.trimmed();
    } else if (name == QLatin1String("--position")) {
        result.position = value.trimmed();
    } else if (name == QLatin1String("--tag")) {
        result.addTags << MinerLabels::tagsOf(value);
    } else if (name == QLatin1String("--untag")) {
        result.removeTags << MinerLabels::tagsOf(value);
    } else if (name == QLatin1String("--import")) {
        if (value.isEmpty())
            throw UsageError(QStringLiteral("--import needs a file name"));
        result.importPath = value;
    } else if (name == QLatin1String("--export")) {
        result.exportLabels = true;
    } else if (name == QLatin1String("--label")) {
        // Without an equals sign both parts stay empty and the check below fails. The key is
        // lowered, the name keeps its case: "Rack = B2" gives "rack" and "B2". Only the first
        // equals sign counts, so "tag=a=b" asks for the tag "a=b".
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? QString() : value.left(equals).trimmed().toLower();
        const QString wanted = equals < 0 ? QString() : value.mid(equals + 1).trimmed();
        if (wanted.isEmpty() || !QStringList{"site", "rack", "position", "tag"}.contains(key))
            throw UsageError(
                QStringLiteral("--label needs site=NAME, rack=NAME, position=NAME or tag=NAME, not \"%1\"").arg(value));
        result.labelSelector = std::pair{key, wanted};
    } else if (name == QLatin1String("--miner")) {
        // A hardware address names the miner wherever it stood.
        if (const QString mac = NeighbourTable::normalisedMac(value); !mac.isEmpty())
            result.historyMac = mac;
        else
            result.historyMiner = usage([&] { return ScanRangeParser::parseAddress(value.trimmed()); });
    } else if (name == QLatin1String("--changes")) {
        result.changes = true;
    } else if (name == QLatin1String("--missing")) {
        result.missing = true;
    } else if (name == QLatin1String("--forget")) {
        result.forget << minerNamesOf(name, value);
    } else if (name == QLatin1String("--since")) {
        result.historySince = timeOf(name, value, false);
    } else if (name == QLatin1String("--until") && result.command == Command::History) {
        result.historyUntil = timeOf(name, value, true);
    } else if (name == QLatin1String("--until") || name == QLatin1String("--start-at")) {
        // Only --start-at and the --until of update and rollback get here, as the branch above has
        // taken the --until of history. That one is a date or a date with a time, this one a local
        // time of day, which is why the order of the two branches matters.
        const auto time = RolloutSchedule::parseTime(value);
        if (!time)
            throw UsageError(QStringLiteral("%1 needs a local time HH:MM such as 06:00, not \"%2\"").arg(name, value));
        (name == QLatin1String("--until") ? result.windowUntil : result.startAt) = time;
    } else if (name == QLatin1String("--wave-pause")) {
        const auto pause = RolloutSchedule::parsePause(value);
        if (!pause)
            throw UsageError(
                QStringLiteral("--wave-pause needs a time such as 90s, 2m or 1h (at most a day), not \"%1\"")
                    .arg(value));
        result.wavePause = pause;
    } else if (name == QLatin1String("--limit")) {
        bool number = false;
        // toInt() also reports failure for a number too large for an int, so "3000000000" gets the
        // same message as "ten".
        const int limit = value.trimmed().toInt(&number);
        if (!number || limit < 1)
            throw UsageError(QStringLiteral("--limit needs a whole number of at least 1, not \"%1\"").arg(value));
        result.historyLimit = limit;
    } else if (name == QLatin1String("--all")) {
        result.all = true;
    } else if (name == QLatin1String("--channel")) {
        if (value.trimmed().isEmpty())
            throw UsageError(QStringLiteral("--channel: ") + SettingsMessages::Required);
        result.channel = value;
    } else if (name == QLatin1String("--parallel")) {
        // The same check and message as the settings' parallel-update limit.
        if (const auto message = SettingsValidator::check(SettingsFields::MaxParallelUpdates, value))
            throw UsageError(QStringLiteral("--parallel: ") + *message);
        result.parallel = SettingsValidator::toWholeNumber(value);
    } else if (name == QLatin1String("--password-stdin")) {
        result.passwordStdin = true;
    } else if (name == QLatin1String("--staged")) {
        result.staged = true;
    } else if (name == QLatin1String("--reinstall")) {
        result.reinstall = true;
    } else if (name == QLatin1String("--target-version")) {
        // Compared with the catalogue's versions as they are spelt, so blanks are a typing slip.
        if (value.trimmed().isEmpty())
            throw UsageError(QStringLiteral("--target-version: ") + SettingsMessages::Required);
        result.targetVersion = value.trimmed();
    } else if (name == QLatin1String("--allow-downgrade")) {
        result.allowDowngrade = true;
    } else if (name == QLatin1String("--wait")) {
        result.wait = true;
    } else if (name == QLatin1String("--canary")) {
        // The same checks and messages as the stored preferences of staged rollouts.
        if (const auto message = SettingsValidator::check(SettingsFields::RolloutCanary, value))
            throw UsageError(QStringLiteral("--canary: ") + *message);
        result.canary = value.trimmed();
    } else if (name == QLatin1String("--halt-at")) {
        // One percent sign at the end is optional: it is cut off before the check, so "25%" and
        // "25" reach the check and the conversion as the same text.
        QString percent = value.trimmed();
        if (percent.endsWith(QLatin1Char('%')))
            percent.chop(1);
        if (const auto message = SettingsValidator::check(SettingsFields::RolloutHaltPercent, percent))
            throw UsageError(QStringLiteral("--halt-at: ") + *message);
        result.haltAt = SettingsValidator::toWholeNumber(percent);
    } else if (name == QLatin1String("--yes")) {
        result.yes = true;
    }
}

} // namespace

// Works in a fixed order: split the words, answer help and version, find the command, apply the
// options, then check the combinations and read the positionals. A UsageError from one of these
// steps leaves the caller with no partial result.
CliArguments CliArgumentParser::parse(const QStringList &arguments) {
    RawCommandLine raw = split(arguments);
    CliArguments result;
    // Help comes before the version and before the command is looked at, so "--help" works without
    // a command and beside options that do not fit it. Nothing from raw.options is applied on this
    // path, not even --event-log.
    if (raw.help) {
        result.command = Command::Help;
        // "settings set --help" asks for that command's help, "settings --help" for both of them.
        if (!raw.positionals.isEmpty()) {
            result.helpTopic = raw.positionals[0];
            if ((raw.positionals[0] == QLatin1String("settings") || raw.positionals[0] == QLatin1String("rollout")) &&
                raw.positionals.size() > 1)
                result.helpTopic += QLatin1Char(' ') + raw.positionals[1];
        }
        return result;
    }
    if (raw.version) {
        result.command = Command::Version;
        return result;
    }
    // Has to come before the loop: applyOption() needs the command to judge whether an option
    // applies and to choose between the two meanings of --miners and --until. It also removes the
    // command's words from raw.positionals, which the cases below rely on.
    result.command = commandOf(raw.positionals);
    for (const auto &[name, value] : raw.options)
        applyOption(result, name, value);

    switch (result.command) {
    case Command::Scan:
        result.intervals = usage([&] { return ScanRangeParser::parseAll(raw.positionals); });
        break;
    case Command::Update:
        result.intervals = usage([&] { return ScanRangeParser::parseAll(raw.positionals); });
        // Together the next three checks let exactly one of --miners, --all and --label through:
        // this one refuses the first two together, the second refuses --label beside either, and
        // the third refuses a line that has none of them.
        if (result.all && !result.miners.isEmpty())
            throw UsageError(QStringLiteral("give either --miners or --all, not both"));
        if (result.labelSelector && (result.all || !result.miners.isEmpty()))
            throw UsageError(QStringLiteral("give --label alone, without --miners or --all"));
        // A firmware update of a whole range is never the default.
        if (!result.all && result.miners.isEmpty() && !result.labelSelector)
            throw UsageError(QStringLiteral("update needs --miners ADDR,... or --all"));
        if (!result.staged && (result.canary || result.haltAt))
            throw UsageError(QStringLiteral("--canary and --halt-at need --staged"));
        if (!result.staged && (result.startAt || result.windowUntil || result.wavePause))
            throw UsageError(QStringLiteral("--start-at, --wave-pause and --until need --staged"));
        // The channel's first entry is never older than what a miner was offered before.
        if (result.allowDowngrade && !result.targetVersion)
            throw UsageError(QStringLiteral("--allow-downgrade needs --target-version"));
        break;
    case Command::Rollback:
        // The first positional is the ID and has to be taken off before the rest is read as scan
        // ranges. Left in the list, it would be handed to the range parser.
        if (raw.positionals.isEmpty() || raw.positionals.first().trimmed().isEmpty())
            throw UsageError(QStringLiteral("rollback needs the ROLLOUT-ID that tavro-cli history shows"));
        result.rolloutId = raw.positionals.takeFirst().trimmed();
        result.intervals = usage([&] { return ScanRangeParser::parseAll(raw.positionals); });
        break;
    case Command::RolloutList:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("rollout list takes no arguments"));
        break;
    case Command::RolloutShow:
    case Command::RolloutResume:
    case Command::RolloutAbandon:
        // Exactly one ID: a second word is refused as well as a missing one. commandName() puts
        // the right command into the shared message, for example "rollout resume".
        if (raw.positionals.size() != 1 || raw.positionals.first().trimmed().isEmpty())
            throw UsageError(QStringLiteral("%1 needs the ROLLOUT-ID that tavro-cli rollout list shows")
                                 .arg(commandName(result.command)));
        result.rolloutId = raw.positionals.takeFirst().trimmed();
        break;
    case Command::SettingsShow:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("settings show takes no arguments"));
        break;
    case Command::SettingsPasswords:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("settings passwords takes no arguments"));
        break;
    case Command::SettingsPassword:
        passwordActionOf(result, raw.positionals);
        break;
    case Command::History:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("history takes no arguments; choose a miner with --miner ADDR"));
        // A limit that was not given is an invalid QDateTime and takes no part. Equal times pass;
        // only a start after the end is refused, such as --since 2026-03-02 with --until
        // 2026-03-01.
        if (result.historySince.isValid() && result.historyUntil.isValid() && result.historySince > result.historyUntil)
            throw UsageError(QStringLiteral("--since is later than --until"));
        break;
    case Command::Inventory:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("inventory takes no arguments"));
        if (!result.forget.isEmpty() && result.missing)
            throw UsageError(QStringLiteral("give either --missing or --forget, not both"));
        break;
    case Command::Label: {
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("label takes no arguments; name the miners with --miners"));
        const bool setting =
            result.site || result.rack || result.position || !result.addTags.isEmpty() || !result.removeTags.isEmpty();
        // Counts the three kinds of work; several label options together are one kind. --site with
        // --tag gives 1, --import with --export gives 2 and a bare "label" gives 0, and only 1
        // passes.
        const int actions = int(setting) + int(!result.importPath.isEmpty()) + int(result.exportLabels);
        if (actions != 1)
            throw UsageError(QStringLiteral("label needs one of: --miners with --site, --rack, --position, --tag or "
                                            "--untag; --import FILE; --export"));
        if (setting && result.labelMiners.isEmpty())
            throw UsageError(QStringLiteral("label needs --miners MINER,... to know which miners to label"));
        if (!setting && !result.labelMiners.isEmpty())
            throw UsageError(QStringLiteral("--miners applies to setting labels only"));
        break;
    }
    case Command::SettingsSet:
        if (raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("settings set needs a KEY"));
        // A value with blanks has to be quoted into one word, as a third positional is refused. A
        // KEY alone is accepted and leaves result.value untouched.
        if (raw.positionals.size() > 2)
            throw UsageError(QStringLiteral("settings set takes a KEY and a VALUE"));
        result.key = raw.positionals[0];
        if (raw.positionals.size() == 2)
            result.value = raw.positionals[1];
        break;
    case Command::Help:
    case Command::Version:
        break;
    }
    return result;
}

QString CliArgumentParser::versionText() {
    return Program + QStringLiteral(" ") + QStringLiteral(TAVRO_VERSION) + QLatin1Char('\n');
}

QString CliArgumentParser::helpText(const QString &topic) {
    return topic.isEmpty() ? CliHelp::text() : CliHelp::text(topic);
}

// Names the options particular to a command. Those for every command, --event-log and --no-color,
// have an empty set, which contains nothing, and so are left out. The hash has no fixed order,
// hence the sort.
QStringList CliArgumentParser::optionsOf(Command command) {
    QStringList names;
    for (auto it = optionCommands().cbegin(); it != optionCommands().cend(); ++it) {
        if (it.value().contains(command))
            names << it.key();
    }
    names.sort();
    return names;
}
