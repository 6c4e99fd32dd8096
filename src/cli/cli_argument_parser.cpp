#include "cli/cli_argument_parser.h"

#include "cli/scan_range_parser.h"
#include "cli/usage_error.h"
#include "core/inventory/miner_labels.h"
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

// Options that take a value, and the commands each option applies to (empty: every command).
const QSet<QString> &valueOptions() {
    static const QSet<QString> options{
        QStringLiteral("--event-log"), QStringLiteral("--format"),   QStringLiteral("--miners"),
        QStringLiteral("--channel"),   QStringLiteral("--parallel"), QStringLiteral("--miner"),
        QStringLiteral("--canary"),    QStringLiteral("--halt-at"),  QStringLiteral("--since"),
        QStringLiteral("--until"),     QStringLiteral("--limit"),    QStringLiteral("--target-version"),
        QStringLiteral("--forget"),    QStringLiteral("--site"),     QStringLiteral("--rack"),
        QStringLiteral("--position"),  QStringLiteral("--tag"),      QStringLiteral("--untag"),
        QStringLiteral("--import"),    QStringLiteral("--label")};
    return options;
}

const QHash<QString, QSet<Command>> &optionCommands() {
    static const QHash<QString, QSet<Command>> commands{
        {QStringLiteral("--event-log"), {}},
        {QStringLiteral("--no-color"), {}},
        {QStringLiteral("--format"), {Command::Scan, Command::Update, Command::History, Command::Inventory}},
        {QStringLiteral("--changes"), {Command::Scan}},
        {QStringLiteral("--missing"), {Command::Inventory}},
        {QStringLiteral("--forget"), {Command::Inventory}},
        {QStringLiteral("--miner"), {Command::History}},
        {QStringLiteral("--since"), {Command::History}},
        {QStringLiteral("--until"), {Command::History}},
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
        {QStringLiteral("--parallel"), {Command::Update}},
        {QStringLiteral("--password-stdin"), {Command::Update}},
        {QStringLiteral("--staged"), {Command::Update}},
        {QStringLiteral("--canary"), {Command::Update}},
        {QStringLiteral("--halt-at"), {Command::Update}},
        {QStringLiteral("--reinstall"), {Command::Update}},
        {QStringLiteral("--target-version"), {Command::Update}},
        {QStringLiteral("--allow-downgrade"), {Command::Update}},
        {QStringLiteral("--wait"), {Command::Update}},
        {QStringLiteral("--yes"), {Command::Scan, Command::Update}},
    };
    return commands;
}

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
    case Command::History:
        return QStringLiteral("history");
    case Command::Inventory:
        return QStringLiteral("inventory");
    case Command::Label:
        return QStringLiteral("label");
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
        miners << ScanRangeParser::parseAddress(address);
    }
    return miners;
}

// Miners by IPv4 address or hardware address, separated by commas; spelt as the inventory stores them.
QStringList minerNamesOf(const QString &option, const QString &text) {
    QStringList names;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QString trimmed = item.trimmed();
        if (const QString mac = NeighbourTable::normalisedMac(trimmed); !mac.isEmpty()) {
            names << mac;
            continue;
        }
        if (trimmed.isEmpty())
            throw UsageError(QStringLiteral("%1 has an empty miner: \"%2\"").arg(option, text));
        names << ScanRangeParser::parseAddress(trimmed).toString();
    }
    return names;
}

// An ISO 8601 date or date and time; without an offset it is UTC, as history prints its times. A
// date alone is its first moment, or its last with endOfDay, so that --until DAY includes that day.
QDateTime timeOf(const QString &name, const QString &text, bool endOfDay) {
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (date.isValid() && trimmed.size() == 10)
        return endOfDay ? date.endOfDay(QTimeZone::utc()) : date.startOfDay(QTimeZone::utc());
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        throw UsageError(
            QStringLiteral("%1 needs an ISO date or time such as 2026-03-01 or 2026-03-01T14:30Z, not \"%2\"")
                .arg(name, text));
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(QTimeZone::utc());
    return time;
}

struct RawCommandLine {
    QStringList positionals;
    QList<QPair<QString, QString>> options; // in order; flags carry an empty value
    bool help = false;
    bool version = false;
};

RawCommandLine split(const QStringList &arguments) {
    RawCommandLine raw;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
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
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") || negativeNumber) {
            raw.positionals << argument;
            continue;
        }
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
            raw.options.append({name, arguments[++i]});
        } else {
            throw UsageError(QStringLiteral("%1 needs a value").arg(name));
        }
    }
    return raw;
}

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
    if (name == QLatin1String("inventory"))
        return Command::Inventory;
    if (name == QLatin1String("label"))
        return Command::Label;
    if (name == QLatin1String("settings")) {
        if (positionals.isEmpty())
            throw UsageError(QStringLiteral("settings needs \"show\" or \"set\""));
        const QString action = positionals.takeFirst();
        if (action == QLatin1String("show"))
            return Command::SettingsShow;
        if (action == QLatin1String("set"))
            return Command::SettingsSet;
        throw UsageError(QStringLiteral("settings needs \"show\" or \"set\", not \"%1\"").arg(action));
    }
    throw UsageError(QStringLiteral("unknown command \"%1\"").arg(name));
}

void applyOption(CliArguments &result, const QString &name, const QString &value) {
    const QSet<Command> &allowed = optionCommands().value(name);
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
        if (result.command == Command::Label)
            result.labelMiners << minerNamesOf(name, value);
        else
            result.miners << minersOf(value);
    } else if (name == QLatin1String("--site")) {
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
            result.historyMiner = ScanRangeParser::parseAddress(value.trimmed());
    } else if (name == QLatin1String("--changes")) {
        result.changes = true;
    } else if (name == QLatin1String("--missing")) {
        result.missing = true;
    } else if (name == QLatin1String("--forget")) {
        result.forget << minerNamesOf(name, value);
    } else if (name == QLatin1String("--since")) {
        result.historySince = timeOf(name, value, false);
    } else if (name == QLatin1String("--until")) {
        result.historyUntil = timeOf(name, value, true);
    } else if (name == QLatin1String("--limit")) {
        bool number = false;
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

CliArguments CliArgumentParser::parse(const QStringList &arguments) {
    RawCommandLine raw = split(arguments);
    CliArguments result;
    if (raw.help) {
        result.command = Command::Help;
        return result;
    }
    if (raw.version) {
        result.command = Command::Version;
        return result;
    }
    result.command = commandOf(raw.positionals);
    for (const auto &[name, value] : raw.options)
        applyOption(result, name, value);

    switch (result.command) {
    case Command::Scan:
        result.intervals = ScanRangeParser::parseAll(raw.positionals);
        break;
    case Command::Update:
        result.intervals = ScanRangeParser::parseAll(raw.positionals);
        if (result.all && !result.miners.isEmpty())
            throw UsageError(QStringLiteral("give either --miners or --all, not both"));
        if (result.labelSelector && (result.all || !result.miners.isEmpty()))
            throw UsageError(QStringLiteral("give --label alone, without --miners or --all"));
        // A firmware update of a whole range is never the default.
        if (!result.all && result.miners.isEmpty() && !result.labelSelector)
            throw UsageError(QStringLiteral("update needs --miners ADDR,... or --all"));
        if (!result.staged && (result.canary || result.haltAt))
            throw UsageError(QStringLiteral("--canary and --halt-at need --staged"));
        // The channel's first entry is never older than what a miner was offered before.
        if (result.allowDowngrade && !result.targetVersion)
            throw UsageError(QStringLiteral("--allow-downgrade needs --target-version"));
        break;
    case Command::SettingsShow:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("settings show takes no arguments"));
        break;
    case Command::History:
        if (!raw.positionals.isEmpty())
            throw UsageError(QStringLiteral("history takes no arguments; choose a miner with --miner ADDR"));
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

QString CliArgumentParser::helpText() {
    return QStringLiteral(R"(Usage: tavro-cli [--event-log FILE] [--no-color] <command> [options]

Finds SorbexOS miners on the network and updates their firmware, with the preferences and the
stored miner password of the Tavro desktop application.

Commands:
  scan [RANGE ...] [--yes] [--changes] [--format table|json|csv]
      Scans the ranges, waits for every miner found to report its information and prints one row
      per miner in fleet order: address, host name, model, platform, installation type, build
      name, firmware version ("unknown" when the miner reports none) and the versions offered in
      the channel of the settings, then its hardware (MAC) address when the system's neighbour
      table knows it (miners on the same link). Every scan is kept in the farm inventory.
      With --changes, prints instead what changed since the scan before: new miners, missing
      ones (known, their address scanned, no answer), moved ones (same MAC, another address)
      and changed ones (another firmware version, installed without Tavro); JSON and CSV give
      each row's "change".
  update [RANGE ...] (--miners ADDR,ADDR,... | --label KEY=VALUE | --all) [--channel NAME] [--parallel N]
         [--password-stdin] [--yes] [--format table|json] [--reinstall] [--wait]
         [--target-version VERSION [--allow-downgrade]]
         [--staged [--canary N|N%] [--halt-at PERCENT]]
      Scans, selects the given miners (or all miners found), lists the version each will install,
      asks for confirmation, updates them and prints a summary: succeeded (back with the new
      version), not confirmed (the image was accepted but the miner did not come back with it
      within rollout_health_wait), failed (with the reason), cancelled, already current, no
      update in the channel. Miners that already run the offered version are not flashed again.
      With --staged, as a rollout in waves (below). Only one process updates miners at a time.
  history [--miner ADDR] [--format table|json|csv]
  history [--miner ADDR] [--since TIME] [--until TIME] [--limit N] [--format table|json|csv]
      Prints the recorded update attempts of this computer (the desktop application's and
      tavro-cli's), newest first: when, the miner, from which version to which, the channel,
      the outcome with the failure's reason, and the staged rollout it belonged to. Rows are
      printed as they are read, whatever the size of the history; the table ends a cell longer
      than its column with an ellipsis, CSV and JSON keep it whole. JSON is an array with one attempt
      per line.
  inventory [--missing] [--format table|json|csv]
  inventory --forget MINER,MINER,...
      Prints the farm inventory: every miner ever seen, by its hardware (MAC) address when known
      and else its IP address, with when it was first and last seen, its last address, host name,
      model, platform, firmware version, labels and what the last scan of its address found.
      --missing prints only the missing miners; --forget removes missing miners (by MAC or
      address) from the inventory; miners that are not missing are kept.
  label --miners MINER,... [--site NAME] [--rack NAME] [--position NAME] [--tag TAG,...]
        [--untag TAG,...]
  label --import FILE
  label --export
      Labels miners of the farm inventory by their place and with free tags: MINER is a MAC or
      an IPv4 address. What is given replaces (an empty value clears it); tags are added or taken
      away. --export prints every known miner's labels as CSV (miner,address,site,rack,position,
      tags); --import reads such a file (the miner column may hold a MAC or an address, the
      tags one quoted cell): every bad row is reported with its line number, and nothing is
      imported unless every row is good and names a known miner.
  settings show
      Prints every preference as KEY=VALUE, the value in use (the default when none is stored);
      the miner password is shown masked.
  settings set KEY VALUE
      Stores one preference after the same checks as the settings screen. miner_password takes
      no VALUE: it is read from standard input (hidden when typed on a terminal).

Preferences (KEY: VALUE):
  scan_interval_first    first address of the scan range, IPv4 (default 192.168.1.2)
  scan_interval_last     last address of the scan range, IPv4 (default 192.168.1.254)
  miner_password         password of the miners' web interface, kept in the system's protected
                         credential storage (default pelko)
  software_channel       update channel: latest or stable (default latest)
  self_refresh_interval  seconds between refreshes of the fleet, 0 for never (default 30)
  max_parallel_updates   miners updated at the same time, at least 1 (default 2)
  rollout_canary         update --staged: the canary wave, N miners (at least 1) or N% of them
                         (1% to 100%) (default 3)
  rollout_halt_percent   update --staged: the failed share, 0 to 100, above which the rollout
                         halts (default 10)
  rollout_health_wait    update --staged: seconds, 10 to 3600, that a wave's miners have to come
                         back with the new version (default 300)
  language               interface language of the desktop application: en, ru, fa, zh or es
                         (default en)
  fleet_compact_rows     the fleet screen's rows one line high: true or false (default false)

RANGE:
  FIRST-LAST     10.0.0.2-10.0.0.254, both ends included
  BLOCK/N        10.0.0.0/24: the host addresses of the block (/31: both, /32: the one)
  ADDRESS        10.0.0.7
  IPv4 only, in dotted decimal. Several ranges are scanned in one pass, each address once. With
  none, the range of the settings (scan_interval_first to scan_interval_last); for update with
  --miners, just the given addresses.

Options:
  --event-log FILE   Append every event-log record to FILE as JSON lines.
  --no-color         No colours in the output (so does a non-empty NO_COLOR variable).
  --format FORMAT    scan and history: table (default), json or csv. update: table (default) or
                     json; with json, the plan and the progress go to stderr and only the summary
                     to stdout.
  --miner ADDR       history: only the attempts on the miner at ADDR (also those made at its
                     earlier addresses), or on the miner with the MAC address ADDR.
  --since TIME       history: only the attempts that ended at or after TIME, an ISO 8601 date or
                     date and time (2026-03-01, 2026-03-01T14:30, 2026-03-01T14:30+02:00); UTC
                     unless it gives an offset.
  --until TIME       history: only the attempts that ended at or before TIME; a date alone
                     includes that whole day.
  --limit N          history: at most the N newest attempts that match.
  --changes          scan: print what changed since the scan before (new, missing, moved,
                     changed) instead of the fleet.
  --missing          inventory: only the miners that did not answer the last scan of their address.
  --forget LIST      inventory: remove these missing miners (MACs or addresses, separated by commas).
  --site NAME        label: the site of the miners (empty: none).
  --rack NAME        label: the rack of the miners (empty: none).
  --position NAME    label: the position of the miners in their rack (empty: none).
  --tag TAGS         label: add these tags, separated by commas.
  --untag TAGS       label: take these tags away.
  --import FILE      label: replace the labels of the miners in a CSV file (see label).
  --export           label: print the labels of every known miner as CSV.
  --miners LIST      update: the miners to update, by address, separated by commas.
                     label: the miners to label, by MAC or address, separated by commas.
  --all              update: every miner found.
  --label KEY=VALUE  update: the miners found whose labels match: site=NAME, rack=NAME,
                     position=NAME or tag=NAME (see label).
  --channel NAME     update: the update channel (default: the settings' software_channel).
  --parallel N       update: how many miners update at the same time, at least 1 (default: the
                     settings' max_parallel_updates).
  --password-stdin   update: read the miner password from the first line of standard input
                     instead of the stored one.
  --staged           update: a staged rollout. A canary wave first, then waves that double in
                     size up to --parallel, each one waiting for its miners to come back with
                     the new version (rollout_health_wait seconds, default 300). It halts before
                     the next wave when a canary fails, a miner does not come back, or the failed
                     share of the miners that ended is above --halt-at; the reason is printed
                     and the exit code is 3.
  --canary N|N%      update --staged: the canary wave, a number of miners or a percentage of
                     them (default: the settings' rollout_canary, 3).
  --halt-at PERCENT  update --staged: the failed share, 0 to 100, above which the rollout halts
                     (default: the settings' rollout_halt_percent, 10).
  --reinstall        update: also flash the miners that already run the offered version.
  --target-version VERSION
                     update: install VERSION, as the channel's catalogue names it, instead of
                     the channel's first entry. A miner whose catalogue does not offer it in the
                     channel is left as it is and reported without an update ("nothing: version
                     VERSION not offered in channel NAME" in the plan), which is not a failure.
                     A miner that already runs VERSION is not flashed again (see --reinstall).
  --allow-downgrade  update --target-version: allow VERSION to be older than a miner runs. Without
                     it, when any chosen miner would go back to an older version, the plan is
                     printed, nothing is sent and the exit code is 2.
  --wait             update: when another process (the desktop application, another tavro-cli)
                     is updating miners, wait until it has ended instead of refusing at once.
  --yes              update: do not ask for confirmation. It is not asked either when standard
                     input is not a terminal.
                     scan and update: scan a range of more than 65,536 addresses (a /8 or wider
                     is more often a typing slip than a farm); without --yes this is asked on a
                     terminal and refused otherwise.
  -h, --help         Print this help and exit.
  --version          Print the version and exit.

During an update, the first Ctrl-C (or SIGTERM, or SIGHUP) starts no further miner and waits for
the updates already running (an interrupted firmware upload can leave a miner unusable); a second
one cancels the running transfers, records those miners as cancelled and ends; a third ends at once.

Progress is a live bar per miner on a terminal and one line per step otherwise.

Exit codes:
  0    everything asked succeeded (a miner with no update in the channel is not a failure)
  1    a miner failed, an address given had no miner, no miner matched, the update was
       declined, a scan or save failed, or the update history could not be read
  2    usage error or bad input, or update --target-version would downgrade a miner without
       --allow-downgrade (nothing was done)
  3    update --staged: the rollout halted before its next wave (the reason is printed); the
       miners of the waves after it were not touched
  130  ended by Ctrl-C, or miners were left unstarted after one
)");
}
