#pragma once

#include <QString>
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
    };
    Kind kind = Kind::None;
    qint64 minimum = 0;
    qint64 maximum = 0;
};

// One preference: its key in the store and, when the settings form edits it, the name of that form's
// field (the form's names are names of inputs, not keys, even where the texts happen to be equal).
struct Preference {
    QString key;
    QString field;
    PreferenceCheck check;
};

// Every preference of the program, in one table that the store, the form's checks and the command line
// all read.
namespace Preferences {
using Kind = PreferenceCheck::Kind;

// The refresh timer counts milliseconds in a signed 32-bit integer.
inline constexpr qint64 MaxSelfRefreshSeconds = 2147483;
// A day: a device that has not come back by then is not coming back.
inline constexpr qint64 MaxRolloutHealthWaitSeconds = 86400;

inline const Preference ScanIntervalFirst{
    QStringLiteral("scan_interval_first"), QStringLiteral("interval_first"), {Kind::Ipv4}};
inline const Preference ScanIntervalLast{
    QStringLiteral("scan_interval_last"), QStringLiteral("interval_last"), {Kind::Ipv4}};
inline const Preference MinerPassword{QStringLiteral("miner_password"), QStringLiteral("password"), {Kind::Required}};
// Set once a miner password has been saved in the credential storage; never the password itself.
// With the storage unreachable it tells "nothing saved, the default applies" from "saved, unreadable".
inline const Preference MinerPasswordSaved{QStringLiteral("miner_password_saved"), {}, {}};
inline const Preference SoftwareChannel{QStringLiteral("software_channel"), QStringLiteral("software_channel"), {}};
inline const Preference SelfRefreshInterval{QStringLiteral("self_refresh_interval"),
                                            QStringLiteral("self_refresh_interval"),
                                            {Kind::WholeNumber, 0, MaxSelfRefreshSeconds}};
inline const Preference MaxParallelUpdates{QStringLiteral("max_parallel_updates"),
                                           QStringLiteral("max_parallel_updates"),
                                           {Kind::WholeNumber, 1, std::numeric_limits<int>::max()}};
inline const Preference Language{QStringLiteral("language"), {}, {}};
// Whether the fleet screen draws its rows one line high.
inline const Preference FleetCompactRows{QStringLiteral("fleet_compact_rows"), {}, {}};

// Staged rollouts: the canary wave ("3" miners or "5%"), the failed share in percent that halts a
// rollout, and the seconds a wave's miners have to come back with the new version. Not on the form;
// their texts are checked under their keys.
inline const Preference RolloutCanary{QStringLiteral("rollout_canary"), {}, {Kind::Canary}};
inline const Preference RolloutHaltPercent{QStringLiteral("rollout_halt_percent"), {}, {Kind::WholeNumber, 0, 100}};
inline const Preference RolloutHealthWait{
    QStringLiteral("rollout_health_wait"), {}, {Kind::WholeNumber, 1, MaxRolloutHealthWaitSeconds}};

// The settings form's preferences first, in its order.
inline const std::array<const Preference *, 12> All = {
    &ScanIntervalFirst, &ScanIntervalLast,    &MinerPassword,      &MinerPasswordSaved,
    &SoftwareChannel,   &SelfRefreshInterval, &MaxParallelUpdates, &Language,
    &FleetCompactRows,  &RolloutCanary,       &RolloutHaltPercent, &RolloutHealthWait,
};

// The preference whose text is checked under this name: the form's field that edits it or, for a
// preference the form does not show, its key. None for any other name.
inline const Preference *ofField(const QString &name) {
    for (const Preference *preference : All) {
        if (preference->field.isEmpty() ? preference->key == name : preference->field == name)
            return preference;
    }
    return nullptr;
}
} // namespace Preferences
