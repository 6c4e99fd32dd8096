#pragma once

#include "core/fleet/rollout_schedule.h"
#include "core/miner/wave_plan.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class Settings;

// What an update is asked to do besides its miners: the operator's choices, over what the
// preferences say. Read from the preferences in one place, fromSettings, for every front end.
struct UpdateChoices {
    QString channel;
    // Updates running at the same time; below 1 counts as 1.
    int limit = 1;
    // Also flash miners that already run the version to install.
    bool reinstall = false;
    // How long a miner has after its upload to come back reporting the new version.
    std::chrono::milliseconds confirmWait{std::chrono::minutes(5)};
    // The version to install, as the channel's catalogue names it; empty: the channel's first entry.
    QString version{};
    // The rollout that this update undoes, recorded with each attempt; empty for any other.
    QString undoesRollout{};
    // Waves with a canary first, halting on failures; else every miner at once within the limit.
    bool staged = false;
    WavePlan::Canary canary{};
    // A staged rollout halts when more than this share (in percent) of the miners that ended failed.
    int haltAtPercent = 10;
    // When a staged rollout's waves may start; the default starts them at once, one after the other.
    RolloutSchedule schedule{};

    // The channel, limit, confirmation wait, canary and halt share the preferences hold.
    static UpdateChoices fromSettings(const Settings &settings);

    // As a kept rollout stores them: a JSON object. What a later build added and an earlier does not
    // know is left as its default.
    QByteArray toJson() const;
    static UpdateChoices fromJson(const QByteArray &json);
};
