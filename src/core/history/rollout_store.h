#pragma once

#include "core/history/rollout_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <optional>
#include <vector>

// The staged rollouts' tables in the history's file: a rollout's plan and where its waves stand, and
// each of its miners' progress. Every change runs inside a transaction its caller opened, on the
// connection of the thread that writes; reads run on any connection of the file. A failure is
// returned as the driver's error, for the caller to tell a busy file from a broken one.
namespace RolloutStore {

// The schema step that adds the tables: appended to the history's migrations.
QStringList migration();
QStringList tables();

// Writes the rollout and its entries as they stand, over what was kept of it before.
std::optional<QSqlError> begin(QSqlDatabase &db, const RolloutRecord &rollout);
// Where its waves stand, who runs it now, and the entries that are pending again (a retry).
std::optional<QSqlError> move(QSqlDatabase &db, const QString &id, const RolloutRecord::Position &position,
                              const QString &host, qint64 pid, const std::vector<int> &reopened);
// An entry's image begins to be sent, or was taken by the device.
std::optional<QSqlError> markTransfer(QSqlDatabase &db, const QString &id, int position, const QDateTime &at);
std::optional<QSqlError> markWaiting(QSqlDatabase &db, const QString &id, int position);
// An entry's outcome is final: written with its attempt, in the same transaction.
std::optional<QSqlError> end(QSqlDatabase &db, const QString &id, int position, const MinerUpdateOutcome &outcome);

// Every rollout kept, newest first, with the counts of its entries and without them.
std::optional<QSqlError> list(const QSqlDatabase &db, std::vector<RolloutRecord> &rollouts);
// One rollout with its entries; found false when none has the id.
std::optional<QSqlError> read(const QSqlDatabase &db, const QString &id, RolloutRecord &rollout, bool &found);

// The state stored under a name; none for a name this build does not know.
std::optional<RolloutRecord::State> stateOf(const QString &name);

} // namespace RolloutStore
