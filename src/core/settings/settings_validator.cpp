/*
 * Decides whether the texts of a settings form can be stored and converts those that can. A field
 * name is looked up in the preference table, and the rule found there selects the helper that
 * returns a message or none. The converters behind the numeric and address checks are the same
 * ones that later produce the stored values, so a text that passed can be dereferenced without a
 * second test. The functions share no mutable state; their static patterns are constant.
 */
#include "core/settings/settings_validator.h"

#include "core/miner/internet_address_utils.h"
#include "core/miner/scan_range_parser.h"
#include "core/miner/wave_plan.h"
#include "core/settings/settings.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

bool isBlank(const QString &text) {
    return text.trimmed().isEmpty();
}

std::optional<QString> required(const QString &text) {
    if (isBlank(text))
        return SettingsMessages::Required;
    return std::nullopt;
}

std::optional<QString> ipv4(const QString &text) {
    // The anchors leave no room for blanks around the address, and at most three digits per group
    // keep the later toInt within range.
    static const QRegularExpression groups(QStringLiteral(R"(\A(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\z)"));
    const auto match = groups.match(text);
    if (!match.hasMatch())
        return SettingsMessages::Ipv4;
    for (int i = 1; i <= 4; ++i) {
        if (match.captured(i).toInt() > 255)
            return SettingsMessages::Ipv4;
    }
    // Four groups of at most 255 are certain here, so a refusal by the stricter parser is put down
    // to leading zeros. Testing this earlier would give that message to texts that are no address
    // at all.
    if (!SettingsValidator::toAddress(text))
        return SettingsMessages::Ipv4LeadingZero;
    return std::nullopt;
}

// numeric, at least minimum, at most maximum, then the whole number that the store takes.
std::optional<QString> wholeNumberBetween(const QString &text, qint64 minimum, qint64 maximum) {
    const auto number = SettingsValidator::toNumber(text);
    if (!number)
        return SettingsMessages::Numeric;
    // With limits 1 and 100, "0" stops here, "250" at the next test, and "1e1" passes both as 10
    // but is refused as not whole, because toWholeNumber takes no exponent. NaN compares false
    // with everything and so also ends at the last test.
    if (*number < double(minimum))
        return SettingsMessages::AtLeastPrefix + QString::number(minimum);
    // Positive infinity is let through so that it gets the whole-number message rather than the
    // upper limit; negative infinity has already failed the minimum.
    if (std::isfinite(*number) && *number > double(maximum))
        return SettingsMessages::AtMostPrefix + QString::number(maximum);
    if (!SettingsValidator::toWholeNumber(text))
        return SettingsMessages::WholeNumber;
    return std::nullopt;
}

// Any number of hexadecimal digits, as a double: the numeric check accepts texts beyond 64 bits.
double hexValue(QStringView digits) {
    double value = 0;
    // Each digit shifts the sum by one hexadecimal place: "ff" gives 15, then 15 * 16 + 15 = 255.
    // The caller's pattern has already ensured that only hexadecimal digits arrive.
    for (const QChar c : digits)
        value = value * 16 + QStringView(&c, 1).toInt(nullptr, 16);
    return value;
}

} // namespace

std::optional<QString> SettingsValidator::check(const QString &field, const QString &text) {
    const Preference *preference = Preferences::ofField(field);
    if (!preference)
        return std::nullopt;
    const PreferenceCheck &rule = preference->check;
    switch (rule.kind) {
    case PreferenceCheck::Kind::None:
        return std::nullopt;
    case PreferenceCheck::Kind::Required:
        return required(text);
    case PreferenceCheck::Kind::Ipv4:
        // Blank text is caught first so that it is reported as empty and not as a malformed
        // address.
        if (auto message = required(text))
            return message;
        return ipv4(text);
    case PreferenceCheck::Kind::WholeNumber:
        // There is no separate test for blank text here: toNumber finds no number in it, so the
        // answer is the numeric message.
        return wholeNumberBetween(text, rule.minimum, rule.maximum);
    case PreferenceCheck::Kind::Canary:
        if (auto message = required(text))
            return message;
        if (!WavePlan::Canary::parse(text))
            return SettingsMessages::Canary;
        return std::nullopt;
    case PreferenceCheck::Kind::Ranges: {
        // Every bad entry is named, not the first alone: a long list is fixed in one go.
        QStringList messages;
        for (const QString &entry : ScanRangeParser::split(text)) {
            if (auto message = ScanRangeParser::check(entry))
                messages << *message;
        }
        if (messages.isEmpty())
            return std::nullopt;
        return messages.join(QLatin1Char('\n'));
    }
    case PreferenceCheck::Kind::OneOf:
        // The comparison is exact, so a different case or a surrounding blank is refused.
        if (!rule.options.contains(text))
            return SettingsMessages::OneOfPrefix + rule.options.join(QStringLiteral(", ")) + QLatin1Char('.');
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QHostAddress> SettingsValidator::toAddress(const QString &text) {
    return InternetAddressUtils::parseDecimalIPv4(text);
}

std::optional<int> SettingsValidator::toWholeNumber(const QString &text) {
    // The sign, the hexadecimal digits without their 0x, and the decimal digits are captured
    // apart; a match fills just one of the two digit groups.
    static const QRegularExpression integer(QStringLiteral(R"(\A([+-]?)(?:0[xX]([0-9a-fA-F]+)|(\d+))\z)"));
    const auto match = integer.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const bool hexadecimal = !match.captured(2).isEmpty();
    // The base is given explicitly, so "010" is ten and not an octal eight. Digits beyond 64 bits
    // clear ok and yield none.
    qlonglong value = hexadecimal ? match.captured(2).toLongLong(&ok, 16) : match.captured(3).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    // The captured digits carry no sign, so value is not negative yet and negating it cannot
    // overflow. "-0x10" is read as 16 and becomes -16.
    if (match.captured(1) == QLatin1String("-"))
        value = -value;
    // Without this test the cast below would change the number: "3000000000" fits 64 bits but not
    // an int.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<double> SettingsValidator::toNumber(const QString &text) {
    // Wider than the pattern of toWholeNumber on purpose: fractions, exponents, NaN and Infinity
    // count as numeric, so that wholeNumberBetween can give them a more precise message. The words
    // match in this spelling only.
    static const QRegularExpression number(QStringLiteral(R"(\A([+-]?)(?:(NaN)|(Infinity)|0[xX]([0-9a-fA-F]+)|)"
                                                          R"((\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?))\z)"));
    const auto match = number.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const double sign = match.captured(1) == QLatin1String("-") ? -1.0 : 1.0;
    if (!match.captured(2).isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    if (!match.captured(3).isEmpty())
        return sign * std::numeric_limits<double>::infinity();
    if (!match.captured(4).isEmpty())
        return sign * hexValue(match.capturedView(4));
    bool ok = false;
    const double value = match.captured(5).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return sign * value;
}

QHash<QString, QString> SettingsValidator::validate(const QHash<QString, QString> &texts, SettingsValues &values) {
    QHash<QString, QString> messages;
    // Presence of the key decides, not its content: an empty password that was passed in is still
    // checked like any other text.
    const bool keepPassword = !texts.contains(SettingsFields::Password);
    for (const Preference *preference : Preferences::All) {
        if (preference->field.isEmpty() || (keepPassword && preference == &Preferences::MinerPassword))
            continue;
        // A field absent from texts is checked as an empty string, so leaving out a required one
        // produces a message instead of being skipped.
        if (auto message = check(preference->field, texts.value(preference->field)))
            messages.insert(preference->field, *message);
    }
    // Leaving before the first assignment keeps values untouched when anything failed.
    if (!messages.isEmpty())
        return messages;
    // The dereferences from here on rely on the checks above having passed. If a field's rule in
    // the table is loosened, its conversion here can come back empty and must then be tested.
    values.scanIntervalFirst = *toAddress(texts.value(SettingsFields::IntervalFirst));
    values.scanIntervalLast = *toAddress(texts.value(SettingsFields::IntervalLast));
    values.scanRanges = ScanRangeParser::split(texts.value(SettingsFields::ScanRanges));
    if (keepPassword)
        values.minerPassword.reset();
    else
        values.minerPassword = texts.value(SettingsFields::Password);
    values.softwareChannel = texts.value(SettingsFields::SoftwareChannel);
    values.selfRefreshInterval = std::chrono::seconds(*toWholeNumber(texts.value(SettingsFields::SelfRefreshInterval)));
    values.maxParallelUpdates = *toWholeNumber(texts.value(SettingsFields::MaxParallelUpdates));
    // Parsing and printing again stores the canary in the form that toString gives, not as it was
    // typed.
    values.rolloutCanary = WavePlan::Canary::parse(texts.value(SettingsFields::RolloutCanary))->toString();
    values.rolloutHaltPercent = *toWholeNumber(texts.value(SettingsFields::RolloutHaltPercent));
    values.rolloutHealthWait = std::chrono::seconds(*toWholeNumber(texts.value(SettingsFields::RolloutHealthWait)));
    return messages;
}
