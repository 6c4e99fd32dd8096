#pragma once

#include "core/miner/miner_update_outcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Which recorded update attempts a read of the history returns, newest first. Empty texts, invalid
// times and no outcome match every row. A limit of 0 means no limit.
struct AttemptFilter {
    // Where a page of rows ended: the next page starts with the row after it, newest first.
    struct Position {
        std::optional<qint64> endedMs;
        qint64 id = 0;
    };

    // The address, whole: the attempts made there, and those of the miner the inventory knows there
    // made at its addresses before.
    QString address;
    // The inventory's identity of the miner (its MAC, or its address when it has none), whole.
    QString identity;
    // Address or host name beginning with this text, ignoring the case of ASCII letters.
    QString minerPrefix;
    // The rollout, whole.
    QString rolloutId;
    // Rollout beginning with this text, ignoring the case of ASCII letters.
    QString rolloutPrefix;
    std::optional<MinerUpdateOutcome::Kind> outcome;
    // Ended at or after since and at or before until.
    QDateTime since;
    QDateTime until;
    int limit = 0;
    std::optional<Position> after;
};
