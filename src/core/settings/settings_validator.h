#pragma once

#include "core/settings/preferences.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The names of the settings form's fields, from the one table of preferences. They name inputs only.
namespace SettingsFields {
inline const QString &IntervalFirst = Preferences::ScanIntervalFirst.field;
inline const QString &IntervalLast = Preferences::ScanIntervalLast.field;
inline const QString &ScanRanges = Preferences::ScanRanges.field;
inline const QString &Password = Preferences::MinerPassword.field;
inline const QString &SoftwareChannel = Preferences::SoftwareChannel.field;
inline const QString &SelfRefreshInterval = Preferences::SelfRefreshInterval.field;
inline const QString &MaxParallelUpdates = Preferences::MaxParallelUpdates.field;
inline const QString &RolloutCanary = Preferences::RolloutCanary.field;
inline const QString &RolloutHaltPercent = Preferences::RolloutHaltPercent.field;
inline const QString &RolloutHealthWait = Preferences::RolloutHealthWait.field;
} // namespace SettingsFields

namespace SettingsMessages {
inline const QString Required = QStringLiteral("This field cannot be empty.");
inline const QString Ipv4 = QStringLiteral("This field requires a valid IP.");
inline const QString Ipv4LeadingZero = QStringLiteral("This field requires an IP without leading zeros.");
inline const QString Numeric = QStringLiteral("Value must be numeric.");
inline const QString AtLeastPrefix = QStringLiteral("Value must be greater than or equal to ");
inline const QString WholeNumber = QStringLiteral("Value must be a whole number.");
inline const QString AtMostPrefix = QStringLiteral("Value must be less than or equal to ");
inline const QString Canary =
    QStringLiteral("Value must be a number of miners (at least 1) or a percentage from 1% to 100%.");
// Followed by the options, separated by commas, and a full stop.
inline const QString OneOfPrefix = QStringLiteral("Value must be one of ");
} // namespace SettingsMessages

// The values of a settings form that passed every check, ready to be stored.
struct SettingsValues {
    QHostAddress scanIntervalFirst;
    QHostAddress scanIntervalLast;
    // The ranges after the first, as entered (checked).
    QStringList scanRanges;
    // None keeps the stored password: the form had none to show and the user typed none.
    std::optional<QString> minerPassword;
    QString softwareChannel;
    std::chrono::seconds selfRefreshInterval{0};
    int maxParallelUpdates = 0;
    QString rolloutCanary;
    int rolloutHaltPercent = 0;
    std::chrono::seconds rolloutHealthWait{0};
};

// The checks of the settings form, shared by every front end. A text that passes the checks of its
// field always converts to the value that is stored: inputs the conversion could not store exactly
// (fractions, exponents, NaN, leading zeros that an address parser reads as octal) are refused here.
class SettingsValidator final {
public:
    SettingsValidator() = delete;

    // The message of the first check of field that text fails; none when it passes them all.
    // A field without checks (the channel) and an unknown field pass.
    static std::optional<QString> check(const QString &field, const QString &text);

    // Dotted-decimal IPv4 text read as decimal groups; none for anything else.
    static std::optional<QHostAddress> toAddress(const QString &text);
    // A decimal or 0x-hexadecimal integer with optional sign and blanks around it that fits an int.
    static std::optional<int> toWholeNumber(const QString &text);
    // The value of any text the numeric check accepts (NaN and infinities included); none otherwise.
    static std::optional<double> toNumber(const QString &text);

    // Checks every field of texts (field name to text). Returns the messages by field name when any
    // check fails, otherwise fills values and returns no messages. Without a text for the password
    // the stored password is kept, and the password is not checked.
    static QHash<QString, QString> validate(const QHash<QString, QString> &texts, SettingsValues &values);
};
