/*
 * Runs table-driven and whole-form tests against the settings validator, with no widgets involved.
 * The first test walks the preference table that both the store and the form draw on, then one
 * large table feeds single field texts to check() and compares the message. Two more tables cover
 * the conversions from text to address, whole number and floating-point number. The last three
 * tests hand a map of field texts to validate() and look at both of its results, the messages it
 * returns by field and the SettingsValues it fills. The tests share just the constant texts below,
 * so they do not depend on the order they run in.
 */
#include "core/settings/settings_validator.h"
#include "test_support.h"

#include <QSet>

#include <cmath>

namespace {
// Marks a row whose text is accepted: check() then holds no message, and the test turns that into
// an empty string before comparing.
const QString none;
const QString atLeast0 = QStringLiteral("Value must be greater than or equal to 0");
const QString atLeast1 = QStringLiteral("Value must be greater than or equal to 1");
const QString atMost = QStringLiteral("Value must be less than or equal to 2147483647");
// The refresh timer's limit: seconds whose milliseconds fit a signed 32-bit number.
const QString atMostRefresh = QStringLiteral("Value must be less than or equal to 2147483");
// This message covers more than fractions. Rows below expect it for exponents, a trailing dot, NaN
// and positive infinity too.
const QString whole = QStringLiteral("Value must be a whole number.");
const QString required = QStringLiteral("This field cannot be empty.");
const QString validIp = QStringLiteral("This field requires a valid IP.");
const QString leadingZero = QStringLiteral("This field requires an IP without leading zeros.");
const QString numeric = QStringLiteral("Value must be numeric.");
} // namespace

// Qt Test runs the private slots. A slot whose name ends in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestSettingsValidator : public QObject {
    Q_OBJECT

private slots:
    // The store's keys and the form's names come from one table: a key used twice would make two
    // preferences overwrite each other, a field name used twice would check one input by another's rule.
    void preferenceTableNamesAreDistinct() {
        // Two sets, since a store key and a form name may be the same text: rollout_health_wait is
        // both. One shared set would report that as a duplicate.
        QSet<QString> keys;
        QSet<QString> fields;
        for (const Preference *preference : Preferences::All) {
            QVERIFY2(!preference->key.isEmpty(), "a preference without a key");
            QVERIFY2(!keys.contains(preference->key), qPrintable(preference->key));
            keys.insert(preference->key);
            // Preferences without a form input have an empty field name. Without this skip the
            // second of them would count as a duplicate.
            if (preference->field.isEmpty())
                continue;
            QVERIFY2(!fields.contains(preference->field), qPrintable(preference->field));
            fields.insert(preference->field);
            // Pointers are compared, so the lookup must return the table's own entry and not just
            // an equal one.
            QCOMPARE(Preferences::ofField(preference->field), preference);
        }
        // Pins the complete list of form names, in any order. A preference that gains or loses a
        // form input needs a change here as well.
        QCOMPARE(fields, (QSet<QString>{"interval_first", "interval_last", "scan_ranges", "password",
                                        "software_channel", "self_refresh_interval", "max_parallel_updates",
                                        "rollout_canary", "rollout_halt_percent", "rollout_health_wait"}));
        // The two lookups must not cross over: scan_interval_first is a store key and
        // interval_first is its form name, so each is unknown to the other lookup and gives null.
        QCOMPARE(Preferences::ofField(QStringLiteral("scan_interval_first")), nullptr);
        QCOMPARE(Preferences::ofKey(QStringLiteral("interval_first")), nullptr);
        QCOMPARE(Preferences::ofKey(QStringLiteral("rollout_health_wait")), &Preferences::RolloutHealthWait);
    }

    // Most rows sit on or just beside a limit. Where a text breaks two rules at once, the row
    // fixes which message wins.
    void check_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString first = QStringLiteral("interval_first");
        const QString last = QStringLiteral("interval_last");
        const QString password = QStringLiteral("password");
        const QString refresh = QStringLiteral("self_refresh_interval");
        const QString parallel = QStringLiteral("max_parallel_updates");

        QTest::newRow("address ok") << first << "192.168.1.2" << none;
        const QString ranges = QStringLiteral("scan_ranges");
        // More ranges are optional: a blank text passes here, while a blank address or password is
        // refused.
        QTest::newRow("no more ranges") << ranges << " " << none;
        // Commas and blanks, alone or together, separate the entries. The four entries are a
        // block, a first-last range, a single address and a /31 block.
        QTest::newRow("ranges of every form")
            << ranges << "10.0.0.0/24, 10.0.1.1-10.0.1.5 10.0.2.7,10.0.3.0/31" << none;
        // Each bad entry named, in order.
        QTest::newRow("bad ranges named") << ranges << "10.0.0.0/24, 10.0.0.300, 10.0.1.9-10.0.1.1, 10.0.2.0/33"
                                          << "not an IPv4 address, range or CIDR block: \"10.0.0.300\"\n"
                                             "the range starts after its end: \"10.0.1.9-10.0.1.1\"\n"
                                             "a CIDR prefix length is 0 to 32: \"10.0.2.0/33\"";
        QTest::newRow("IPv6 range") << ranges << "::1-::5"
                                    << "IPv6 ranges are not supported: \"::1-::5\"";
        // Both ends of the address space are valid, so 0 and 255 are allowed in each group. The
        // rows below use 256 as the first value beyond.
        QTest::newRow("address zeros") << first << "0.0.0.0" << none;
        QTest::newRow("address max") << last << "255.255.255.255" << none;
        QTest::newRow("address empty") << first << "" << required;
        QTest::newRow("address blanks") << last << "   " << required;
        QTest::newRow("address group 300") << first << "192.168.1.300" << validIp;
        QTest::newRow("address group 256") << last << "10.256.0.1" << validIp;
        QTest::newRow("address three groups") << first << "10.0.1" << validIp;
        QTest::newRow("address five groups") << first << "10.0.0.1.5" << validIp;
        QTest::newRow("address four digits") << first << "1000.0.0.1" << validIp;
        QTest::newRow("address IPv6") << first << "fe80::1" << validIp;
        QTest::newRow("address host name") << last << "miner.local" << validIp;
        // Blanks around an address are not trimmed away, unlike those around a number (see
        // "refresh blanks around").
        QTest::newRow("address blank around") << first << " 10.0.0.1" << validIp;
        QTest::newRow("address sign") << first << "+10.0.0.1" << validIp;
        // QHostAddress would store 010 as octal 8: refused rather than stored as another address.
        QTest::newRow("address leading zero") << first << "010.1.1.1" << leadingZero;
        QTest::newRow("address leading zero last group") << last << "10.1.1.01" << leadingZero;
        // The digit 8 does not exist in octal, yet the message is the same: the rule looks at the
        // leading zero, not at whether the group could be read as octal.
        QTest::newRow("address 08 not octal") << first << "08.1.1.1" << leadingZero;

        QTest::newRow("password ok") << password << "pelko" << none;
        // Blanks may be part of a password as long as something else is there too. A text of
        // blanks and tabs alone counts as empty.
        QTest::newRow("password with blanks") << password << " a b " << none;
        QTest::newRow("password empty") << password << "" << required;
        QTest::newRow("password blanks") << password << " \t " << required;

        // The channel takes free text, even an empty one. The settings page relies on this to keep
        // a stored channel that it has no button for.
        QTest::newRow("channel anything") << QStringLiteral("software_channel") << "" << none;

        QTest::newRow("refresh zero") << refresh << "0" << none;
        QTest::newRow("refresh thirty") << refresh << "30" << none;
        QTest::newRow("refresh blanks around") << refresh << " 45 " << none;
        QTest::newRow("refresh plus sign") << refresh << "+5" << none;
        // Hexadecimal counts as a whole number: 0x1F is 31.
        QTest::newRow("refresh hexadecimal") << refresh << "0x1F" << none;
        // 2147483 s is 2147483000 ms, which still fits below 2147483647. One second more gives
        // 2147484000 ms and does not fit.
        QTest::newRow("refresh at the timer's limit") << refresh << "2147483" << none;
        QTest::newRow("refresh beyond the timer's limit") << refresh << "2147484" << atMostRefresh;
        QTest::newRow("refresh int max") << refresh << "2147483647" << atMostRefresh;
        QTest::newRow("refresh minus one") << refresh << "-1" << atLeast0;
        // Below the minimum and a fraction at once: the minimum's message wins. Minus infinity
        // follows the same order.
        QTest::newRow("refresh minus fraction") << refresh << "-0.5" << atLeast0;
        QTest::newRow("refresh minus infinity") << refresh << "-Infinity" << atLeast0;
        QTest::newRow("refresh empty") << refresh << "" << numeric;
        QTest::newRow("refresh blanks") << refresh << "  " << numeric;
        QTest::newRow("refresh words") << refresh << "soon" << numeric;
        // Spelling matters: "nan" is no number at all, while "NaN" further down is read as a
        // number and then refused for not being whole.
        QTest::newRow("refresh lower nan") << refresh << "nan" << numeric;
        QTest::newRow("refresh two dots") << refresh << "1.2.3" << numeric;
        QTest::newRow("refresh fraction") << refresh << "2.5" << whole;
        // The written form decides, not the value: 1e3 equals 1000 but is refused, and so is "5."
        // although it equals 5.
        QTest::newRow("refresh exponent") << refresh << "1e3" << whole;
        QTest::newRow("refresh trailing dot") << refresh << "5." << whole;
        QTest::newRow("refresh NaN") << refresh << "NaN" << whole;
        // Positive infinity is reported as not whole rather than as too large, so it does not
        // mirror minus infinity.
        QTest::newRow("refresh Infinity") << refresh << "Infinity" << whole;
        QTest::newRow("refresh too large") << refresh << "2147483648" << atMostRefresh;
        // Has more digits than a 64-bit integer can hold. It must still end at the upper limit's
        // message instead of wrapping round or counting as not numeric.
        QTest::newRow("refresh huge hex") << refresh << "0xFFFFFFFFFFFFFFFFFFFF" << atMostRefresh;

        QTest::newRow("parallel one") << parallel << "1" << none;
        QTest::newRow("parallel zero") << parallel << "0" << atLeast1;
        QTest::newRow("parallel hex zero") << parallel << "0x0" << atLeast1;
        // With a minimum of 1 a half is already too small, so the minimum's message comes before
        // the one about fractions. 2.5 passes the minimum and gets the latter.
        QTest::newRow("parallel half") << parallel << "0.5" << atLeast1;
        QTest::newRow("parallel empty") << parallel << "" << numeric;
        QTest::newRow("parallel fraction") << parallel << "2.5" << whole;
        QTest::newRow("parallel exponent") << parallel << "1E2" << whole;
        QTest::newRow("parallel NaN") << parallel << "NaN" << whole;
        QTest::newRow("parallel Infinity") << parallel << "+Infinity" << whole;

        const QString canary = QStringLiteral("rollout_canary");
        const QString haltAt = QStringLiteral("rollout_halt_percent");
        const QString wait = QStringLiteral("rollout_health_wait");
        // Taken from the validator's own constant, so these rows do not fix the wording. The
        // settings page's tests spell it out.
        const QString canaryForm = SettingsMessages::Canary;
        QTest::newRow("canary miners") << canary << "3" << none;
        // The percent sign changes the limits: a plain number counts miners and starts at 1, a
        // percentage runs from 1% to 100%.
        QTest::newRow("canary percent") << canary << "5%" << none;
        QTest::newRow("canary zero") << canary << "0" << canaryForm;
        QTest::newRow("canary above all") << canary << "101%" << canaryForm;
        QTest::newRow("canary fraction") << canary << "1.5" << canaryForm;
        // Emptiness is reported before the form of the value, so the user does not get the longer
        // message for a blank field.
        QTest::newRow("canary empty") << canary << "" << QStringLiteral("This field cannot be empty.");
        QTest::newRow("canary all") << canary << "100%" << none;
        QTest::newRow("canary zero percent") << canary << "0%" << canaryForm;
        QTest::newRow("canary negative") << canary << "-2" << canaryForm;
        // Zero is a valid share here, unlike for the canary, and both 0 and 100 belong to the
        // range.
        QTest::newRow("halt at none") << haltAt << "0" << none;
        QTest::newRow("halt at all") << haltAt << "100" << none;
        QTest::newRow("halt above all") << haltAt << "101" << QStringLiteral("Value must be less than or equal to 100");
        QTest::newRow("halt negative") << haltAt << "-1" << QStringLiteral("Value must be greater than or equal to 0");
        // The restart watch first looks 5 s after an update and a look may take 5 s more: a shorter
        // wait halts a rollout whose miners came back at once.
        const QString atLeast10 = QStringLiteral("Value must be greater than or equal to 10");
        const QString atMostAnHour = QStringLiteral("Value must be less than or equal to 3600");
        QTest::newRow("wait ten seconds") << wait << "10" << none;
        QTest::newRow("wait an hour") << wait << "3600" << none;
        QTest::newRow("wait a second") << wait << "1" << atLeast10;
        QTest::newRow("wait three seconds") << wait << "3" << atLeast10;
        // 9.5 is reported as too small and 12.5 below as not whole: the minimum is looked at
        // first.
        QTest::newRow("wait nine and a half") << wait << "9.5" << atLeast10;
        QTest::newRow("wait zero") << wait << "0" << atLeast10;
        QTest::newRow("wait beyond an hour") << wait << "3601" << atMostAnHour;
        QTest::newRow("wait four hundred seconds") << wait << "400" << none;
        QTest::newRow("wait beyond a day") << wait << "86401" << atMostAnHour;
        QTest::newRow("wait fraction") << wait << "12.5" << whole;
        QTest::newRow("wait empty") << wait << "" << numeric;

        // Choices must match exactly. Upper case and an empty text are refused, and the message
        // lists the accepted values in a fixed order.
        const QString languages = QStringLiteral("Value must be one of en, ru, fa, zh, es.");
        QTest::newRow("language Persian") << QStringLiteral("language") << "fa" << none;
        QTest::newRow("language unknown") << QStringLiteral("language") << "de" << languages;
        QTest::newRow("language upper case") << QStringLiteral("language") << "EN" << languages;
        QTest::newRow("language empty") << QStringLiteral("language") << "" << languages;
        const QString compact = QStringLiteral("fleet_compact_rows");
        // Neither this field nor the language is among the form names listed in the first test,
        // yet check() knows the rules for both by name.
        QTest::newRow("compact rows true") << compact << "true" << none;
        QTest::newRow("compact rows false") << compact << "false" << none;
        QTest::newRow("compact rows yes") << compact << "yes" << QStringLiteral("Value must be one of true, false.");
    }
    void check() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QCOMPARE(SettingsValidator::check(field, text).value_or(QString()), message);
    }

    // Each text goes through both converters. An empty address column means toAddress() gives no
    // value, and an invalid QVariant means the same for toWholeNumber().
    void conversions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QVariant>("wholeNumber");
        QTest::newRow("address") << "10.0.3.200"
                                 << "10.0.3.200" << QVariant();
        QTest::newRow("leading zero") << "010.1.1.1"
                                      << "" << QVariant();
        QTest::newRow("decimal") << "42"
                                 << "" << QVariant(42);
        // Leading zeros are fine in a number though refused in an address: 007 is 7.
        QTest::newRow("decimal with zeros") << "007"
                                            << "" << QVariant(7);
        // The conversion knows no field limits, so negative numbers come through. Refusing them is
        // up to check().
        QTest::newRow("negative") << " -3 "
                                  << "" << QVariant(-3);
        QTest::newRow("hex") << "0x10"
                             << "" << QVariant(16);
        QTest::newRow("negative hex") << "-0x10"
                                      << "" << QVariant(-16);
        QTest::newRow("fraction") << "2.5"
                                  << "" << QVariant();
        // One more than the largest signed 32-bit number: the result is no value, not a wrapped
        // negative one.
        QTest::newRow("too large") << "2147483648"
                                   << "" << QVariant();
        QTest::newRow("nan") << "NaN"
                             << "" << QVariant();
    }
    void conversions() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(QVariant, wholeNumber);
        const auto parsed = SettingsValidator::toAddress(text);
        QCOMPARE(parsed ? parsed->toString() : QString(), address);
        const auto number = SettingsValidator::toWholeNumber(text);
        // Wrapping both sides in QVariant lets one comparison cover a number and a missing number
        // alike.
        QCOMPARE(number ? QVariant(*number) : QVariant(), wholeNumber);
    }

    // Unlike toWholeNumber(), toNumber() accepts fractions, exponents and infinities. This is why
    // check() can tell "not numeric" from "not whole".
    void numbersFollowTheNumericGrammar_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("fraction") << "2.5" << 2.5;
        QTest::newRow("leading dot") << ".5" << 0.5;
        // -1.5 times 10 to the power 3 is -1500.
        QTest::newRow("exponent") << "-1.5e3" << -1500.0;
        QTest::newRow("hex") << "0xff" << 255.0;
        QTest::newRow("infinity") << "-Infinity" << -qInf();
    }
    void numbersFollowTheNumericGrammar() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(SettingsValidator::toNumber(text), std::optional<double>(value));
        // NaN cannot be a row of the table, because it compares unequal even to itself. It is
        // tested apart.
        QVERIFY(std::isnan(*SettingsValidator::toNumber(QStringLiteral("NaN"))));
    }

    void validateConvertsEveryField() {
        SettingsValues values;
        // Several texts differ on purpose from the value they must become: blanks around 90,
        // hexadecimal 0x3 and a spaced percentage. The scan_ranges field is left out, and that is
        // no error.
        const QHash<QString, QString> texts{
            {QStringLiteral("interval_first"), QStringLiteral("10.0.0.1")},
            {QStringLiteral("interval_last"), QStringLiteral("10.0.0.254")},
            {QStringLiteral("password"), QStringLiteral(" secret ")},
            {QStringLiteral("software_channel"), QStringLiteral("stable")},
            {QStringLiteral("self_refresh_interval"), QStringLiteral(" 90 ")},
            {QStringLiteral("max_parallel_updates"), QStringLiteral("0x3")},
            {QStringLiteral("rollout_canary"), QStringLiteral(" 5 % ")},
            {QStringLiteral("rollout_halt_percent"), QStringLiteral("0")},
            {QStringLiteral("rollout_health_wait"), QStringLiteral("45")},
        };
        QVERIFY(SettingsValidator::validate(texts, values).isEmpty());
        QCOMPARE(values.scanIntervalFirst, QHostAddress(QStringLiteral("10.0.0.1")));
        QCOMPARE(values.scanIntervalLast, QHostAddress(QStringLiteral("10.0.0.254")));
        // The password keeps its outer blanks, since trimming would change the secret.
        QCOMPARE(values.minerPassword, QStringLiteral(" secret "));
        QCOMPARE(values.softwareChannel, QStringLiteral("stable"));
        QCOMPARE(values.selfRefreshInterval, std::chrono::seconds(90));
        QCOMPARE(values.maxParallelUpdates, 3);
        // Blanks around the number and before the percent sign are dropped, so a single spelling
        // reaches the store.
        QCOMPARE(values.rolloutCanary, QStringLiteral("5%"));
        QCOMPARE(values.rolloutHaltPercent, 0);
        QCOMPARE(values.rolloutHealthWait, std::chrono::seconds(45));
    }

    // A form that could not read the stored password sends no password text: it is neither
    // checked nor stored, and the other fields are checked as always.
    void validateWithoutAPasswordKeepsTheStoredOne() {
        SettingsValues values;
        // A value from before the call shows that validate() clears the password when its text is
        // missing, rather than leaving the old one to be stored.
        values.minerPassword = QStringLiteral("left over");
        QHash<QString, QString> texts{
            {QStringLiteral("interval_first"), QStringLiteral("10.0.0.1")},
            {QStringLiteral("interval_last"), QStringLiteral("10.0.0.254")},
            {QStringLiteral("software_channel"), QStringLiteral("latest")},
            {QStringLiteral("self_refresh_interval"), QStringLiteral("30")},
            {QStringLiteral("max_parallel_updates"), QStringLiteral("2")},
            {QStringLiteral("rollout_canary"), QStringLiteral("3")},
            {QStringLiteral("rollout_halt_percent"), QStringLiteral("10")},
            {QStringLiteral("rollout_health_wait"), QStringLiteral("300")},
        };
        QVERIFY(SettingsValidator::validate(texts, values).isEmpty());
        QVERIFY(!values.minerPassword);
        QCOMPARE(values.rolloutHealthWait, std::chrono::seconds(300));

        // The same map with one bad value: the one message is for that field, so the missing
        // password is still not reported.
        texts.insert(QStringLiteral("rollout_health_wait"), QStringLiteral("3"));
        const auto messages = SettingsValidator::validate(texts, values);
        QCOMPARE(messages.keys(), QList<QString>{QStringLiteral("rollout_health_wait")});
    }

    void validateReportsEveryFailingField() {
        SettingsValues values;
        // A value no text below could produce, used at the end to see whether the failing field
        // was written.
        values.maxParallelUpdates = 99;
        const QHash<QString, QString> texts{
            {QStringLiteral("interval_first"), QStringLiteral("10.0.0.1")},
            {QStringLiteral("interval_last"), QStringLiteral("010.0.0.254")},
            {QStringLiteral("password"), QString()},
            {QStringLiteral("self_refresh_interval"), QStringLiteral("30")},
            {QStringLiteral("max_parallel_updates"), QStringLiteral("2.5")},
            {QStringLiteral("rollout_canary"), QStringLiteral("150%")},
            {QStringLiteral("rollout_halt_percent"), QStringLiteral("10")},
            {QStringLiteral("rollout_health_wait"), QStringLiteral("300")},
        };
        // Four fields fail. The password is present but empty, which is an error, whereas leaving
        // it out of the map is not. The missing channel brings no message either.
        const auto messages = SettingsValidator::validate(texts, values);
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.value(QStringLiteral("rollout_canary")), SettingsMessages::Canary);
        QCOMPARE(messages.value(QStringLiteral("interval_last")), leadingZero);
        QCOMPARE(messages.value(QStringLiteral("password")), required);
        QCOMPARE(messages.value(QStringLiteral("max_parallel_updates")), whole);
        // A field that fails leaves its member as it was: 2.5 is neither rounded nor replaced by a
        // default.
        QCOMPARE(values.maxParallelUpdates, 99);
    }
};

// The class is declared in a source file with Q_OBJECT, so the generated .moc has to be included
// at the end, after the class.
TAVRO_GUILESS_TEST_MAIN(TestSettingsValidator)
#include "test_settings_validator.moc"
