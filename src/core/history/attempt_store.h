#pragma once

#include "core/history/attempt_filter.h"
#include "core/history/update_attempt.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The update attempts' table in the history's file and what is done to it: its schema, writing an
// attempt, and reading attempts newest first under a filter. Every change runs inside a transaction
// its caller opened; reads run on any connection of the file. A failure is returned as the driver's
// error, for the caller to tell a busy file from a broken one.
namespace AttemptStore {

using Row = RecordedAttempt;
using Filter = AttemptFilter;

// The schema steps of the table, first to last, and the tables they make.
QList<QStringList> migrations();
QStringList tables();

// The statement that writes an attempt, prepared once per connection.
std::optional<QSqlError> prepareInsert(QSqlQuery &insert);
// Writes the attempt through a prepared insert; its row's id in id.
std::optional<QSqlError> insert(QSqlQuery &insert, const UpdateAttempt &attempt, qint64 &id);
// Whether the table holds this attempt already: the same miner's attempt that started and ended at
// the same moments with the same outcome.
std::optional<QSqlError> contains(const QSqlDatabase &db, const UpdateAttempt &attempt, bool &known);
// The attempts made while a miner was known by its address alone become its own once its MAC is known.
std::optional<QSqlError> rename(QSqlDatabase &db, const QString &from, const QString &identity, const QString &mac);

// Calls take with each row, newest first, until it returns false; memory does not grow with the
// number of rows. fileVersion is the schema of the file as read: what an older one lacks reads as empty.
std::optional<QSqlError> read(const QSqlDatabase &db, int fileVersion, const Filter &filter,
                              const std::function<bool(const Row &)> &take);
// How many rows the filter matches, its limit and position aside.
std::optional<QSqlError> count(const QSqlDatabase &db, int fileVersion, const Filter &filter, qint64 &count);

} // namespace AttemptStore
