#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <limits>

// What a text for a preference must be before the store takes it.
struct PreferenceCheck {
    enum class Kind {
        None,        // any text
        Required,    // not blank
        Ipv4,        // not blank; four dotted-decimal groups without leading zeros
        WholeNumber, // numeric, within minimum and maximum, and a whole number
        Canary,      // not blank; a number of miners or a percentage of them ("3", "5%")
        Ranges,      // scan ranges (first-last, a CIDR block or one address), possibly none
        OneOf,       // exactly one of the options
    };
    Kind kind = Kind::None;
    qint64 minimum = 0;
    qint64 maximum = 0;
    QStringList options = {};
};

// One preference: its key in the store and, when the settings form edits it, the name of that form's
// field (the form's names are names of inputs, not keys, even where the texts happen to be equal).
// A bookkeeping entry is the program's own note, never a setting the user sees or sets.
struct Preference {
    QString key;
    QString field;
    PreferenceCheck check;
    bool bookkeeping = false;

    // The name under which the checks know the preference's text: the form's field that edits it or,
    // for a preference the form does not show, its key.
    const QString &checkedName() const { return field.isEmpty() ? key : field; }
};

// Every preference of the program, in one table that the store, the form's checks and the command line
// all read.
namespace Preferences {
using Kind = PreferenceCheck::Kind;

// The refresh timer counts milliseconds in a signed 32-bit integer.
inline constexpr qint64 MaxSelfRefreshSeconds = 2147483;
// The restart watch first looks at a miner 5 s after its update and each look may take the 5 s of a
// probe: a shorter wait halts a rollout whose miners came back at once.
inline constexpr qint64 MinRolloutHealthWaitSeconds = 10;
// An hour: a wave whose miners need longer is better halted and looked at than waited for.
inline constexpr qint64 MaxRolloutHealthWaitSeconds = 3600;

inline const Preference ScanIntervalFirst{
    QStringLiteral("scan_interval_first"), QStringLiteral("interval_first"), {Kind::Ipv4}};
inline const Preference ScanIntervalLast{
    QStringLiteral("scan_interval_last"), QStringLiteral("interval_last"), {Kind::Ipv4}};
// Scan ranges after the first one (scan_interval_first to scan_interval_last), as their texts
// separated by commas: older versions read the first one alone, as before.
inline const Preference ScanRanges{QStringLiteral("scan_ranges"), QStringLiteral("scan_ranges"), {Kind::Ranges}};
inline const Preference MinerPassword{QStringLiteral("miner_password"), QStringLiteral("password"), {Kind::Required}};
// Set once a miner password has been saved in the credential storage; never the password itself.
// With the storage unreachable it tells "nothing saved, the default applies" from "saved, unreadable".
inline const Preference MinerPasswordSaved{QStringLiteral("miner_password_saved"), {}, {}, true};
// The miner passwords after the first ("miner_password"): their names and where the credential
// storage keeps each one's value, never a value. Changed through the list's own operations.
inline const Preference MinerPasswordList{QStringLiteral("miner_passwords"), {}, {}, true};
inline const Preference SoftwareChannel{QStringLiteral("software_channel"), QStringLiteral("software_channel"), {}};
inline const Preference SelfRefreshInterval{QStringLiteral("self_refresh_interval"),
                                            QStringLiteral("self_refresh_interval"),
                                            {Kind::WholeNumber, 0, MaxSelfRefreshSeconds}};
inline const Preference MaxParallelUpdates{QStringLiteral("max_parallel_updates"),
                                           QStringLiteral("max_parallel_updates"),
                                           {Kind::WholeNumber, 1, std::numeric_limits<int>::max()}};
// The interface's languages; the shell keeps the one chosen.
inline const Preference Language{
    QStringLiteral("language"),
    {},
    {Kind::OneOf,
     0,
     0,
     {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("fa"), QStringLiteral("zh"), QStringLiteral("es")}}};
// Whether the fleet screen draws its rows one line high.
inline const Preference FleetCompactRows{
    QStringLiteral("fleet_compact_rows"), {}, {Kind::OneOf, 0, 0, {QStringLiteral("true"), QStringLiteral("false")}}};
// Which of the fleet screen's optional columns it shows. None at first: the seven columns keep the
// whole width until the operator asks for more.
inline const Preference FleetColumns{
    QStringLiteral("fleet_columns"),
    {},
    {Kind::OneOf,
     0,
     0,
     {QStringLiteral("none"), QStringLiteral("labels"), QStringLiteral("mac,labels"), QStringLiteral("mac")}}};

// Staged rollouts: the canary wave ("3" miners or "5%"), the failed share in percent that halts a
// rollout, and the seconds a wave's miners have to come back with the new version.
inline const Preference RolloutCanary{
    QStringLiteral("rollout_canary"), QStringLiteral("rollout_canary"), {Kind::Canary}};
inline const Preference RolloutHaltPercent{
    QStringLiteral("rollout_halt_percent"), QStringLiteral("rollout_halt_percent"), {Kind::WholeNumber, 0, 100}};
inline const Preference RolloutHealthWait{
    QStringLiteral("rollout_health_wait"),
    QStringLiteral("rollout_health_wait"),
    {Kind::WholeNumber, MinRolloutHealthWaitSeconds, MaxRolloutHealthWaitSeconds}};

// The settings form's preferences first, in its order.
inline const std::array<const Preference *, 15> All = {
    &ScanIntervalFirst,   &ScanIntervalLast,   &ScanRanges,    &MinerPassword,      &SoftwareChannel,
    &SelfRefreshInterval, &MaxParallelUpdates, &RolloutCanary, &RolloutHaltPercent, &RolloutHealthWait,
    &MinerPasswordSaved,  &MinerPasswordList,  &Language,      &FleetCompactRows,   &FleetColumns,
};

// The preference whose text is checked under this name; none for any other name.
inline const Preference *ofField(const QString &name) {
    for (const Preference *preference : All) {
        if (preference->checkedName() == name)
            return preference;
    }
    return nullptr;
}

// The preference stored under key; none for any other key.
inline const Preference *ofKey(const QString &key) {
    for (const Preference *preference : All) {
        if (preference->key == key)
            return preference;
    }
    return nullptr;
}
} // namespace Preferences
