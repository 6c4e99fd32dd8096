#pragma once

#include "core/miner/miner_update_outcome.h"

#include <QDateTime>
#include <QString>

// One miner's update as it ended: what the update history keeps of it.
struct UpdateAttempt {
    QDateTime startedAt;
    QDateTime endedAt;
    QString address;
    // What the farm inventory knows the miner by (its MAC when known, else its address), and its MAC.
    QString identity;
    QString mac;
    QString hostName;
    QString model;
    // The version the miner reported before the update (empty when it had not reported one) and the
    // version the update meant to install (empty when nothing was offered).
    QString fromVersion;
    QString toVersion;
    QString channel;
    MinerUpdateOutcome outcome;
    // The staged rollout this attempt belonged to; empty for an update of everything at once.
    QString rolloutId;
    // The rollout that this attempt's rollout rolls back; empty for any other.
    QString undoesRolloutId;
    // The miner's place in its rollout's plan: its entry there ends with this attempt. -1: none.
    int rolloutPosition = -1;
};

// An attempt as the history holds it, with the number of its row.
struct RecordedAttempt {
    qint64 id = 0;
    UpdateAttempt attempt;
};
