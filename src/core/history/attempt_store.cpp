/*
 * Keeps update attempts in one SQLite table and reads them back under a filter. A write runs
 * through a statement that prepareInsert readies and insert then fills and executes, one attempt
 * at a time. Reading and counting share conditionsOf, so both agree on which rows match. Column
 * lists, bound values and result positions are tied together by order alone, so a change to one
 * must be carried through the others. The schema version of the file decides which columns and
 * tables a read may name.
 */
#include "core/history/attempt_store.h"

#include "core/history/history_database.h"
#include "core/history/history_names.h"
#include "core/history/sql_values.h"
#include "core/miner/miner_identity.h"

#include <QTimeZone>
#include <QVariant>

namespace {

// A file of an older schema, read only, is read with what it lacks as if empty: no rollout undone,
// and each attempt known by its address.
QString columns(int fileVersion) {
    // rowOf reads by position, 0 to 16, so each branch must yield the same number of columns. The
    // literals '' and address hold the places of columns an older file does not have.
    return QStringLiteral("id, started_at, ended_at, address, host_name, model, from_version, to_version, "
                          "channel, outcome, stage, failure_kind, failure_text, rollout_id, ") +
           (fileVersion >= HistoryDatabase::RollbackSchema ? QStringLiteral("undoes_rollout, ")
                                                           : QStringLiteral("'', ")) +
           (fileVersion >= HistoryDatabase::InventorySchema ? QStringLiteral("identity, mac")
                                                            : QStringLiteral("address, ''"));
}
// Sixteen columns and sixteen placeholders, in the order insert binds them. The id is left out, so
// SQLite assigns it.
const QString InsertStatement =
    QStringLiteral("INSERT INTO attempt (started_at, ended_at, address, host_name, model, from_version, to_version, "
                   "channel, outcome, stage, failure_kind, failure_text, rollout_id, undoes_rollout, identity, mac) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Where a key of ours begins with prefix: from prefix itself up to prefix followed by the last
// character there is.
QString prefixEnd(const QString &prefix) {
    return prefix + QString::fromUcs4(U"\U0010FFFF", 1);
}

// The query must stand on a row selected with columns(), whose order the numbers below follow.
AttemptStore::Row rowOf(const QSqlQuery &query) {
    AttemptStore::Row row;
    row.id = query.value(0).toLongLong();
    UpdateAttempt &attempt = row.attempt;
    attempt.startedAt = SqlValues::timeOf(query.value(1));
    attempt.endedAt = SqlValues::timeOf(query.value(2));
    attempt.address = query.value(3).toString();
    attempt.hostName = query.value(4).toString();
    attempt.model = query.value(5).toString();
    attempt.fromVersion = query.value(6).toString();
    attempt.toVersion = query.value(7).toString();
    attempt.channel = query.value(8).toString();
    // A name from a later build reads as an attempt that did not start, which claims nothing.
    attempt.outcome.kind =
        HistoryNames::outcomeOf(query.value(9).toString()).value_or(MinerUpdateOutcome::Kind::NotStarted);
    attempt.outcome.stage = HistoryNames::stageOf(query.value(10).toString()).value_or(MinerStatus::Stage::Idle);
    // insert stores an empty kind when there is no failure text, so the kind read here counts only
    // when failureText is filled.
    attempt.outcome.failureKind =
        HistoryNames::failureKindOf(query.value(11).toString()).value_or(Failure::Kind::Other);
    attempt.outcome.failureText = query.value(12).toString();
    // The outcome's version has no column of its own; insert does not store it, and it is taken
    // from to_version here.
    attempt.outcome.version = attempt.toVersion;
    attempt.rolloutId = query.value(13).toString();
    attempt.undoesRolloutId = query.value(14).toString();
    attempt.identity = query.value(15).toString();
    attempt.mac = query.value(16).toString();
    return row;
}

// The WHERE clause of a filter (empty when it has no condition) and its values in order.
struct Conditions {
    // Begins with a space and WHERE when not empty, so it can be appended straight after the table
    // name.
    QString text;
    QVariantList values;
};

// withInventory: the file has the inventory's tables (a read-only file of an older schema has not).
Conditions conditionsOf(const AttemptStore::Filter &filter, bool withPosition, bool withInventory) {
    // Each condition adds its text and its values together, one value for each question mark and
    // in the same order. The parts are joined with AND, so one that contains OR needs its own
    // parentheses.
    QStringList parts;
    QVariantList values;
    if (!filter.address.isEmpty() && withInventory) {
        // The attempts at the address, and those of the miner now there made where it stood before.
        parts << QStringLiteral("(address = ? OR identity IN (SELECT identity FROM miner WHERE address = ?))");
        values << filter.address << filter.address;
    } else if (!filter.address.isEmpty()) {
        // Without the miner table the subquery could not even be prepared, so only the address
        // itself is compared.
        parts << QStringLiteral("address = ?");
        values << filter.address;
    }
    if (!filter.identity.isEmpty()) {
        // Before the inventory every attempt was known by its address alone.
        parts << (withInventory ? QStringLiteral("identity = ?") : QStringLiteral("address = ?"));
        values << filter.identity;
    }
    if (!filter.minerPrefix.isEmpty()) {
        // Addresses are stored as QHostAddress writes them, in lower case.
        const QString address = filter.minerPrefix.toLower();
        // The address is compared byte by byte, hence the lowered text; the host name is compared
        // with NOCASE and takes the text as typed. NOCASE is also the collation of the host name
        // index, which lets SQLite use it for this range.
        parts << QStringLiteral("((address >= ? AND address < ?) OR "
                                "(host_name COLLATE NOCASE >= ? AND host_name COLLATE NOCASE < ?))");
        values << address << prefixEnd(address) << filter.minerPrefix << prefixEnd(filter.minerPrefix);
    }
    if (!filter.rolloutId.isEmpty()) {
        parts << QStringLiteral("rollout_id = ?");
        values << filter.rolloutId;
    }
    if (!filter.rolloutPrefix.isEmpty()) {
        parts << QStringLiteral("rollout_id COLLATE NOCASE >= ? AND rollout_id COLLATE NOCASE < ?");
        values << filter.rolloutPrefix << prefixEnd(filter.rolloutPrefix);
    }
    if (filter.outcome) {
        parts << QStringLiteral("outcome = ?");
        values << HistoryNames::outcome(*filter.outcome);
    }
    // A comparison with NULL is not true in SQL, so setting either time bound also leaves out
    // attempts without an end time.
    if (filter.since.isValid()) {
        parts << QStringLiteral("ended_at >= ?");
        values << filter.since.toMSecsSinceEpoch();
    }
    if (filter.until.isValid()) {
        parts << QStringLiteral("ended_at <= ?");
        values << filter.until.toMSecsSinceEpoch();
    }
    if (withPosition && filter.after) {
        // Newest first puts attempts without an end time last.
        if (filter.after->endedMs) {
            // After a page that ended at endedMs 5000 and id 12, this takes rows that ended before
            // 5000, rows at 5000 with an id below 12, and the rows without an end time. The last
            // test is needed because NULL satisfies neither comparison.
            parts << QStringLiteral("(ended_at < ? OR (ended_at = ? AND id < ?) OR ended_at IS NULL)");
            values << *filter.after->endedMs << *filter.after->endedMs << filter.after->id;
        } else {
            // The page ended among the rows without an end time, which come last, so only those
            // with lower ids are left.
            parts << QStringLiteral("(ended_at IS NULL AND id < ?)");
            values << filter.after->id;
        }
    }
    return {parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND ")), values};
}

} // namespace

// Each inner list is one schema step. HistoryDatabase puts these four first, as versions 1 to 4,
// and the other stores' steps after them. A fifth step added here would take number 5, and a file
// already at version 5 would never run it.
QList<QStringList> AttemptStore::migrations() {
    return {
        {
            QStringLiteral("CREATE TABLE attempt ("
                           " id INTEGER PRIMARY KEY,"
                           " started_at INTEGER,"
                           " ended_at INTEGER,"
                           " address TEXT NOT NULL,"
                           " host_name TEXT NOT NULL DEFAULT '',"
                           " model TEXT NOT NULL DEFAULT '',"
                           " from_version TEXT NOT NULL DEFAULT '',"
                           " to_version TEXT NOT NULL DEFAULT '',"
                           " channel TEXT NOT NULL DEFAULT '',"
                           " outcome TEXT NOT NULL,"
                           " stage TEXT NOT NULL DEFAULT '',"
                           " failure_kind TEXT NOT NULL DEFAULT '',"
                           " failure_text TEXT NOT NULL DEFAULT '',"
                           " rollout_id TEXT NOT NULL DEFAULT '')"),
        },
        {
            // The view and tavro-cli read newest first and narrow by miner, rollout or outcome.
            QStringLiteral("CREATE INDEX attempt_by_end ON attempt (ended_at, id)"),
            QStringLiteral("CREATE INDEX attempt_by_address ON attempt (address, ended_at)"),
            QStringLiteral("CREATE INDEX attempt_by_rollout ON attempt (rollout_id, ended_at)"),
            QStringLiteral("CREATE INDEX attempt_by_outcome ON attempt (outcome, ended_at)"),
        },
        {
            // The history page narrows by the beginning of a host name or rollout, whatever its case.
            QStringLiteral("CREATE INDEX attempt_by_host_name ON attempt (host_name COLLATE NOCASE, ended_at)"),
            QStringLiteral("CREATE INDEX attempt_by_rollout_name ON attempt (rollout_id COLLATE NOCASE, ended_at)"),
        },
        {
            // A roll-back is a rollout of its own that names the rollout it undoes.
            QStringLiteral("ALTER TABLE attempt ADD COLUMN undoes_rollout TEXT NOT NULL DEFAULT ''"),
        },
    };
}

// HistoryDatabase compares a file's tables with these names. A table that is created but not
// listed would make the program's own file look foreign.
QStringList AttemptStore::tables() {
    return {QStringLiteral("attempt")};
}

// SQLite resolves column names while preparing, so the connection's file must already be fully
// migrated: undoes_rollout, identity and mac come from later steps than the table itself.
std::optional<QSqlError> AttemptStore::prepareInsert(QSqlQuery &insert) {
    if (!insert.prepare(InsertStatement))
        return insert.lastError();
    return std::nullopt;
}

// The query must come from prepareInsert. On failure id is set to 0 and the driver's error is
// returned.
std::optional<QSqlError> AttemptStore::insert(QSqlQuery &insert, const UpdateAttempt &attempt, qint64 &id) {
    const MinerUpdateOutcome &outcome = attempt.outcome;
    // The kind of a failure means something only beside its text.
    const QString failureKind =
        outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(outcome.failureKind);
    // The order must match the columns in InsertStatement, since values are bound by position. An
    // attempt without an identity gets one worked out from its MAC and address, so that filtering
    // by identity can find it.
    for (const QVariant &value :
         {SqlValues::time(attempt.startedAt), SqlValues::time(attempt.endedAt), SqlValues::text(attempt.address),
          SqlValues::text(attempt.hostName), SqlValues::text(attempt.model), SqlValues::text(attempt.fromVersion),
          SqlValues::text(attempt.toVersion), SqlValues::text(attempt.channel),
          SqlValues::text(HistoryNames::outcome(outcome.kind)), SqlValues::text(HistoryNames::stage(outcome.stage)),
          SqlValues::text(failureKind), SqlValues::text(outcome.failureText), SqlValues::text(attempt.rolloutId),
          SqlValues::text(attempt.undoesRolloutId),
          SqlValues::text(attempt.identity.isEmpty() ? MinerIdentity::of(attempt.mac, attempt.address)
                                                     : attempt.identity),
          SqlValues::text(attempt.mac)})
        insert.addBindValue(value);
    const bool done = insert.exec();
    // The error and the new id are copied out before finish, which resets the query so that it can
    // be used for the next attempt.
    const QSqlError error = insert.lastError();
    id = done ? insert.lastInsertId().toLongLong() : 0;
    insert.finish();
    if (done)
        return std::nullopt;
    return error;
}

// The match is on address rather than identity, so an attempt is still recognised after rename has
// given it another identity. Versions and failure text are not compared. On an error known is left
// as it was.
std::optional<QSqlError> AttemptStore::contains(const QSqlDatabase &db, const UpdateAttempt &attempt, bool &known) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // IS is used for the times because either may be NULL: with = two missing times would not
    // count as equal, and the same attempt would seem new.
    if (!query.prepare(QStringLiteral("SELECT 1 FROM attempt WHERE address = ? AND started_at IS ? AND ended_at IS ? "
                                      "AND outcome = ? AND rollout_id = ? LIMIT 1")))
        return query.lastError();
    query.addBindValue(SqlValues::text(attempt.address));
    query.addBindValue(SqlValues::time(attempt.startedAt));
    query.addBindValue(SqlValues::time(attempt.endedAt));
    query.addBindValue(SqlValues::text(HistoryNames::outcome(attempt.outcome.kind)));
    query.addBindValue(SqlValues::text(attempt.rolloutId));
    if (!query.exec())
        return query.lastError();
    known = query.next();
    return std::nullopt;
}

// Changes every row that carries the old identity and leaves its address alone, so the record of
// where the attempt took place stays. Finding no such row is not an error.
std::optional<QSqlError> AttemptStore::rename(QSqlDatabase &db, const QString &from, const QString &identity,
                                              const QString &mac) {
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("UPDATE attempt SET identity = ?, mac = ? WHERE identity = ?")))
        return query.lastError();
    query.addBindValue(identity);
    query.addBindValue(mac);
    query.addBindValue(from);
    if (!query.exec())
        return query.lastError();
    return std::nullopt;
}

std::optional<QSqlError> AttemptStore::read(const QSqlDatabase &db, int fileVersion, const Filter &filter,
                                            const std::function<bool(const Row &)> &take) {
    Conditions conditions = conditionsOf(filter, true, fileVersion >= HistoryDatabase::InventorySchema);
    // This order and the position condition in conditionsOf must agree, or pages would repeat or
    // skip rows. SQLite sorts NULL lowest, so descending order puts attempts without an end time
    // last; the id settles equal times.
    QString text = QStringLiteral("SELECT ") + columns(fileVersion) + QStringLiteral(" FROM attempt") +
                   conditions.text + QStringLiteral(" ORDER BY ended_at DESC, id DESC");
    // The limit is the last question mark in the statement, so its value goes after those of the
    // conditions. Zero or a negative limit reads everything.
    if (filter.limit > 0) {
        text += QStringLiteral(" LIMIT ?");
        conditions.values << filter.limit;
    }
    QSqlQuery query(db);
    // Row by row from SQLite, never the whole answer in memory.
    query.setForwardOnly(true);
    if (!query.prepare(text))
        return query.lastError();
    for (const QVariant &value : std::as_const(conditions.values))
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError();
    while (query.next()) {
        // Stopping early at the caller's wish is a success, not an error.
        if (!take(rowOf(query)))
            return std::nullopt;
    }
    // next returns false both at the end of the rows and on a failure; only the last error tells
    // them apart. By then take may already have received some rows.
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}

std::optional<QSqlError> AttemptStore::count(const QSqlDatabase &db, int fileVersion, const Filter &filter,
                                             qint64 &count) {
    // The position is left out and the limit is not applied, so the total stays the same whichever
    // page is being shown.
    const Conditions conditions = conditionsOf(filter, false, fileVersion >= HistoryDatabase::InventorySchema);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM attempt") + conditions.text))
        return query.lastError();
    for (const QVariant &value : conditions.values)
        query.addBindValue(value);
    // count(*) gives one row even when nothing matches, so an empty result is a count of 0. The
    // caller's count is set only on success.
    if (!query.exec() || !query.next())
        return query.lastError();
    count = query.value(0).toLongLong();
    return std::nullopt;
}
