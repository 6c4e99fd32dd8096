/*
 * Turns static tables of commands, options, preferences, ranges and exit codes into the program's
 * --help text, its man page and its bash completion script. commands() is the main table, and its
 * order is the order of the commands in all three outputs. The plain text goes through wrapped()
 * and entries(), the man page through roff() and the functions built on it. The tables are more
 * than prose: bashCompletion() reads option names and fixed values out of the terms and synopses,
 * so their spelling matters. The tables are filled on first use and never change, and no output
 * depends on another having been made before.
 */
#include "cli/cli_help.h"

#include "cli/settings_command.h"
#include "core/settings/preferences.h"

#include <QRegularExpression>
#include <QSet>

namespace {

using Entry = CliHelp::Entry;
using Command = CliHelp::Command;

// Put before each synopsis in the help and the man page. The man page's title line and the
// completion script spell the name out themselves, so a change here alone does not reach them.
const QString Program = QStringLiteral("tavro-cli");
// Used for the NAME section of the man page alone. Tools such as whatis and apropos read that
// line, which is why it is a short phrase on one line without a full stop.
const QString Summary = QStringLiteral("find SorbexOS miners on the network and update their firmware");
// Printed by both the whole help and the man page. wrapped() breaks it into lines for the first
// and man fills it for the second, so it must hold no line breaks or markup of its own.
const QString Introduction =
    QStringLiteral("Finds SorbexOS miners on the network and updates their firmware, with the preferences and the "
                   "stored miner password of the Tavro desktop application.");
// The synopsis in front of all the commands. It names the options by hand, so a new entry in
// globalOptions() does not appear here by itself.
const QString GlobalUsage = QStringLiteral("[--event-log FILE] [--no-color] <command> [options]");

// Width of --help's lines, and the columns of its terms and their texts.
constexpr qsizetype Width = 100;
constexpr qsizetype TermIndent = 2;
// A term of up to 22 characters shares its line with its text: 2 for the indent, 22 for the term
// and one space fill the 25 columns. The text then has 100 - 25 = 75 characters on each line.
constexpr qsizetype TextIndent = 25;

// The wording for scan, whose table of miners is its result. update and rollback word their own
// --format, because there json also decides what goes to stderr.
const Entry FormatOfLists{QStringLiteral("--format FORMAT"),
                          QStringLiteral("table (default), json or csv. In JSON a firmware version or "
                                         "information a miner has not reported is null.")};

// 65,536 is the number of addresses in a /16. The --yes text of update repeats the number, so both
// have to change together.
const Entry YesForLargeRanges{QStringLiteral("--yes"),
                              QStringLiteral("scan a range of more than 65,536 addresses (a /8 or wider is more often "
                                             "a typing slip than a farm); without --yes this is asked on a "
                                             "terminal and refused otherwise.")};

// The options of a staged rollout's schedule, for update --staged and for rollback.
QList<Entry> scheduleOptions(const QString &scope) {
    // The scope goes in front of each text, so one wording serves two commands: update shows "with
    // --staged: start the first wave ...", rollback "as for update --staged: start the first wave
    // ...". Each text needs its %1; without it arg() finds nothing to replace, warns at run time
    // and the scope is lost.
    return {
        {QStringLiteral("--start-at HH:MM"),
         QStringLiteral("%1: start the first wave at this local time, waiting for it (with a countdown on a "
                        "terminal); a time already past today starts at once. Ctrl-C while waiting ends the "
                        "run without touching a miner.")
             .arg(scope)},
        {QStringLiteral("--wave-pause TIME"),
         QStringLiteral("%1: wait TIME (90s, 2m, 1h; at most a day) after each wave before the next, so that "
                        "restarts and pool reconnections are spread out.")
             .arg(scope)},
        {QStringLiteral("--until HH:MM"),
         QStringLiteral("%1: the end of the maintenance window, local time. No wave starts after it; the "
                        "wave running then finishes, the rollout halts with the window as its reason and "
                        "the exit code is 3. With --start-at, a window that ends earlier in the day than it "
                        "starts crosses midnight, and a window already over for today waits for "
                        "tomorrow's.")
             .arg(scope)},
    };
}

// Appends the three schedule options to a command's own, so they come last in the help, the man
// page and the completion of both commands that use it.
QList<Entry> withSchedule(QList<Entry> options, const QString &scope) {
    // options is this function's own copy, so the list the caller passed in stays as it was.
    return options + scheduleOptions(scope);
}

} // namespace

// Each entry holds, in this order, the command's name, its synopsis lines, its paragraphs, its
// options and two flags. The flags choose the shared sections in a single command's help: scan,
// update and rollback get the RANGE section, settings set gets the preferences. The first synopsis
// line must begin with the name, because usageLines() does not add it, and a two-word name is
// split at its space to find the command and its action.
const QList<Command> &CliHelp::commands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. It copies constants of this file such as FormatOfLists, which a call made while
    // another file's static objects are being set up could find not yet constructed. Fixed values
    // in a synopsis must be written like [--format table|json], in lower case and with the bracket
    // right after the last one, for the completion to find them.
    static const QList<Command> commands{
        {QStringLiteral("scan"),
         {QStringLiteral("scan [RANGE ...] [--yes] [--changes] [--format table|json|csv]")},
         {QStringLiteral(
              "Scans the ranges, waits for every miner found to report its information and prints one row per "
              "miner in fleet order: address, host name, model, platform, installation type, build name, firmware "
              "version (\"unknown\" when the miner reports none), the versions offered in the channel of the "
              "settings and the status: ok once the miner's information was read, or unreadable with the reason "
              "when its last refresh failed."),
          QStringLiteral(
              "Then its hardware (MAC) address when the system's neighbour table knows it (miners on the same "
              "link). Every scan is kept in the farm inventory. With --changes, prints instead what changed since "
              "the scan before: new miners, missing ones (known, their address scanned, no answer), moved ones "
              "(same MAC, another address) and changed ones (another firmware version, installed without "
              "Tavro); JSON and CSV give each row's \"change\".")},
         {FormatOfLists,
          YesForLargeRanges,
          {QStringLiteral("--changes"),
           QStringLiteral("print what changed since the scan before (new, missing, moved, changed) instead of the "
                          "fleet.")}},
         true,
         false},
        {QStringLiteral("update"),
         {QStringLiteral("update [RANGE ...] (--miners ADDR,ADDR,... | --label KEY=VALUE | --all)"),
          QStringLiteral("[--channel NAME] [--parallel N]"),
          QStringLiteral("[--password-stdin] [--yes] [--format table|json] [--reinstall] [--wait]"),
          QStringLiteral("[--target-version VERSION [--allow-downgrade]]"),
          QStringLiteral("[--staged [--canary N|N%] [--halt-at PERCENT]"),
          QStringLiteral("          [--start-at HH:MM] [--wave-pause TIME] [--until HH:MM]]")},
         {QStringLiteral(
              "Scans, selects the given miners (or all miners found), lists the version each will install, asks "
              "for confirmation, updates them and prints a summary: succeeded (back with the new version), not "
              "confirmed (the image was accepted but the miner did not come back with it within "
              "rollout_health_wait), failed (with the reason), cancelled, already current, no update in the "
              "channel. Miners that already run the offered version are not flashed again. With --staged, as a "
              "rollout in waves. Only one process updates miners at a time. Progress is a live bar per miner on "
              "a terminal and one line per step otherwise."),
          QStringLiteral(
              "The first Ctrl-C (or SIGTERM, or SIGHUP) starts no further miner and waits for the updates "
              "already running (an interrupted firmware upload can leave a miner unusable); a second one cancels "
              "the running transfers, records those miners as cancelled and ends; a third ends at once.")},
         withSchedule(
             {
                 {QStringLiteral("--miners LIST"),
                  QStringLiteral("the miners to update, by address, separated by commas.")},
                 {QStringLiteral("--all"), QStringLiteral("every miner found.")},
                 {QStringLiteral("--label KEY=VALUE"),
                  QStringLiteral("the miners found whose labels match: site=NAME, rack=NAME, position=NAME or tag=NAME "
                                 "(see label).")},
                 {QStringLiteral("--channel NAME"),
                  QStringLiteral("the update channel (default: the settings' software_channel).")},
                 {QStringLiteral("--parallel N"),
                  QStringLiteral("how many miners update at the same time, at least 1 (default: the settings' "
                                 "max_parallel_updates).")},
                 {QStringLiteral("--password-stdin"),
                  QStringLiteral("read the miner password from the first line of standard input instead of the "
                                 "stored one.")},
                 {QStringLiteral("--yes"),
                  QStringLiteral("do not ask for confirmation; it is not asked either when standard input is not a "
                                 "terminal. Also needed to scan a range of more than 65,536 addresses.")},
                 {QStringLiteral("--format FORMAT"),
                  QStringLiteral("table (default) or json; with json, the plan and the progress go to stderr and "
                                 "only the summary to stdout.")},
                 {QStringLiteral("--reinstall"),
                  QStringLiteral("also flash the miners that already run the offered version.")},
                 {QStringLiteral("--target-version VERSION"),
                  QStringLiteral("install VERSION, as the channel's catalogue names it, instead of the channel's "
                                 "first entry. A miner whose catalogue does not offer it in the channel is left as it "
                                 "is and reported without an update (\"nothing: version VERSION not offered in "
                                 "channel NAME\" in the plan), which is not a failure. A miner that already runs "
                                 "VERSION is not flashed again (see --reinstall).")},
                 {QStringLiteral("--allow-downgrade"),
                  QStringLiteral("with --target-version: allow VERSION to be older than a miner runs. Without it, "
                                 "when any chosen miner would go back to an older version, the plan is printed, "
                                 "nothing is sent and the exit code is 2.")},
                 {QStringLiteral("--wait"),
                  QStringLiteral("when another process (the desktop application, another tavro-cli) is updating "
                                 "miners, wait until it has ended instead of refusing at once.")},
                 {QStringLiteral("--staged"),
                  QStringLiteral("a staged rollout. A canary wave first, then waves that double in size up to "
                                 "--parallel, each one waiting for its miners to come back with the new version "
                                 "(rollout_health_wait seconds, default 300). It halts before the next wave when a "
                                 "canary fails, a miner does not come back, or the failed share of the miners that "
                                 "ended is above --halt-at; the reason is printed and the exit code is 3.")},
                 {QStringLiteral("--canary N|N%"),
                  QStringLiteral("with --staged: the canary wave, a number of miners or a percentage of them "
                                 "(default: the settings' rollout_canary, 3).")},
                 {QStringLiteral("--halt-at PERCENT"),
                  QStringLiteral("with --staged: the failed share, 0 to 100, above which the rollout halts "
                                 "(default: the settings' rollout_halt_percent, 10).")},
             },
             QStringLiteral("with --staged")),
         true,
         false},
        {QStringLiteral("rollback"),
         {QStringLiteral("rollback ROLLOUT-ID [RANGE ...] [--parallel N] [--password-stdin] [--yes]"),
          QStringLiteral("[--format table|json] [--canary N|N%] [--halt-at PERCENT] [--wait]"),
          QStringLiteral("[--start-at HH:MM] [--wave-pause TIME] [--until HH:MM]")},
         {QStringLiteral(
             "Gives each miner that the staged rollout ROLLOUT-ID changed (as tavro-cli history shows it) the "
             "version it ran before, when the channel's catalogue still offers that version for its model. Scans "
             "the rollout's miners (or the ranges), prints the plan with every miner that cannot be rolled back "
             "and why, asks for confirmation and runs the roll-back as a staged rollout of its own (canary first, "
             "halted as update --staged is), recorded in the history with the rollout it undoes. A miner is "
             "rolled back once it is back reporting its previous version. Exit code 1 when a miner could not be "
             "rolled back, 3 when the roll-back halted.")},
         withSchedule(
             {
                 {QStringLiteral("--parallel N"),
                  QStringLiteral("how many miners update at the same time, at least 1 (default: the settings' "
                                 "max_parallel_updates).")},
                 {QStringLiteral("--password-stdin"),
                  QStringLiteral("read the miner password from the first line of standard input instead of the "
                                 "stored one.")},
                 {QStringLiteral("--yes"),
                  QStringLiteral("do not ask for confirmation; it is not asked either when standard input is not a "
                                 "terminal.")},
                 {QStringLiteral("--format FORMAT"),
                  QStringLiteral("table (default) or json; with json, the plan and the progress go to stderr and "
                                 "only the summary to stdout.")},
                 {QStringLiteral("--canary N|N%"),
                  QStringLiteral("the canary wave, a number of miners or a percentage of them (default: the "
                                 "settings' rollout_canary, 3).")},
                 {QStringLiteral("--halt-at PERCENT"),
                  QStringLiteral("the failed share, 0 to 100, above which the roll-back halts (default: the "
                                 "settings' rollout_halt_percent, 10).")},
                 {QStringLiteral("--wait"),
                  QStringLiteral("when another process is updating miners, wait until it has ended instead of "
                                 "refusing at once.")},
             },
             QStringLiteral("as for update --staged")),
         true,
         false},
        {QStringLiteral("history"),
         {QStringLiteral("history [--miner ADDR] [--since TIME] [--until TIME] [--limit N]"),
          QStringLiteral("[--format table|json|csv]")},
         {QStringLiteral(
             "Prints the recorded update attempts of this computer (the desktop application's and tavro-cli's), "
             "newest first: when, the miner, from which version to which, the channel, the outcome with the "
             "failure's reason, and the staged rollout it belonged to. Rows are printed as they are read, "
             "whatever the size of the history; the table ends a cell longer than its column with an ellipsis, "
             "CSV and JSON keep it whole. JSON is an array with one attempt per line.")},
         {
             {QStringLiteral("--miner ADDR"),
              QStringLiteral(
                  "only the attempts on the miner at ADDR, or with that MAC address, at any address it had.")},
             {QStringLiteral("--since TIME"),
              QStringLiteral("only the attempts that ended at or after TIME, an ISO 8601 date or date and time "
                             "(2026-03-01, 2026-03-01T14:30, 2026-03-01T14:30+02:00); UTC unless it gives an "
                             "offset.")},
             {QStringLiteral("--until TIME"),
              QStringLiteral("only the attempts that ended at or before TIME; a date alone includes that whole "
                             "day.")},
             {QStringLiteral("--limit N"), QStringLiteral("at most the N newest attempts that match.")},
             {QStringLiteral("--format FORMAT"), QStringLiteral("table (default), json or csv.")},
         },
         false,
         false},
        {QStringLiteral("inventory"),
         {QStringLiteral("inventory [--missing] [--format table|json|csv]"),
          QStringLiteral("inventory --forget MINER,MINER,...")},
         {QStringLiteral(
             "Prints the farm inventory: every miner ever seen, by its hardware (MAC) address when known and else "
             "its IP address, with when it was first and last seen, its last address, host name, model, platform, "
             "firmware version, labels and what the last scan of its address found. --missing prints only the "
             "missing miners; --forget removes missing miners (by MAC or address) from the inventory; miners "
             "that are not missing are kept.")},
         {
             {QStringLiteral("--missing"),
              QStringLiteral("only the miners that did not answer the last scan of their address.")},
             {QStringLiteral("--forget LIST"),
              QStringLiteral("remove these missing miners (MACs or addresses, separated by commas).")},
             {QStringLiteral("--format FORMAT"), QStringLiteral("table (default), json or csv.")},
         },
         false,
         false},
        {QStringLiteral("label"),
         {QStringLiteral("label --miners MINER,... [--site NAME] [--rack NAME] [--position NAME]"),
          QStringLiteral("[--tag TAG,...] [--untag TAG,...]"), QStringLiteral("label --import FILE"),
          QStringLiteral("label --export")},
         {QStringLiteral(
             "Labels miners of the farm inventory by their place and with free tags: MINER is a MAC or an IPv4 "
             "address. What is given replaces (an empty value clears it); tags are added or taken away. --export "
             "prints every known miner's labels as CSV (miner,address,site,rack,position,tags); --import reads "
             "such a file (the miner column may hold a MAC or an address, the tags one quoted cell): every bad "
             "row is reported with its line number, and nothing is imported unless every row is good and names "
             "a known miner.")},
         {
             {QStringLiteral("--miners LIST"),
              QStringLiteral("the miners to label, by MAC or address, separated by commas.")},
             {QStringLiteral("--site NAME"), QStringLiteral("the site of the miners (empty: none).")},
             {QStringLiteral("--rack NAME"), QStringLiteral("the rack of the miners (empty: none).")},
             {QStringLiteral("--position NAME"),
              QStringLiteral("the position of the miners in their rack (empty: none).")},
             {QStringLiteral("--tag TAGS"), QStringLiteral("add these tags, separated by commas.")},
             {QStringLiteral("--untag TAGS"), QStringLiteral("take these tags away.")},
             {QStringLiteral("--import FILE"),
              QStringLiteral("replace the labels of the miners in a CSV file (see above).")},
             {QStringLiteral("--export"), QStringLiteral("print the labels of every known miner as CSV.")},
         },
         false,
         false},
        {QStringLiteral("rollout list"),
         {QStringLiteral("rollout list [--format table|json]")},
         {QStringLiteral(
             "Lists the staged rollouts kept in the update history, newest first: the id, the state (running or "
             "halted in a process that still runs it; interrupted when that process ended before the rollout "
             "did; completed; stopped), when it started, the waves done of all, and its miners done, failed and "
             "left. An interrupted rollout can be resumed (rollout resume) or ended (rollout abandon); until "
             "then an update that would flash one of its miners is refused.")},
         {
             {QStringLiteral("--format FORMAT"), QStringLiteral("table (default) or json.")},
         },
         false,
         false},
        {QStringLiteral("rollout show"),
         {QStringLiteral("rollout show ROLLOUT-ID [--format table|json]")},
         {QStringLiteral("Prints a kept rollout: its state and choices, and each miner with its wave, how far it got "
                         "(pending, transferring, waiting for its return, ended) and its outcome.")},
         {
             {QStringLiteral("--format FORMAT"), QStringLiteral("table (default) or json.")},
         },
         false,
         false},
        {QStringLiteral("rollout resume"),
         {QStringLiteral("rollout resume ROLLOUT-ID [--password-stdin] [--yes] [--format table|json] [--wait]")},
         {QStringLiteral(
             "Goes on with an interrupted rollout where it stood, with the choices it was started with. Probes its "
             "miners where they were and where the inventory saw them since. Miners that ended keep their outcome. "
             "A miner whose image may have been sent is read first: back with the new version it has succeeded, "
             "still on its old version it is sent the image once more, silent it gets the health wait and is not "
             "confirmed when it stays silent; no miner is sent a second image once it runs the new one. The waves, "
             "the halt rule and the schedule then go on (a maintenance window that closed meanwhile waits for its "
             "next opening). Exit codes as for update --staged.")},
         {
             {QStringLiteral("--password-stdin"),
              QStringLiteral("read the miner password from the first line of standard input instead of the "
                             "stored one.")},
             {QStringLiteral("--yes"),
              QStringLiteral("do not ask for confirmation; it is not asked either when standard input is not a "
                             "terminal.")},
             {QStringLiteral("--format FORMAT"),
              QStringLiteral("table (default) or json; with json, the progress goes to stderr and only the summary "
                             "to stdout.")},
             {QStringLiteral("--wait"),
              QStringLiteral("when another process is updating miners, wait until it has ended instead of "
                             "refusing at once.")},
         },
         false,
         false},
        {QStringLiteral("rollout abandon"),
         {QStringLiteral("rollout abandon ROLLOUT-ID [--yes]")},
         {QStringLiteral("Ends an interrupted rollout as stopped without touching a miner: each miner that had not "
                         "ended is recorded in the history as not updated (as not confirmed when its image may "
                         "have reached it), and its miners may be updated again.")},
         {
             {QStringLiteral("--yes"),
              QStringLiteral("do not ask for confirmation; it is not asked either when standard input is not a "
                             "terminal.")},
         },
         false,
         false},
        {QStringLiteral("settings show"),
         {QStringLiteral("settings show")},
         {QStringLiteral("Prints every preference as KEY=VALUE, the value in use (the default when none is "
                         "stored); the miner password is shown masked.")},
         {},
         false,
         false},
        {QStringLiteral("settings set"),
         {QStringLiteral("settings set KEY VALUE")},
         {QStringLiteral("Stores one preference after the same checks as the settings screen. miner_password "
                         "takes no VALUE: it is read from standard input (hidden when typed on a terminal).")},
         {},
         false,
         true},
        {QStringLiteral("settings passwords"),
         {QStringLiteral("settings passwords")},
         {QStringLiteral("Prints the names of the miner passwords in the order an update tries them: \"default\" "
                         "(miner_password) first. Values are never printed.")},
         {},
         false,
         false},
        {QStringLiteral("settings password"),
         {QStringLiteral("settings password add NAME | change NAME | rename NAME NEW-NAME | remove NAME |"),
          QStringLiteral("up NAME | down NAME")},
         {QStringLiteral("Manages several miner passwords, for miners bought in batches. add and change read the "
                         "value from standard input (hidden when typed on a terminal), never from the command "
                         "line; the values are kept in the system's protected credential storage. An update logs "
                         "in to a miner with the password that worked there last, then the others in order, each "
                         "once, moving on only when the miner refuses one (401 or 403). \"default\" keeps its "
                         "name and first place.")},
         {},
         false,
         false},
    };
    return commands;
}

// The options that hold with every command. They close each help text, and the completion script
// offers them beside a command's own options.
const QList<Entry> &CliHelp::globalOptions() {
    // The terms are parsed: a comma separates two spellings of one option, as in "-h, --help", and
    // a word after a space without a comma is a value, as in "--event-log FILE". The script also
    // treats --event-log by name, to complete file names after it.
    static const QList<Entry> options{
        {QStringLiteral("--event-log FILE"), QStringLiteral("Append every event-log record to FILE as JSON lines.")},
        {QStringLiteral("--no-color"),
         QStringLiteral("No colours in the output (so does a non-empty NO_COLOR variable).")},
        {QStringLiteral("-h, --help"),
         QStringLiteral("Print the help and exit; after a command, that command's help.")},
        {QStringLiteral("--version"), QStringLiteral("Print the version and exit.")},
    };
    return options;
}

// The keys of settings set with what each accepts. This table is for reading only: the completion
// script takes its keys from SettingsCommand::preferences(), so a key added in one place does not
// show up in the other by itself.
const QList<Entry> &CliHelp::preferences() {
    // The defaults are typed into these texts and have to be changed along with the real ones.
    // Only the two bounds of rollout_health_wait come from Preferences; each arg() fills the
    // lowest marker still left, so the minimum lands in %1 and the maximum in %2.
    static const QList<Entry> preferences{
        {QStringLiteral("scan_interval_first"),
         QStringLiteral("first address of the scan range, IPv4 (default 192.168.1.2)")},
        {QStringLiteral("scan_interval_last"),
         QStringLiteral("last address of the scan range, IPv4 (default 192.168.1.254)")},
        {QStringLiteral("scan_ranges"),
         QStringLiteral("more ranges scanned with that one, as RANGE below, separated by commas (default none)")},
        {QStringLiteral("miner_password"),
         QStringLiteral("password of the miners' web interface, kept in the system's protected credential "
                        "storage (default pelko)")},
        {QStringLiteral("software_channel"), QStringLiteral("update channel: latest or stable (default latest)")},
        {QStringLiteral("self_refresh_interval"),
         QStringLiteral("seconds between refreshes of the fleet, 0 for never (default 30)")},
        {QStringLiteral("max_parallel_updates"),
         QStringLiteral("miners updated at the same time, at least 1 (default 2)")},
        {QStringLiteral("rollout_canary"),
         QStringLiteral("update --staged: the canary wave, N miners (at least 1) or N% of them (1% to 100%) "
                        "(default 3)")},
        {QStringLiteral("rollout_halt_percent"),
         QStringLiteral("update --staged: the failed share, 0 to 100, above which the rollout halts (default 10)")},
        {QStringLiteral("rollout_health_wait"),
         QStringLiteral("update --staged: seconds, %1 to %2, that a wave's miners have to come back with the new "
                        "version (default 300)")
             .arg(Preferences::MinRolloutHealthWaitSeconds)
             .arg(Preferences::MaxRolloutHealthWaitSeconds)},
        {QStringLiteral("language"),
         QStringLiteral("interface language of the desktop application: en, ru, fa, zh or es (default en)")},
        {QStringLiteral("fleet_compact_rows"),
         QStringLiteral("the fleet screen's rows one line high: true or false (default false)")},
        {QStringLiteral("fleet_columns"),
         QStringLiteral("the fleet screen's optional columns: none, labels, mac,labels or mac (default none)")},
    };
    return preferences;
}

// The spellings of a RANGE argument, shown for the commands that take one and in the whole help.
// The scan_ranges preference refers to this section as "RANGE below", so the preferences have to
// be printed before it.
const QList<Entry> &CliHelp::ranges() {
    static const QList<Entry> ranges{
        {QStringLiteral("FIRST-LAST"), QStringLiteral("10.0.0.2-10.0.0.254, both ends included")},
        {QStringLiteral("BLOCK/N"),
         QStringLiteral("10.0.0.0/24: the host addresses of the block (/31: both, /32: the one)")},
        {QStringLiteral("ADDRESS"), QStringLiteral("10.0.0.7")},
        {QStringLiteral("(none)"),
         QStringLiteral(
             "the ranges of the settings (scan_interval_first to scan_interval_last, and "
             "scan_ranges); for update with --miners, just the given addresses. IPv4 only, in dotted decimal. Several ranges are "
             "scanned in one pass, each address once.")},
    };
    return ranges;
}

// The meaning of the exit codes, printed at the end of every help text and as EXIT STATUS in the
// man page. These are descriptions only; changing a number here does not change what the program
// returns.
const QList<Entry> &CliHelp::exitCodes() {
    // 130 follows the shell's convention of 128 plus the signal number, 2 for Ctrl-C. The same
    // code is listed for SIGTERM and SIGHUP, so a script cannot tell from it which of the three
    // ended the run.
    static const QList<Entry> codes{
        {QStringLiteral("0"),
         QStringLiteral("everything asked succeeded (a miner with no update in the channel is not a failure)")},
        {QStringLiteral("1"),
         QStringLiteral("a miner failed, an address given had no miner, no miner matched, the update was declined, "
                        "a scan or save failed, or the update history could not be read")},
        {QStringLiteral("2"),
         QStringLiteral("usage error or bad input, or update --target-version would downgrade a miner without "
                        "--allow-downgrade (nothing was done)")},
        {QStringLiteral("3"),
         QStringLiteral(
             "update --staged, rollback, rollout resume: the rollout halted before its next wave (the reason is "
             "printed, the maintenance window's end included); the miners of the waves after it were "
             "not touched")},
        {QStringLiteral("130"), QStringLiteral("ended by Ctrl-C, SIGTERM or SIGHUP, or miners were left unstarted "
                                               "or cancelled after one")},
    };
    return codes;
}

namespace {

// Words of text in lines of at most Width characters, each begun with indent spaces.
QString wrapped(const QString &text, qsizetype indent) {
    // result collects the finished lines and line is the one being filled. SkipEmptyParts drops
    // repeated spaces, so a text cannot line up columns of its own.
    QString result;
    QString line(indent, QLatin1Char(' '));
    // Kept apart from the line's length, because a line that holds nothing but its indent is not
    // an empty string.
    bool lineEmpty = true;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space in front of the word: a line of 90 characters still takes a word of 9
        // (90 + 1 + 9 = 100) but not one of 10. A word longer than the room left by the indent is
        // put on a line alone and runs over the width uncut; without the lineEmpty test a blank
        // line would come before it.
        if (!lineEmpty && line.size() + 1 + word.size() > Width) {
            result += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            lineEmpty = true;
        }
        if (!lineEmpty)
            line += QLatin1Char(' ');
        line += word;
        lineEmpty = false;
    }
    // The last line has not been moved to result yet. The text returned always ends with a line
    // break, which the callers count on when they join pieces; an empty text gives the indent and
    // a line break.
    return result + line + QLatin1Char('\n');
}

// "  --format FORMAT    text", the text on a line of its own below a long term.
QString entries(const QString &title, const QList<Entry> &list) {
    QString result = title + QStringLiteral(":\n");
    for (const Entry &entry : list) {
        QString head = QString(TermIndent, QLatin1Char(' ')) + entry.term;
        // The 1 keeps at least one space between term and text. "--format FORMAT" makes a head of
        // 2 + 15 = 17 characters and shares its line, while "--target-version VERSION" makes 2 +
        // 24 = 26 and gets a line of its own.
        if (head.size() + 1 > TextIndent) {
            result += head + QLatin1Char('\n') + wrapped(entry.text, TextIndent);
            continue;
        }
        // The head is at most 24 characters here, so this pads it to exactly the 25 that the next
        // step cuts away.
        head = head.leftJustified(TextIndent);
        // The text is wrapped with its full indent, so that its first line leaves room for the
        // head and later lines start in the same column. The first 25 characters of the result are
        // spaces, and the head takes their place.
        result += head + wrapped(entry.text, TextIndent).mid(TextIndent);
    }
    return result;
}

// The synopsis with its later lines under the first one's options: "update [RANGE ...]" over "       [--yes]".
QStringList usageLines(const Command &command, const QString &lead) {
    // Only the first word of the name counts. With the lead "Usage: tavro-cli " of 17 characters,
    // the later lines of update start after 17 + 6 + 1 = 24 characters, under "[RANGE". Those of
    // "settings password" start after 17 + 8 + 1 = 26, under "password".
    const qsizetype continued = lead.size() + command.name.section(QLatin1Char(' '), 0, 0).size() + 1;
    QStringList lines;
    // The lead is printed once, before the first line; the later ones get spaces instead. They
    // only line up where line breaks and spaces are kept, so the man page prints them inside a
    // no-fill block.
    for (qsizetype i = 0; i < command.usage.size(); ++i)
        lines << (i == 0 ? lead : QString(continued, QLatin1Char(' '))) + command.usage[i];
    return lines;
}

// One command's help: synopsis, paragraphs, options. Each part ends with a blank line, so several
// commands can be put one after another without a separator. The result is never empty, and
// text(topic) relies on that to see whether a command matched.
QString commandHelp(const Command &command) {
    QString result =
        usageLines(command, QStringLiteral("Usage: ") + Program + QLatin1Char(' ')).join(QLatin1Char('\n')) +
        QStringLiteral("\n\n");
    for (const QString &paragraph : command.text)
        result += wrapped(paragraph, 0) + QLatin1Char('\n');
    // The settings commands have no options of their own; without this test their help would show
    // a heading with nothing below it.
    if (!command.options.isEmpty())
        result += entries(QStringLiteral("Options"), command.options) + QLatin1Char('\n');
    return result;
}

// The sections that commands have in common, printed once at the end however many commands came
// before. The preferences and the ranges are left out when no command shown needs them.
QString sharedSections(bool withRanges, bool withPreferences) {
    QString result;
    if (withPreferences)
        result += entries(QStringLiteral("Preferences (KEY: VALUE)"), CliHelp::preferences()) + QLatin1Char('\n');
    if (withRanges)
        result += entries(QStringLiteral("RANGE"), CliHelp::ranges()) + QLatin1Char('\n');
    result += entries(QStringLiteral("Global options"), CliHelp::globalOptions()) + QLatin1Char('\n');
    // Last in every help text, so no blank line follows it.
    result += entries(QStringLiteral("Exit codes"), CliHelp::exitCodes());
    return result;
}

// Tells whether a command belongs to a topic, by its full name or by its first word: "settings"
// finds all the settings commands, "settings set" just the one.
bool isTopicOf(const Command &command, const QString &topic) {
    // The space makes the topic end at a whole word. Without it "settings password" would also
    // match "settings passwords", and "roll" would match both rollback and the rollout commands.
    // An empty topic matches nothing, because no name begins with a space.
    return command.name == topic || command.name.startsWith(topic + QLatin1Char(' '));
}

} // namespace

// The whole help: the general synopsis, the introduction, each command in table order and all the
// shared sections. It is also what text(topic) returns when the topic names no command.
QString CliHelp::text() {
    // The seven spaces of the second line are as wide as "Usage: ", so the two forms of the
    // command line stand under each other.
    QString result = QStringLiteral("Usage: ") + Program + QLatin1Char(' ') + GlobalUsage + QLatin1Char('\n') +
                     QStringLiteral("       ") + Program + QStringLiteral(" <command> --help\n\n") +
                     wrapped(Introduction, 0) + QLatin1Char('\n');
    for (const Command &command : commands())
        result += commandHelp(command);
    return result + sharedSections(true, true);
}

// The help of one command, or of a group: "rollout" gives all the rollout commands in table order,
// followed by one set of shared sections.
QString CliHelp::text(const QString &topic) {
    QString result;
    // Both flags gather over all the commands that match, so a section appears when at least one
    // of them needs it. The topic "settings" shows the preferences because settings set is among
    // its commands.
    bool ranges = false;
    bool preferences = false;
    for (const Command &command : commands()) {
        if (!isTopicOf(command, topic))
            continue;
        result += commandHelp(command);
        ranges = ranges || command.takesRanges;
        preferences = preferences || command.setsPreferences;
    }
    // No command matched, because the topic is empty or unknown. The reader then gets the whole
    // help instead of an empty answer.
    if (result.isEmpty())
        return text();
    return result + sharedSections(ranges, preferences);
}

namespace {

// Text as man reads it: a backslash is its escape character, a line that begins with a dot or an
// apostrophe would be a request, and a plain "-" may be printed as a hyphen that cannot be typed.
QString roff(const QString &text) {
    // Works on a copy, and the order matters: backslashes go first. Replacing the dashes first
    // would put in backslashes that the other step then escapes too, so "-" would end up as "\e-"
    // and print as a backslash and a dash.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // The inserted \& prints nothing and has no width; it only keeps the dot or apostrophe from
    // being the first character of the line. Just the start of the text is checked, so a text
    // passed in must not hold line breaks.
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\'')))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

// An option's term with its names in bold and its value in italics: "--format FORMAT".
QString roffTerm(const QString &term) {
    // Each word is escaped before its font codes are added, because roff() would escape the
    // backslashes of the codes as well. "--format FORMAT" becomes "\fB\-\-format\fR \fIFORMAT\fR".
    QStringList parts;
    for (const QString &word : term.split(QLatin1Char(' '))) {
        // A leading dash is all that marks a name. Both words of "-h, --help" are therefore bold,
        // while terms without a dash, such as preference keys, exit codes and file paths, come out
        // in italics.
        const bool name = word.startsWith(QLatin1Char('-'));
        parts << (name ? QStringLiteral("\\fB") : QStringLiteral("\\fI")) + roff(word) + QStringLiteral("\\fR");
    }
    return parts.join(QLatin1Char(' '));
}

// The man page's counterpart of entries(). .TP takes the next line as the term and the one after
// it as the indented text, so each has to stay on a single line; man itself breaks the text to the
// width of the terminal.
QString roffEntries(const QList<Entry> &list) {
    QString result;
    for (const Entry &entry : list)
        result +=
            QStringLiteral(".TP\n") + roffTerm(entry.term) + QLatin1Char('\n') + roff(entry.text) + QLatin1Char('\n');
    return result;
}

// The title is written as it is, without roff(), so it has to be plain words.
QString roffSection(const QString &title, const QList<Entry> &list) {
    return QStringLiteral(".SH ") + title + QLatin1Char('\n') + roffEntries(list);
}

} // namespace

// Writes the same tables as the whole help in man's own markup, one paragraph to a line and
// without wrapped(), because man fills the lines. The date in the title line is left empty, so the
// page depends on nothing but the version and the tables.
QString CliHelp::manPage(const QString &version) {
    QString page = QStringLiteral(".TH TAVRO\\-CLI 1 \"\" \"tavro\\-cli %1\" \"User Commands\"\n").arg(roff(version));
    // No hyphenation and a ragged right edge: words stay as --help prints them, to be found and copied.
    page += QStringLiteral(".nh\n.ad l\n");
    page += QStringLiteral(".SH NAME\n") + roff(Program) + QStringLiteral(" \\- ") + roff(Summary) + QLatin1Char('\n');
    // .nf turns filling off until .fi. Without it man would run the two forms of the command line
    // together into one paragraph.
    page += QStringLiteral(".SH SYNOPSIS\n.nf\n");
    page += QStringLiteral("\\fB") + roff(Program) + QStringLiteral("\\fR ") + roff(GlobalUsage) + QLatin1Char('\n');
    page += QStringLiteral("\\fB") + roff(Program) + QStringLiteral("\\fR <command> \\-\\-help\n.fi\n");
    page += QStringLiteral(".SH DESCRIPTION\n") + roff(Introduction) + QLatin1Char('\n');
    page += QStringLiteral(".SH COMMANDS\n");
    for (const Command &command : commands()) {
        // The quotes keep the program's name and the command's words together as one argument of
        // .SS.
        page += QStringLiteral(".SS \"") + roff(Program + QLatin1Char(' ') + command.name) + QStringLiteral("\"\n");
        page += QStringLiteral(".nf\n");
        // The lead has no "Usage: " here, so the later lines of update are indented by 10 + 6 + 1
        // = 17 spaces. roff() works on the whole line and leaves those spaces alone.
        for (const QString &line : usageLines(command, Program + QLatin1Char(' ')))
            page += roff(line) + QLatin1Char('\n');
        page += QStringLiteral(".fi\n");
        // .PP starts a new paragraph at the left margin; without it man would fill the paragraphs
        // of a command into one.
        for (const QString &paragraph : command.text)
            page += QStringLiteral(".PP\n") + roff(paragraph) + QLatin1Char('\n');
        if (!command.options.isEmpty())
            page += QStringLiteral(".PP\nOptions:\n") + roffEntries(command.options);
    }
    // The same four tables that close the whole help, under headings in the capitals usual for man
    // pages. None is left out here, since the page covers every command.
    page += roffSection(QStringLiteral("PREFERENCES"), preferences());
    page += roffSection(QStringLiteral("RANGES"), ranges());
    page += roffSection(QStringLiteral("GLOBAL OPTIONS"), globalOptions());
    page += roffSection(QStringLiteral("EXIT STATUS"), exitCodes());
    // Written in place because the man page alone prints this list and the files below; --help
    // shows neither section. The names and paths are typed out, so a change where they are used
    // has to be repeated here.
    page += QStringLiteral(".SH ENVIRONMENT\n") +
            roffEntries({{QStringLiteral("NO_COLOR"), QStringLiteral("when not empty, no colours in the output.")},
                         {QStringLiteral("TAVRO_UPDATE_BASE_URL"),
                          QStringLiteral("scheme, host and port of the maker's update host, for a mirror or a "
                                         "simulator (http://127.0.0.1:8080).")}});
    page += QStringLiteral(".SH FILES\n") +
            roffEntries({{QStringLiteral("~/.config/Tavro/Tavro.conf"),
                          QStringLiteral("the preferences, shared with the desktop application.")},
                         {QStringLiteral("~/.local/share/Tavro/history.sqlite"), QStringLiteral("the update history.")},
                         {QStringLiteral("~/.local/share/Tavro/history.sqlite.waiting.jsonl"),
                          QStringLiteral("update records that waited for the history to be free; the next program "
                                         "that records into it adds them.")},
                         {QStringLiteral("~/.local/share/Tavro/fleet.lock"),
                          QStringLiteral("held by the process that updates miners.")},
                         {QStringLiteral("~/.cache/Tavro/korvelupdatecache"),
                          QStringLiteral("downloaded firmware images, checked by size and SHA-256.")}});
    page += QStringLiteral(".SH SEE ALSO\n\\fBtavro\\fR(1)\n");
    return page;
}

namespace {

// The option names of a term: "-h, --help" has two, "--format FORMAT" one.
QStringList namesOf(const QString &term) {
    // Words without a leading dash are dropped, which removes the value's placeholder: "--format
    // FORMAT" leaves "--format". A term with no dash at all gives an empty list.
    QStringList names;
    // word is a copy because the comma is cut from it: "-h, --help" splits into "-h," and
    // "--help", and the script must get "-h".
    for (QString word : term.split(QLatin1Char(' '))) {
        if (word.endsWith(QLatin1Char(',')))
            word.chop(1);
        if (word.startsWith(QLatin1Char('-')))
            names << word;
    }
    return names;
}

// Tells from its spelling alone whether an option is followed by a value.
bool takesValue(const QString &term) {
    // A space means a second word, and a comma means that this word is another spelling and not a
    // value: true for "--event-log FILE", false for "-h, --help" and "--yes". A comma in the
    // placeholder would hide the value as well, so lists are written "--miners LIST" and not
    // "--miners ADDR,ADDR".
    return term.contains(QLatin1Char(' ')) && !term.contains(QLatin1Char(','));
}

// Joins words for a double-quoted string in the script. Nothing is escaped, so the words must hold
// no spaces, quotes or dollar signs.
QString shellWords(const QStringList &words) {
    return words.join(QLatin1Char(' '));
}

} // namespace

// Collects word lists and case lines from the tables, then puts them into a script template. The
// script walks the words before the cursor to find command, action and key, skipping options and
// their values. It then completes, in this order, a file name after --event-log, the value of an
// option, an option name, and last a command, action, key or preference value. It uses
// _init_completion and _filedir, so the bash-completion package has to be loaded.
QString CliHelp::bashCompletion() {
    // One list for all commands: the script skips the word after any of these names, whichever
    // command it belongs to. An option name must therefore take a value in every command that has
    // it, or in none.
    QStringList valueOptions;
    QStringList globalNames;
    for (const Entry &option : globalOptions()) {
        globalNames << namesOf(option.term);
        if (takesValue(option.term))
            valueOptions << namesOf(option.term);
    }
    // Every command's first word once, in table order: "settings" stands for all the settings
    // commands. The script offers these words while no command has been typed.
    QStringList firstWords;
    QString optionCases;
    // An option's fixed values, as the command's synopsis spells them: "--format table|json|csv".
    static const QRegularExpression choices(QStringLiteral("(--[a-z-]+) ([a-z]+(?:\\|[a-z]+)+)\\]"));
    QString valueCases;
    // The command and option pairs that already have a line in valueCases.
    QSet<QString> valueCasesDone;
    for (const Command &command : commands()) {
        // The script keeps the first word in command and the second in action, so both the command
        // list and the value cases work with the first word.
        const QString first = command.name.section(QLatin1Char(' '), 0, 0);
        if (!firstWords.contains(first))
            firstWords << first;
        QStringList names;
        for (const Entry &option : command.options) {
            names << namesOf(option.term);
            if (takesValue(option.term))
                valueOptions << namesOf(option.term);
        }
        // Labelled with the full name, because options differ between the actions of one command:
        // "rollout show" has --format and "rollout abandon" has --yes. A command without options
        // gets an empty string.
        optionCases += QStringLiteral("    \"%1\") options=\"%2\" ;;\n").arg(command.name, shellWords(names));
        for (const QString &line : command.usage) {
            // In scan's synopsis this finds "--format" with "table|json|csv". Placeholders are
            // written in capitals and do not match, so "[--canary N|N%]" and "[--channel NAME]"
            // give no values here.
            auto match = choices.globalMatch(line);
            while (match.hasNext()) {
                const auto found = match.next();
                // Built like the script's "$command $prev", which knows only the first word. All
                // rollout commands therefore share the key "rollout --format".
                const QString key = first + QLatin1Char(' ') + found.captured(1);
                // The first synopsis with the pair decides, and rollout show and rollout resume
                // add nothing after rollout list. Commands that share a first word have to offer
                // the same values for an option of the same name.
                if (valueCasesDone.contains(key))
                    continue;
                valueCasesDone.insert(key);
                // For scan this adds the label "scan --format" with the values "table json csv".
                // The bars become spaces because compgen -W takes its words separated by spaces.
                valueCases +=
                    QStringLiteral("    \"%1 %2\") values=\"%3\" ;;\n")
                        .arg(first, found.captured(1), found.captured(2).replace(QLatin1Char('|'), QLatin1Char(' ')));
            }
        }
    }
    // Several commands share options such as --format and --parallel, which were added once for
    // each of them.
    valueOptions.removeDuplicates();
    QStringList keys;
    QString keyCases;
    // The keys come from the settings command itself and not from the help texts, which hold their
    // allowed values as prose only.
    for (const Preference *preference : SettingsCommand::preferences()) {
        keys << preference->key;
        // Only a preference with a fixed set of values gets a case. For any other key the script's
        // values stay empty and nothing is offered after it.
        if (preference->check.kind == PreferenceCheck::Kind::OneOf)
            keyCases += QStringLiteral("    %1) values=\"%2\" ;;\n")
                            .arg(preference->key, shellWords(preference->check.options));
    }
    // The channel is checked by settings set, not by the table, which keeps any stored text.
    keyCases += QStringLiteral("    %1) values=\"%2\" ;;\n")
                    .arg(Preferences::SoftwareChannel.key, shellWords(SettingsCommand::channels()));
    // Added by hand because the synopsis says "--channel NAME", which has no fixed values to read.
    // update is the one command with this option.
    valueCases +=
        QStringLiteral("    \"update --channel\") values=\"%1\" ;;\n").arg(shellWords(SettingsCommand::channels()));

    // A raw string, so backslashes and quotes stand as bash reads them; it must not contain a
    // closing parenthesis followed by a double quote, which would end it. The names between @
    // signs are replaced below. The actions of settings and rollout, and the fact that these two
    // commands have actions, are written out in the script, so a new action needs adding there as
    // well as in commands().
    QString script = QStringLiteral(R"(# bash completion for tavro-cli, written from its help tables by the build.

_tavro_cli() {
    local cur prev words cword
    _init_completion || return

    local value_options=" @VALUE_OPTIONS@ "
    local command= action= key= i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $value_options == *" $word "* ]]; then
            ((i++))
            continue
        fi
        [[ $word == -* ]] && continue
        if [[ -z $command ]]; then
            command=$word
        elif [[ ($command == settings || $command == rollout) && -z $action ]]; then
            action=$word
        elif [[ $command == settings && $action == set && -z $key ]]; then
            key=$word
        fi
    done

    local values=
    if [[ $prev == --event-log ]]; then
        _filedir
        return
    fi
    if [[ $value_options == *" $prev "* ]]; then
        case "$command $prev" in
@VALUE_CASES@        esac
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        return
    fi

    local options=
    local name=$command
    [[ $command == settings || $command == rollout ]] && name="$command $action"
    case "$name" in
@OPTION_CASES@    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options @GLOBAL_OPTIONS@" -- "$cur"))
        return
    fi

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "@COMMANDS@" -- "$cur"))
    elif [[ $command == settings && -z $action ]]; then
        COMPREPLY=($(compgen -W "show set passwords password" -- "$cur"))
    elif [[ $command == rollout && -z $action ]]; then
        COMPREPLY=($(compgen -W "list show resume abandon" -- "$cur"))
    elif [[ $command == settings && $action == set && -z $key ]]; then
        COMPREPLY=($(compgen -W "@KEYS@" -- "$cur"))
    elif [[ $command == settings && $action == set ]]; then
        case $key in
@KEY_CASES@        esac
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
    fi
}
complete -F _tavro_cli tavro-cli
)");
    // The template keeps a space on each side of this list and the script looks for a word with
    // its spaces, so only whole names match. Otherwise "-h" would be found inside "--halt-at" and
    // the word after it skipped.
    script.replace(QStringLiteral("@VALUE_OPTIONS@"), shellWords(valueOptions));
    // Each case line brings its own line break, and in the template the marker stands directly
    // before the closing esac. With no lines to insert, esac still ends up on a line of its own.
    // The other two case lists work the same way.
    script.replace(QStringLiteral("@VALUE_CASES@"), valueCases);
    // The script compares these labels with the command and, for settings and rollout, its action.
    // While the action is missing no label matches, so a dash completes to the global options
    // alone.
    script.replace(QStringLiteral("@OPTION_CASES@"), optionCases);
    // Added after the options of the command found, and offered alone when there is no command
    // yet.
    script.replace(QStringLiteral("@GLOBAL_OPTIONS@"), shellWords(globalNames));
    script.replace(QStringLiteral("@COMMANDS@"), shellWords(firstWords));
    // Offered after "settings set" until a key has been typed; from then on the cases below give
    // that key's values.
    script.replace(QStringLiteral("@KEYS@"), shellWords(keys));
    script.replace(QStringLiteral("@KEY_CASES@"), keyCases);
    return script;
}
