#pragma once

#include "core/history/update_history.h"

#include <QList>
#include <QString>

// The update history in the three formats of `history`, newest first as given. Times are UTC; kinds
// are the names the history stores them under, which scripts can rely on.
class HistoryFormatter final {
public:
    HistoryFormatter() = delete;

    static QString table(const QList<UpdateHistory::Row> &rows);
    // An array of objects: id, startedAt, endedAt (ISO 8601), address, hostName, model, fromVersion,
    // toVersion, channel, outcome, stage, failureKind, failureText and rolloutId (null when empty).
    static QString json(const QList<UpdateHistory::Row> &rows);
    // A header row, then one line per attempt, each cell neutralised as the fleet's export does.
    static QString csv(const QList<UpdateHistory::Row> &rows);
};
