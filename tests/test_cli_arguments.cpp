/*
 * Pins down what the command line accepts, the values it yields and the exact wording of its
 * refusals. Address ranges are checked at ScanRangeParser itself, and the rest goes through
 * CliArgumentParser::parse, which either returns a filled CliArguments or throws UsageError. Most
 * checks are tables: a function ending in _data fills rows, and Qt Test runs the function of the
 * same name once per row. The last tests compare the help text with the parser's own option list
 * and with the preference table, so that a change to one side alone fails.
 */
#include "cli/cli_argument_parser.h"
#include "cli/settings_command.h"
#include "cli/usage_error.h"
#include "core/async/failure.h"
#include "core/miner/scan_range_parser.h"
#include "core/settings/settings_validator.h"
#include "test_support.h"

#include <QRegularExpression>

namespace {

// The number is in host byte order, so 0x0A000007 gives 10.0.0.7.
QString text(quint32 address) {
    return QHostAddress(address).toString();
}

// Collects the addresses in the order the iterator gives them. moveNext() has to come before the
// first current(). The whole walk is held in memory, so pass small ranges only: a /8 would make
// over 16 million strings.
QStringList walk(const MinerScanRange &range) {
    QStringList result;
    auto it = range.iterator();
    while (it.moveNext())
        result << it.current().toString();
    return result;
}

// The message of the UsageError that parsing raises; empty when it succeeds.
QString usageErrorOf(const QStringList &arguments) {
    try {
        CliArgumentParser::parse(arguments);
    } catch (const UsageError &error) {
        // Only UsageError is caught. A bad range inside a command must therefore reach the caller
        // as a UsageError too, or the exception would escape and fail the test.
        return error.message();
    }
    // Empty stands for success, so a row that expects an error has to name a text that is not
    // empty.
    return {};
}

} // namespace

class TestCliArguments : public QObject {
    Q_OBJECT

private slots:
    // The expected first and last addresses are both part of the range.
    void ranges_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("single") << "10.0.0.7"
                                << "10.0.0.7"
                                << "10.0.0.7";
        QTest::newRow("first-last") << "10.0.0.2-10.0.0.254"
                                    << "10.0.0.2"
                                    << "10.0.0.254";
        QTest::newRow("first-last across bytes") << "10.0.0.250-10.0.3.4"
                                                 << "10.0.0.250"
                                                 << "10.0.3.4";
        QTest::newRow("equal ends") << "10.0.0.9-10.0.0.9"
                                    << "10.0.0.9"
                                    << "10.0.0.9";
        // The block holds 256 addresses, .0 to .255. The two ends are the network and broadcast
        // addresses and are left out, so .1 to .254 remain.
        QTest::newRow("/24 without network and broadcast") << "10.0.0.0/24"
                                                           << "10.0.0.1"
                                                           << "10.0.0.254";
        // Four addresses, .4 to .7; without the ends, .5 and .6 are left.
        QTest::newRow("/30") << "10.0.0.4/30"
                             << "10.0.0.5"
                             << "10.0.0.6";
        // Two addresses only. Leaving out both ends would leave nothing, so here they are kept.
        QTest::newRow("/31 both addresses") << "10.0.0.6/31"
                                            << "10.0.0.6"
                                            << "10.0.0.7";
        // First and last coincide; as with /31, there are no ends to drop.
        QTest::newRow("/32 the one address") << "10.0.0.6/32"
                                             << "10.0.0.6"
                                             << "10.0.0.6";
        QTest::newRow("host bits ignored") << "10.0.0.77/24"
                                           << "10.0.0.1"
                                           << "10.0.0.254";
        QTest::newRow("/8") << "10.1.2.3/8"
                            << "10.0.0.1"
                            << "10.255.255.254";
        // The widest block. Shifting a 32-bit value by 32 is undefined in C++, so a mask built by
        // shifting needs care at this prefix.
        QTest::newRow("/0") << "0.0.0.0/0"
                            << "0.0.0.1"
                            << "255.255.255.254";
        // This is 4294967295, the largest quint32. An end stored as one past the last address
        // would not fit the type, which is why the inclusive end matters.
        QTest::newRow("top of the space") << "255.255.255.255"
                                          << "255.255.255.255"
                                          << "255.255.255.255";
    }
    void ranges() {
        QFETCH(QString, range);
        QFETCH(QString, first);
        QFETCH(QString, last);
        // A pair of numbers, the first and the last address; text() turns them back for
        // comparison.
        const auto interval = ScanRangeParser::parse(range);
        QCOMPARE(text(interval.first), first);
        QCOMPARE(text(interval.second), last);
    }

    // Each message quotes the input as it was typed. Which message is chosen depends on the first
    // thing found wrong, so the rows also fix the order of the checks.
    void badRanges_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("message");
        QTest::newRow("IPv6 address") << "::1"
                                      << "IPv6 ranges are not supported: \"::1\"";
        QTest::newRow("IPv6 block") << "fe80::/64"
                                    << "IPv6 ranges are not supported: \"fe80::/64\"";
        // One IPv6 end is enough for the IPv6 message, though the other end is a valid IPv4
        // address.
        QTest::newRow("IPv6 interval") << "10.0.0.1-::2"
                                       << "IPv6 ranges are not supported: \"10.0.0.1-::2\"";
        QTest::newRow("group above 255") << "10.0.0.300"
                                         << "not an IPv4 address, range or CIDR block: \"10.0.0.300\"";
        // Some address parsers read this short form as 10.0.0.1. Four groups are required here, so
        // a forgotten group cannot turn into another address.
        QTest::newRow("three groups") << "10.0.1"
                                      << "not an IPv4 address, range or CIDR block: \"10.0.1\"";
        // Classic parsers take a leading zero as octal, which makes 010 the number 8. Refusing it
        // avoids two readings of one text.
        QTest::newRow("leading zero") << "010.0.0.1"
                                      << "not an IPv4 address, range or CIDR block: \"010.0.0.1\"";
        QTest::newRow("host name") << "miner.local"
                                   << "not an IPv4 address, range or CIDR block: \"miner.local\"";
        QTest::newRow("empty") << ""
                               << "not an IPv4 address, range or CIDR block: \"\"";
        // The range parser does not trim. Options such as --miner do, as historyOptions shows.
        QTest::newRow("blank around") << " 10.0.0.1"
                                      << "not an IPv4 address, range or CIDR block: \" 10.0.0.1\"";
        // The end has to be a whole address; a bare last byte is not completed from the start.
        QTest::newRow("short last") << "10.0.0.2-254"
                                    << "not an IPv4 address, range or CIDR block: \"10.0.0.2-254\"";
        QTest::newRow("two dashes") << "10.0.0.1-10.0.0.2-10.0.0.3"
                                    << "not an IPv4 address, range or CIDR block: \"10.0.0.1-10.0.0.2-10.0.0.3\"";
        // Not swapped silently. Equal ends are still accepted, as the row "equal ends" above
        // shows.
        QTest::newRow("reversed") << "10.0.0.9-10.0.0.1"
                                  << "the range starts after its end: \"10.0.0.9-10.0.0.1\"";
        QTest::newRow("prefix 33") << "10.0.0.0/33"
                                   << "a CIDR prefix length is 0 to 32: \"10.0.0.0/33\"";
        // A slash promises a prefix, so an empty one is an error and does not fall back to /32.
        QTest::newRow("prefix empty") << "10.0.0.0/"
                                      << "a CIDR prefix length is 0 to 32: \"10.0.0.0/\"";
        // QString's integer conversion would take "+8" as 8, so checking the resulting number
        // alone would let this through.
        QTest::newRow("prefix signed") << "10.0.0.0/+8"
                                       << "a CIDR prefix length is 0 to 32: \"10.0.0.0/+8\"";
        QTest::newRow("prefix leading zero") << "10.0.0.0/08"
                                             << "a CIDR prefix length is 0 to 32: \"10.0.0.0/08\"";
        // The prefix 24 is fine by itself. What stands before the slash is not a single address,
        // so the message is about the address and not about the prefix.
        QTest::newRow("block of an interval") << "10.0.0.1-10.0.0.5/24"
                                              << "not an IPv4 address, range or CIDR block: \"10.0.0.1-10.0.0.5/24\"";
    }
    void badRanges() {
        QFETCH(QString, range);
        QFETCH(QString, message);
        try {
            ScanRangeParser::parse(range);
            // Reached only when nothing was thrown. QFAIL marks the failure and leaves the test
            // function.
            QFAIL("range accepted");
        } catch (const Failure &error) {
            QCOMPARE(error.text(), message);
        }
        // check() reports the same problem as a value instead of an exception, and the two texts
        // must stay equal.
        QCOMPARE(ScanRangeParser::check(range), std::optional<QString>(message));
    }

    // The /30 gives .5 and .6. The lone .9 already lies within .8 to .10, and .2 is named twice,
    // yet each address is visited once, in ascending order. Nothing fills the gap: .3 and .4 were
    // not asked for.
    void severalRangesAreOnePassWithoutDuplicates() {
        const CliArguments arguments = CliArgumentParser::parse(
            {"scan", "10.0.0.8-10.0.0.10", "10.0.0.4/30", "10.0.0.9", "10.0.0.2", "10.0.0.7/32", "10.0.0.2"});
        const MinerScanRangeByIntervals range(arguments.intervals);
        QCOMPARE(walk(range),
                 (QStringList{"10.0.0.2", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.10"}));
    }

    // The enum travels as an int, so a mismatch prints both numbers.
    void commands_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("command");
        QTest::newRow("scan") << QStringList{"scan"} << int(CliArguments::Command::Scan);
        // update has to be told which miners it means, hence --all; a bare "update" is an error,
        // listed under usageErrors_data.
        QTest::newRow("update") << QStringList{"update", "--all"} << int(CliArguments::Command::Update);
        QTest::newRow("settings show") << QStringList{"settings", "show"} << int(CliArguments::Command::SettingsShow);
        QTest::newRow("settings set") << QStringList{"settings", "set", "software_channel", "stable"}
                                      << int(CliArguments::Command::SettingsSet);
        QTest::newRow("history") << QStringList{"history"} << int(CliArguments::Command::History);
        // Parsing does not demand the form of a real rollout id, so any short word serves here.
        QTest::newRow("rollback") << QStringList{"rollback", "R1"} << int(CliArguments::Command::Rollback);
        QTest::newRow("settings passwords")
            << QStringList{"settings", "passwords"} << int(CliArguments::Command::SettingsPasswords);
        QTest::newRow("settings password")
            << QStringList{"settings", "password", "down", "batch a"} << int(CliArguments::Command::SettingsPassword);
        QTest::newRow("inventory") << QStringList{"inventory"} << int(CliArguments::Command::Inventory);
        QTest::newRow("label") << QStringList{"label", "--export"} << int(CliArguments::Command::Label);
        // "::1" alone would be refused as IPv6. Help is decided before the ranges are judged, so
        // that someone with a bad command line can still read it.
        QTest::newRow("help wins") << QStringList{"scan", "::1", "--help"} << int(CliArguments::Command::Help);
        QTest::newRow("short help") << QStringList{"-h"} << int(CliArguments::Command::Help);
        QTest::newRow("version") << QStringList{"--version"} << int(CliArguments::Command::Version);
    }
    void commands() {
        QFETCH(QStringList, arguments);
        QFETCH(int, command);
        QCOMPARE(int(CliArgumentParser::parse(arguments).command), command);
    }

    // One long line covers several rules together: a global option may stand before the command, a
    // value may follow a blank or an equals sign, and a range may stand among the options.
    void updateOptions() {
        const CliArguments arguments = CliArgumentParser::parse(
            {"--event-log", "/tmp/log.jsonl", "update", "10.0.0.0/30", "--miners", "10.0.0.1, 10.0.0.2",
             "--miners=10.0.0.9", "--channel", "stable", "--parallel", "0x10", "--password-stdin", "--yes",
             "--format=json", "--no-color", "--target-version= 2.0.0 ", "--allow-downgrade"});
        QCOMPARE(arguments.eventLogPath, QStringLiteral("/tmp/log.jsonl"));
        QVERIFY(arguments.noColor);
        // One interval, not one per address: the /30 is kept as its two ends. The container counts
        // in size_t, and QCOMPARE wants the same type on both sides.
        QCOMPARE(arguments.intervals.size(), size_t(1));
        // A repeated --miners adds to the list instead of replacing it. The order given is kept,
        // and the blank after the comma is dropped.
        QCOMPARE(arguments.miners, (QList<QHostAddress>{QHostAddress(QStringLiteral("10.0.0.1")),
                                                        QHostAddress(QStringLiteral("10.0.0.2")),
                                                        QHostAddress(QStringLiteral("10.0.0.9"))}));
        QVERIFY(!arguments.all);
        QCOMPARE(arguments.channel, std::optional<QString>(QStringLiteral("stable")));
        // The number may be hexadecimal: 0x10 is 16.
        QCOMPARE(arguments.parallel, std::optional<int>(16));
        QVERIFY(arguments.passwordStdin);
        QVERIFY(arguments.yes);
        QCOMPARE(arguments.format, CliArguments::Format::Json);
        // Given as " 2.0.0 "; the blanks around it are trimmed.
        QCOMPARE(arguments.targetVersion, std::optional<QString>(QStringLiteral("2.0.0")));
        QVERIFY(arguments.allowDowngrade);

        // Options that were not given stay unset instead of taking a default here, so the code
        // that uses them can tell "not given" from a chosen value.
        const CliArguments defaults = CliArgumentParser::parse({"update", "--all"});
        QVERIFY(defaults.intervals.empty());
        QVERIFY(!defaults.channel && !defaults.parallel && !defaults.passwordStdin && !defaults.yes);
        QCOMPARE(defaults.format, CliArguments::Format::Table);
        QVERIFY(!defaults.staged && !defaults.canary && !defaults.haltAt);
        QVERIFY(!defaults.targetVersion && !defaults.allowDowngrade);
    }

    // QString() and -1 mark "not given" in the table, because 0 is a real threshold and needs its
    // own row.
    void stagedOptions_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("canary"); // empty: none given
        QTest::addColumn<int>("haltAt");     // -1: none given
        QTest::newRow("staged alone") << QStringList{"--staged"} << QString() << -1;
        QTest::newRow("a canary of miners") << QStringList{"--staged", "--canary", "5"} << "5" << -1;
        // The canary stays text with its percent sign, since "5" and "5%" mean different things.
        QTest::newRow("a canary in percent") << QStringList{"--staged", "--canary=5%"} << "5%" << -1;
        QTest::newRow("a threshold") << QStringList{"--halt-at", "25", "--staged"} << QString() << 25;
        // For the threshold the sign adds nothing: "25" and "25%" both give 25.
        QTest::newRow("a threshold with its sign") << QStringList{"--staged", "--halt-at", "25%"} << QString() << 25;
        QTest::newRow("no failure allowed") << QStringList{"--staged", "--halt-at", "0"} << QString() << 0;
    }
    void stagedOptions() {
        QFETCH(QStringList, options);
        QFETCH(QString, canary);
        QFETCH(int, haltAt);
        const CliArguments arguments = CliArgumentParser::parse(QStringList{"update", "--all"} + options);
        QVERIFY(arguments.staged);
        // Translates the table's marker into an unset optional, so an empty string stored by
        // mistake would not pass as "not given".
        QCOMPARE(arguments.canary, canary.isEmpty() ? std::nullopt : std::optional<QString>(canary));
        QCOMPARE(arguments.haltAt, haltAt < 0 ? std::nullopt : std::optional<int>(haltAt));
    }

    // --until has two meanings. For update and rollback it is a local time of day that ends the
    // window; for history it is a date. Each goes to a field of its own, windowUntil or
    // historyUntil.
    void scheduleAndRollbackOptions() {
        const CliArguments staged = CliArgumentParser::parse(
            {"update", "--all", "--staged", "--start-at", "22:30", "--wave-pause=2m", "--until", "4:00"});
        QCOMPARE(staged.startAt, std::optional<QTime>(QTime(22, 30)));
        // The hour may have one digit, and the end may be earlier on the clock than the start:
        // 22:30 to 4:00 is accepted.
        QCOMPARE(staged.windowUntil, std::optional<QTime>(QTime(4, 0)));
        // The unit sets the scale: 2m is 120000 ms.
        QCOMPARE(staged.wavePause, std::optional<std::chrono::milliseconds>(std::chrono::minutes(2)));
        // The time given to update must not leak into the date field that history uses.
        QVERIFY(!staged.historyUntil.isValid());
        const CliArguments defaults = CliArgumentParser::parse({"update", "--all", "--staged"});
        QVERIFY(!defaults.startAt && !defaults.windowUntil && !defaults.wavePause);
        // The same option of history is still a date.
        QVERIFY(CliArgumentParser::parse({"history", "--until", "2026-03-01"}).historyUntil.isValid());

        const CliArguments rollback = CliArgumentParser::parse(
            {"rollback", " 20260301T220000Z-abc123 ", "10.0.0.0/30", "--yes", "--canary", "1", "--until", "06:00"});
        QCOMPARE(rollback.command, CliArguments::Command::Rollback);
        // The first word after the command is the rollout id, trimmed; the words after it are
        // ranges.
        QCOMPARE(rollback.rolloutId, QStringLiteral("20260301T220000Z-abc123"));
        QCOMPARE(rollback.intervals.size(), size_t(1));
        // rollback takes --canary and --until without --staged, whereas update refuses a schedule
        // unless --staged is there.
        QCOMPARE(rollback.canary, std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(rollback.windowUntil, std::optional<QTime>(QTime(6, 0)));
    }

    void historyOptions() {
        const CliArguments arguments = CliArgumentParser::parse({"history", "--miner", " 10.0.0.7 ", "--format=csv"});
        // The blanks around the address are dropped before it is read.
        QCOMPARE(arguments.historyMiner, std::optional<QHostAddress>(QHostAddress(QStringLiteral("10.0.0.7"))));
        QCOMPARE(arguments.format, CliArguments::Format::Csv);
        const CliArguments defaults = CliArgumentParser::parse({"history"});
        QVERIFY(!defaults.historyMiner);
        QCOMPARE(defaults.format, CliArguments::Format::Table);
    }

    // Miners can be named by IPv4 address or by MAC address. A MAC is brought to one spelling,
    // lower case with colons, whether it was typed with dashes, with colons or with no separators,
    // so that later comparisons can be plain text.
    void inventoryAndLabelOptions() {
        const CliArguments changes = CliArgumentParser::parse({"scan", "--changes", "--format", "csv"});
        QVERIFY(changes.changes);
        const CliArguments missing = CliArgumentParser::parse({"inventory", "--missing", "--format", "json"});
        QVERIFY(missing.missing);
        QCOMPARE(missing.format, CliArguments::Format::Json);
        const CliArguments forget = CliArgumentParser::parse({"inventory", "--forget", "02-00-5E-00-00-01, 10.0.0.7"});
        // An address and a MAC may share one list; the order stays as typed.
        QCOMPARE(forget.forget, (QStringList{"02:00:5e:00:00:01", "10.0.0.7"}));
        const CliArguments label =
            CliArgumentParser::parse({"label", "--miners", "10.0.0.7,02005e000001", "--rack", " B3 ",
                                      "--site=", "--tag", "new-psu, fan", "--untag", "old"});
        QCOMPARE(label.labelMiners, (QStringList{"10.0.0.7", "02:00:5e:00:00:01"}));
        QCOMPARE(label.rack, std::optional<QString>(QStringLiteral("B3")));
        // "--site=" was given with an empty value, which differs from not being given at all.
        // position, which was left out, is unset.
        QCOMPARE(label.site, std::optional<QString>(QString()));
        QVERIFY(!label.position);
        // Tags are split at commas and trimmed: "new-psu, fan" gives two tags.
        QCOMPARE(label.addTags, (QStringList{"new-psu", "fan"}));
        QCOMPARE(label.removeTags, QStringList{"old"});
        const CliArguments byLabel = CliArgumentParser::parse({"update", "--label", "Rack = B3"});
        // The name before the equals sign is lowered and both parts are trimmed, but the value
        // keeps its case: "Rack = B3" becomes rack and B3.
        QCOMPARE(byLabel.labelSelector, (std::optional<std::pair<QString, QString>>({"rack", "B3"})));
        const CliArguments byMac = CliArgumentParser::parse({"history", "--miner", "02:00:5E:00:00:01"});
        // A MAC fills historyMac and leaves historyMiner unset, so code reading a history request
        // has to look at both fields.
        QCOMPARE(byMac.historyMac, QStringLiteral("02:00:5e:00:00:01"));
        QVERIFY(!byMac.historyMiner);
    }

    // A leading dash normally marks an option. After the key, "-1" has to be taken as the value,
    // or negative settings could not be written.
    void settingsSetKeepsNegativeNumbersAsValues() {
        const CliArguments arguments = CliArgumentParser::parse({"settings", "set", "self_refresh_interval", "-1"});
        QCOMPARE(arguments.key, QStringLiteral("self_refresh_interval"));
        QCOMPARE(arguments.value, std::optional<QString>(QStringLiteral("-1")));
        // A missing value is no error at this stage; it is passed on as unset.
        QVERIFY(!CliArgumentParser::parse({"settings", "set", "miner_password"}).value);
    }

    // Names may contain blanks, since each arrives as one argument. Only rename takes a second
    // name; for add that field stays empty.
    void passwordActionsTakeNamesOnly() {
        const CliArguments renamed = CliArgumentParser::parse({"settings", "password", "rename", "batch a", "first"});
        QCOMPARE(int(renamed.passwordAction), int(CliArguments::PasswordAction::Rename));
        QCOMPARE(renamed.passwordName, QStringLiteral("batch a"));
        QCOMPARE(renamed.newPasswordName, QStringLiteral("first"));
        const CliArguments added = CliArgumentParser::parse({"settings", "password", "add", "batch b"});
        QCOMPARE(int(added.passwordAction), int(CliArguments::PasswordAction::Add));
        QCOMPARE(added.passwordName, QStringLiteral("batch b"));
        QVERIFY(added.newPasswordName.isEmpty());
    }

    // The texts are what users read, so they are compared in full. A few rows take theirs from
    // SettingsMessages, so the command line and the settings use the same words for the same
    // fault.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"flash"} << "unknown command \"flash\"";
        QTest::newRow("unknown option") << QStringList{"scan", "--fast"} << "unknown option --fast";
        // --all exists, but not for scan. That gets a different message from an option nobody
        // knows, such as --fast above.
        QTest::newRow("option of another command") << QStringList{"scan", "--all"} << "--all does not apply to scan";
        QTest::newRow("history of a range")
            << QStringList{"history", "10.0.0.0/24"} << "history takes no arguments; choose a miner with --miner ADDR";
        QTest::newRow("history of a host name")
            << QStringList{"history", "--miner", "rig-2"} << "not an IPv4 address: \"rig-2\"";
        QTest::newRow("miner of another command")
            << QStringList{"scan", "--miner", "10.0.0.7"} << "--miner does not apply to scan";
        // Commands of two words are named in full in the message.
        QTest::newRow("format of another command")
            << QStringList{"settings", "show", "--format", "json"} << "--format does not apply to settings show";
        QTest::newRow("missing value") << QStringList{"scan", "--format"} << "--format needs a value";
        QTest::newRow("flag with value") << QStringList{"update", "--all=yes"} << "--all takes no value";
        // The allowed formats depend on the command: update refuses csv, while scan offers it in
        // the next row.
        QTest::newRow("csv for update") << QStringList{"update", "--all", "--format", "csv"}
                                        << "--format of update is table or json, not \"csv\"";
        QTest::newRow("unknown format") << QStringList{"scan", "--format", "xml"}
                                        << "--format of scan is table, json or csv, not \"xml\"";
        // No target is an error, not a silent "all": updating everything has to be asked for. The
        // next row refuses both together, as the wish would be unclear.
        QTest::newRow("neither miners nor all") << QStringList{"update"} << "update needs --miners ADDR,... or --all";
        QTest::newRow("both miners and all")
            << QStringList{"update", "--all", "--miners", "10.0.0.1"} << "give either --miners or --all, not both";
        QTest::newRow("IPv6 miner") << QStringList{"update", "--miners", "10.0.0.1,::1"}
                                    << "IPv6 addresses are not supported: \"::1\"";
        QTest::newRow("bad miner") << QStringList{"update", "--miners", "10.0.0.256"}
                                   << "not an IPv4 address: \"10.0.0.256\"";
        // An empty entry between two commas is reported, not skipped, because it may stand for an
        // address that was lost.
        QTest::newRow("empty miner") << QStringList{"update", "--miners", "10.0.0.1,,10.0.0.2"}
                                     << "--miners has an empty address: \"10.0.0.1,,10.0.0.2\"";
        // The range parser's own message is passed on unchanged.
        QTest::newRow("bad range of update")
            << QStringList{"update", "--all", "10.0.0.0/99"} << "a CIDR prefix length is 0 to 32: \"10.0.0.0/99\"";
        // AtLeastPrefix ends just before the number, so the lower bound 1 is appended here.
        QTest::newRow("parallel 0") << QStringList{"update", "--all", "--parallel", "0"}
                                    << "--parallel: " + SettingsMessages::AtLeastPrefix + "1";
        QTest::newRow("parallel text") << QStringList{"update", "--all", "--parallel", "many"}
                                       << "--parallel: " + SettingsMessages::Numeric;
        QTest::newRow("parallel fraction")
            << QStringList{"update", "--all", "--parallel", "2.5"} << "--parallel: " + SettingsMessages::WholeNumber;
        // A blank value is trimmed to nothing and then counts as missing.
        QTest::newRow("empty channel") << QStringList{"update", "--all", "--channel", " "}
                                       << "--channel: " + SettingsMessages::Required;
        QTest::newRow("empty target version") << QStringList{"update", "--all", "--target-version", " "}
                                              << "--target-version: " + SettingsMessages::Required;
        // Here the line ends after the option, so there is no value to judge; the message differs
        // from the one for a blank value above.
        QTest::newRow("target version without its value")
            << QStringList{"update", "--all", "--target-version"} << "--target-version needs a value";
        // Permission to go back makes sense only together with a version to go to.
        QTest::newRow("downgrade without a target version")
            << QStringList{"update", "--all", "--allow-downgrade"} << "--allow-downgrade needs --target-version";
        QTest::newRow("target version of another command")
            << QStringList{"history", "--target-version", "2.0"} << "--target-version does not apply to history";
        QTest::newRow("empty event log") << QStringList{"--event-log=", "scan"} << "--event-log needs a file name";
        // One message covers the three schedule options, whichever of them was given.
        QTest::newRow("a schedule without --staged") << QStringList{"update", "--all", "--start-at", "22:00"}
                                                     << "--start-at, --wave-pause and --until need --staged";
        QTest::newRow("a start that is no time") << QStringList{"update", "--all", "--staged", "--start-at", "10pm"}
                                                 << "--start-at needs a local time HH:MM such as 06:00, not \"10pm\"";
        // The date that history accepts for --until is refused by update.
        QTest::newRow("a window end that is a date")
            << QStringList{"update", "--all", "--staged", "--until", "2026-03-01"}
            << "--until needs a local time HH:MM such as 06:00, not \"2026-03-01\"";
        // A bare number is refused rather than guessed: 5 could be seconds, minutes or hours.
        QTest::newRow("a pause without its unit")
            << QStringList{"update", "--all", "--staged", "--wave-pause", "5"}
            << "--wave-pause needs a time such as 90s, 2m or 1h (at most a day), not \"5\"";
        QTest::newRow("a schedule of a scan")
            << QStringList{"scan", "--start-at", "22:00"} << "--start-at does not apply to scan";
        QTest::newRow("a rollback without its rollout")
            << QStringList{"rollback"} << "rollback needs the ROLLOUT-ID that tavro-cli history shows";
        QTest::newRow("a rollback of chosen miners")
            << QStringList{"rollback", "R1", "--all"} << "--all does not apply to rollback";
        QTest::newRow("settings alone") << QStringList{"settings"}
                                        << "settings needs \"show\", \"set\", \"passwords\" or \"password\"";
        // The word that was typed is quoted at the end; the row before has none, so its message
        // stops earlier.
        QTest::newRow("settings other") << QStringList{"settings", "edit"}
                                        << "settings needs \"show\", \"set\", \"passwords\" or \"password\", not "
                                           "\"edit\"";
        QTest::newRow("password without action")
            << QStringList{"settings", "password"}
            << "settings password needs add, change, rename, remove, up or down and a NAME";
        QTest::newRow("password other action")
            << QStringList{"settings", "password", "show", "a"}
            << "settings password needs add, change, rename, remove, up or down and a NAME, not \"show\"";
        QTest::newRow("rename without new name") << QStringList{"settings", "password", "rename", "a"}
                                                 << "settings password rename takes a NAME and a NEW-NAME";
        // The surplus word may be a password, so the message explains where the value belongs and
        // does not repeat the word.
        QTest::newRow("change with a value")
            << QStringList{"settings", "password", "change", "a", "s3cret"}
            << "settings password change takes a NAME; a password's value is read from standard input, never from "
               "the command line";
        QTest::newRow("passwords with argument")
            << QStringList{"settings", "passwords", "a"} << "settings passwords takes no arguments";
        QTest::newRow("show with argument")
            << QStringList{"settings", "show", "x"} << "settings show takes no arguments";
        QTest::newRow("set without key") << QStringList{"settings", "set"} << "settings set needs a KEY";
        // Three words follow "set", where at most a key and a value are allowed. A value with
        // blanks has to be quoted in the shell.
        QTest::newRow("set with three") << QStringList{"settings", "set", "a", "b", "c"}
                                        << "settings set takes a KEY and a VALUE";
        QTest::newRow("changes of another command")
            << QStringList{"update", "--all", "--changes"} << "--changes does not apply to update";
        QTest::newRow("missing and forget") << QStringList{"inventory", "--missing", "--forget", "10.0.0.1"}
                                            << "give either --missing or --forget, not both";
        QTest::newRow("forget a host name")
            << QStringList{"inventory", "--forget", "rig-2"} << "not an IPv4 address: \"rig-2\"";
        QTest::newRow("label nothing") << QStringList{"label"}
                                       << "label needs one of: --miners with --site, --rack, --position, --tag or "
                                          "--untag; --import FILE; --export";
        // There is something to set but no miner to set it on, so the message asks for the miners
        // alone.
        QTest::newRow("label without miners")
            << QStringList{"label", "--rack", "B3"} << "label needs --miners MINER,... to know which miners to label";
        // Import, export and direct labelling exclude one another. Mixing them gives the same list
        // of choices as giving none.
        QTest::newRow("label import and set")
            << QStringList{"label", "--import", "a.csv", "--miners", "10.0.0.1", "--rack", "B3"}
            << "label needs one of: --miners with --site, --rack, --position, --tag or --untag; --import FILE; "
               "--export";
        // The names allowed before the equals sign form a fixed set, and "row" is not in it.
        QTest::newRow("update by an unknown label")
            << QStringList{"update", "--label", "row=3"}
            << "--label needs site=NAME, rack=NAME, position=NAME or tag=NAME, not \"row=3\"";
        QTest::newRow("update by label and all")
            << QStringList{"update", "--label", "rack=B3", "--all"} << "give --label alone, without --miners or --all";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // A line that is wrongly accepted yields an empty string and fails here against the row's
        // message.
        QCOMPARE(usageErrorOf(arguments), message);
    }

    // The topic is the command's words without ranges or options. An empty topic asks for the
    // whole help.
    void helpTopics_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("topic");
        QTest::newRow("whole") << QStringList{"--help"} << QString();
        QTest::newRow("scan") << QStringList{"scan", "10.0.0.0/24", "--help"} << QStringLiteral("scan");
        QTest::newRow("after options") << QStringList{"update", "--all", "-h"} << QStringLiteral("update");
        // "settings" by itself is a usage error, but with --help it is a valid topic; likewise
        // "settings set" needs no key here.
        QTest::newRow("settings") << QStringList{"settings", "--help"} << QStringLiteral("settings");
        QTest::newRow("settings set") << QStringList{"settings", "set", "--help"} << QStringLiteral("settings set");
    }
    void helpTopics() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, topic);
        const CliArguments parsed = CliArgumentParser::parse(arguments);
        QCOMPARE(int(parsed.command), int(CliArguments::Command::Help));
        QCOMPARE(parsed.helpTopic, topic);
    }

    // Each command's help lists exactly the options the parser takes for that command, and every
    // option it lists is taken.
    void eachCommandsHelpListsItsOptions_data() {
        // The topic and the command are paired by hand. Nothing derives the rows from the enum, so
        // a new command is checked only once it has a row.
        QTest::addColumn<QString>("topic");
        QTest::addColumn<int>("command");
        QTest::newRow("scan") << QStringLiteral("scan") << int(CliArguments::Command::Scan);
        QTest::newRow("update") << QStringLiteral("update") << int(CliArguments::Command::Update);
        QTest::newRow("history") << QStringLiteral("history") << int(CliArguments::Command::History);
        QTest::newRow("rollback") << QStringLiteral("rollback") << int(CliArguments::Command::Rollback);
        QTest::newRow("inventory") << QStringLiteral("inventory") << int(CliArguments::Command::Inventory);
        QTest::newRow("label") << QStringLiteral("label") << int(CliArguments::Command::Label);
        QTest::newRow("settings show") << QStringLiteral("settings show") << int(CliArguments::Command::SettingsShow);
        QTest::newRow("settings set") << QStringLiteral("settings set") << int(CliArguments::Command::SettingsSet);
        QTest::newRow("settings passwords")
            << QStringLiteral("settings passwords") << int(CliArguments::Command::SettingsPasswords);
        QTest::newRow("settings password")
            << QStringLiteral("settings password") << int(CliArguments::Command::SettingsPassword);
        QTest::newRow("rollout list") << QStringLiteral("rollout list") << int(CliArguments::Command::RolloutList);
        QTest::newRow("rollout show") << QStringLiteral("rollout show") << int(CliArguments::Command::RolloutShow);
        QTest::newRow("rollout resume") << QStringLiteral("rollout resume")
                                        << int(CliArguments::Command::RolloutResume);
        QTest::newRow("rollout abandon") << QStringLiteral("rollout abandon")
                                         << int(CliArguments::Command::RolloutAbandon);
    }
    void eachCommandsHelpListsItsOptions() {
        QFETCH(QString, topic);
        QFETCH(int, command);
        const QString help = CliArgumentParser::helpText(topic);
        QVERIFY2(help.startsWith(QStringLiteral("Usage: tavro-cli ") + topic), qPrintable(help));
        QStringList listed;
        // Takes what follows the "Options:" heading, then cuts it at the first empty line. If the
        // heading is renamed, the list comes out empty and the comparison fails for a command that
        // has options.
        const QString options = help.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        for (const QString &line : options.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // An option's line starts with two blanks and a dash; deeper lines that continue a
            // description are passed over. The first word is the name, so a line such as "
            // --format FORMAT" would give --format.
            if (line.startsWith(QStringLiteral("  -")))
                listed << line.trimmed().section(QLatin1Char(' '), 0, 0);
        }
        // optionsOf() has to return its names sorted the same way. Nothing removes duplicates, so
        // an option listed twice in the help fails as well.
        listed.sort();
        QCOMPARE(listed, CliArgumentParser::optionsOf(CliArguments::Command(command)));
        // And the global ones, which every command takes.
        for (const char *option : {"--event-log", "--no-color", "--help", "--version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    void wholeHelpNamesEveryCommandAndPreference() {
        const QString help = CliArgumentParser::helpText();
        // The newline in the pattern ties each usage line to the start of a line, so a mention
        // within a sentence does not count.
        for (const char *command : {"scan", "update", "history", "settings show", "settings set"})
            QVERIFY2(help.contains(QStringLiteral("\nUsage: tavro-cli ") + QLatin1String(command)), command);
        // Every preference that settings set takes, from the one table.
        const QString preferences =
            QLatin1Char('\n') +
            help.section(QStringLiteral("\nPreferences (KEY: VALUE):\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // A newline was put in front so that the first entry can be matched like the others. It
        // also makes the length 1 when the section is missing, hence "more than 1".
        QVERIFY(preferences.size() > 1);
        // Counts the lines indented by exactly two blanks, one per preference; the continuation
        // lines of a description are indented further and do not match.
        QCOMPARE(preferences.count(QRegularExpression(QStringLiteral("\n  \\S"))),
                 SettingsCommand::preferences().size());
        // The blank after the key keeps a key from being found inside a longer one:
        // "miner_password " does not match miner_password_saved.
        for (const Preference *preference : SettingsCommand::preferences())
            QVERIFY2(preferences.contains(QStringLiteral("\n  ") + preference->key + QLatin1Char(' ')),
                     qPrintable(preference->key));
        // This key is not for users to set, so the help must not offer it.
        QVERIFY(!preferences.contains(QStringLiteral("miner_password_saved")));
        // The limits are read from the preference itself, so changing them there needs no change
        // here, but the help has to show the new numbers.
        const PreferenceCheck &wait = Preferences::RolloutHealthWait.check;
        QVERIFY(preferences.contains(QStringLiteral("%1 to %2").arg(wait.minimum).arg(wait.maximum)));
        // No line is wider than a terminal of 100 columns.
        for (const QString &line : help.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 100, qPrintable(line));
    }
};

// Parsing needs no window system, so the test also runs on a machine without a display.
QTEST_GUILESS_MAIN(TestCliArguments)
#include "test_cli_arguments.moc"
