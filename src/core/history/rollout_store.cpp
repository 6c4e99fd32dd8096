/*
 * Keeps staged rollouts in two tables: one header row per rollout, and one entry row per miner,
 * tied to it by the rollout's id and numbered by position. Beginning a rollout writes both whole;
 * afterwards the header is updated between waves, while single entries go from pending through
 * transferring and waiting to ended. Reading turns the rows back into records, with one column
 * list and one header reader shared by the list and the full read. No state is held and no
 * transaction is opened here, so writes of several statements are all or nothing only inside the
 * caller's transaction. The first SQL error ends a call and is returned.
 */
#include "core/history/rollout_store.h"

#include "core/history/history_names.h"
#include "core/history/sql_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

namespace {

using Progress = RolloutRecord::Progress;
using State = RolloutRecord::State;

// These texts are stored, and the SQL further down spells them out again as literals, so a changed
// name must change there too. The switch has no default, which lets a compiler warn about a step
// that was added without a name.
QString progressName(Progress progress) {
    switch (progress) {
    case Progress::Pending:
        return QStringLiteral("pending");
    case Progress::Transferring:
        return QStringLiteral("transferring");
    case Progress::Waiting:
        return QStringLiteral("waiting");
    case Progress::Ended:
        return QStringLiteral("ended");
    }
    return {};
}

// A name from a later build reads as a transfer that may have begun: the careful reading.
Progress progressOf(const QString &name) {
    // Comparing against progressName keeps reading and writing on the same texts. A new step must
    // join this list as well, or rows this build wrote itself would read back as Transferring.
    for (const Progress progress : {Progress::Pending, Progress::Transferring, Progress::Waiting, Progress::Ended}) {
        if (progressName(progress) == name)
            return progress;
    }
    return Progress::Transferring;
}

// Waves {{0, 1}, {2}} become [[0,1],[2]], and no waves become [], which is also the column's
// default. An empty wave is kept as an inner [], so the waves after it keep the index that
// nextWave counts by.
QString wavesText(const std::vector<std::vector<int>> &waves) {
    QJsonArray all;
    for (const std::vector<int> &wave : waves) {
        QJsonArray positions;
        for (const int position : wave)
            positions.append(position);
        all.append(positions);
    }
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// Reads back what wavesText wrote, without reporting errors: a text that is not a JSON array gives
// no waves, an element that is not an array gives an empty wave, and a position that is not a
// whole number becomes 0.
std::vector<std::vector<int>> wavesOf(const QString &text) {
    std::vector<std::vector<int>> waves;
    const QJsonArray all = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue wave : all) {
        std::vector<int> positions;
        for (const QJsonValue position : wave.toArray())
            positions.push_back(position.toInt());
        waves.push_back(std::move(positions));
    }
    return waves;
}

// Values are bound by place, so their order must follow the question marks in the text. The query
// stays with the caller, which can then step through its rows.
std::optional<QSqlError> run(QSqlQuery &query, const QString &text, const QVariantList &values) {
    if (!query.prepare(text))
        return query.lastError();
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError();
    return std::nullopt;
}

// For statements without rows to read: the query ends with this call, and only its error survives.
std::optional<QSqlError> run(QSqlDatabase &db, const QString &text, const QVariantList &values) {
    QSqlQuery query(db);
    return run(query, text, values);
}

// The order is a contract: readHeader takes these thirteen columns by index 0 to 12, begin binds
// its values in the same order, and list appends its counts from index 13. A column added at the
// end takes index 13 and moves the counts to 14 to 16.
const QString Columns = QStringLiteral("id, started_at, updated_at, state, host, pid, choices, waves, next_wave, "
                                       "window_finished, window_failed, last_wave_end, halt");

// The query must already stand on a row, and its SELECT must start with Columns.
void readHeader(const QSqlQuery &query, RolloutRecord &rollout) {
    rollout.id = query.value(0).toString();
    rollout.startedAt = SqlValues::timeOf(query.value(1));
    rollout.updatedAt = SqlValues::timeOf(query.value(2));
    // A state from a later build reads as one that has not ended: it is shown, never taken for done.
    rollout.position.state = RolloutStore::stateOf(query.value(3).toString()).value_or(State::Running);
    rollout.host = query.value(4).toString();
    rollout.pid = query.value(5).toLongLong();
    // The choices are kept in a text column and pass through UTF-16 both ways, so they come back
    // unchanged only if they are valid UTF-8.
    rollout.choices = query.value(6).toString().toUtf8();
    rollout.position.waves = wavesOf(query.value(7).toString());
    rollout.position.nextWave = query.value(8).toInt();
    rollout.position.windowFinished = query.value(9).toInt();
    rollout.position.windowFailed = query.value(10).toInt();
    rollout.position.lastWaveEnd = SqlValues::timeOf(query.value(11));
    rollout.position.halt = query.value(12).toString();
}

} // namespace

// The statements must run in this order, as the index needs its table. No foreign key ties entries
// to their rollout, so deleting or replacing a header leaves its entries alone. The key over
// rollout and position allows one entry per position and also finds the row for the updates of a
// single entry. Only the time of the last wave and that of the transfer may be NULL among the
// times: neither may have happened yet.
QStringList RolloutStore::migration() {
    return {
        QStringLiteral("CREATE TABLE rollout ("
                       " id TEXT PRIMARY KEY,"
                       " started_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL,"
                       " state TEXT NOT NULL,"
                       " host TEXT NOT NULL DEFAULT '',"
                       " pid INTEGER NOT NULL DEFAULT 0,"
                       " choices TEXT NOT NULL DEFAULT '',"
                       " waves TEXT NOT NULL DEFAULT '[]',"
                       " next_wave INTEGER NOT NULL DEFAULT 0,"
                       " window_finished INTEGER NOT NULL DEFAULT 0,"
                       " window_failed INTEGER NOT NULL DEFAULT 0,"
                       " last_wave_end INTEGER,"
                       " halt TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE rollout_entry ("
                       " rollout_id TEXT NOT NULL,"
                       " position INTEGER NOT NULL,"
                       " identity TEXT NOT NULL DEFAULT '',"
                       " address TEXT NOT NULL DEFAULT '',"
                       " mac TEXT NOT NULL DEFAULT '',"
                       " host_name TEXT NOT NULL DEFAULT '',"
                       " model TEXT NOT NULL DEFAULT '',"
                       " from_version TEXT NOT NULL DEFAULT '',"
                       " to_version TEXT NOT NULL DEFAULT '',"
                       " installed TEXT NOT NULL DEFAULT '',"
                       " action TEXT NOT NULL DEFAULT '',"
                       " progress TEXT NOT NULL,"
                       " transfers INTEGER NOT NULL DEFAULT 0,"
                       " transfer_started_at INTEGER,"
                       " outcome TEXT NOT NULL DEFAULT '',"
                       " stage TEXT NOT NULL DEFAULT '',"
                       " failure_kind TEXT NOT NULL DEFAULT '',"
                       " failure_text TEXT NOT NULL DEFAULT '',"
                       " version TEXT NOT NULL DEFAULT '',"
                       " PRIMARY KEY (rollout_id, position))"),
        // A new update looks for the miners of rollouts that did not end.
        QStringLiteral("CREATE INDEX rollout_by_state ON rollout (state)"),
    };
}

QStringList RolloutStore::tables() {
    return {QStringLiteral("rollout"), QStringLiteral("rollout_entry")};
}

// An unknown name gives nullopt instead of a default, so the caller decides what it means. A new
// state must be added to this list too, or its stored name would not be recognised.
std::optional<State> RolloutStore::stateOf(const QString &name) {
    for (const State state : {State::Running, State::Halted, State::Completed, State::Stopped}) {
        if (RolloutRecord::stateName(state) == name)
            return state;
    }
    return std::nullopt;
}

// Writes the rollout whole, replacing one with the same id. The old entries go first: their
// positions would collide with the new ones, and a plan of five replaced by one of three would
// otherwise keep entries 3 and 4.
std::optional<QSqlError> RolloutStore::begin(QSqlDatabase &db, const RolloutRecord &rollout) {
    const RolloutRecord::Position &at = rollout.position;
    if (auto error = run(db, QStringLiteral("DELETE FROM rollout_entry WHERE rollout_id = ?"), {rollout.id}))
        return error;
    // The time of the update is taken from the clock here; rollout.updatedAt is not used.
    if (auto error =
            run(db,
                QStringLiteral("INSERT OR REPLACE INTO rollout (") + Columns +
                    QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {rollout.id, SqlValues::time(rollout.startedAt), SqlValues::time(QDateTime::currentDateTimeUtc()),
                 RolloutRecord::stateName(at.state), SqlValues::text(rollout.host), rollout.pid,
                 QString::fromUtf8(rollout.choices), wavesText(at.waves), at.nextWave, at.windowFinished,
                 at.windowFailed, SqlValues::time(at.lastWaveEnd), SqlValues::text(at.halt)}))
        return error;
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO rollout_entry (rollout_id, position, identity, address, mac, "
                                       "host_name, model, from_version, to_version, installed, action, progress, "
                                       "transfers, transfer_started_at, outcome, stage, failure_kind, failure_text, "
                                       "version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return insert.lastError();
    // One prepared statement serves all entries: executing it sets the binding back to the first
    // question mark, so the next entry starts there again.
    for (const RolloutRecord::Entry &entry : rollout.entries) {
        // The outcome member holds some kind even before the miner is done, so its kind and stage
        // are stored only for an ended entry, and the failure kind only if there is a failure text
        // as well. Failure text and version are stored whatever the progress.
        const bool ended = entry.progress == Progress::Ended;
        const MinerUpdateOutcome &outcome = entry.outcome;
        for (const QVariant &value :
             {QVariant(rollout.id), QVariant(entry.position), SqlValues::text(entry.identity),
              SqlValues::text(entry.address), SqlValues::text(entry.mac), SqlValues::text(entry.hostName),
              SqlValues::text(entry.model), SqlValues::text(entry.from), SqlValues::text(entry.to),
              SqlValues::text(entry.installed), SqlValues::text(entry.action), QVariant(progressName(entry.progress)),
              QVariant(entry.transfers), SqlValues::time(entry.transferStartedAt),
              SqlValues::text(ended ? HistoryNames::outcome(outcome.kind) : QString()),
              SqlValues::text(ended ? HistoryNames::stage(outcome.stage) : QString()),
              SqlValues::text(ended && !outcome.failureText.isEmpty() ? HistoryNames::failureKind(outcome.failureKind)
                                                                      : QString()),
              SqlValues::text(outcome.failureText), SqlValues::text(outcome.version)})
            insert.addBindValue(value);
        if (!insert.exec())
            return insert.lastError();
    }
    return std::nullopt;
}

// Changes where the rollout stands and who runs it; its start time and choices stay as begin wrote
// them. An id without a row changes nothing and is no error. The header and the reopened entries
// are separate statements, so a caller's transaction must hold them together.
std::optional<QSqlError> RolloutStore::move(QSqlDatabase &db, const QString &id,
                                            const RolloutRecord::Position &position, const QString &host, qint64 pid,
                                            const std::vector<int> &reopened) {
    if (auto error =
            run(db,
                QStringLiteral("UPDATE rollout SET updated_at = ?, state = ?, host = ?, pid = ?, waves = ?, "
                               "next_wave = ?, window_finished = ?, window_failed = ?, last_wave_end = ?, "
                               "halt = ? WHERE id = ?"),
                {SqlValues::time(QDateTime::currentDateTimeUtc()), RolloutRecord::stateName(position.state),
                 SqlValues::text(host), pid, wavesText(position.waves), position.nextWave, position.windowFinished,
                 position.windowFailed, SqlValues::time(position.lastWaveEnd), SqlValues::text(position.halt), id}))
        return error;
    // Reopening clears how the entry ended but keeps its transfer count, last transfer time and
    // version. A miner sent once, reopened and sent again therefore shows two transfers.
    QSqlQuery reopen(db);
    if (!reopen.prepare(QStringLiteral("UPDATE rollout_entry SET progress = 'pending', outcome = '', stage = '', "
                                       "failure_kind = '', failure_text = '' WHERE rollout_id = ? AND position = ?")))
        return reopen.lastError();
    for (const int entry : reopened) {
        reopen.addBindValue(id);
        reopen.addBindValue(entry);
        if (!reopen.exec())
            return reopen.lastError();
    }
    return std::nullopt;
}

// The count is raised inside the statement, so no earlier read is needed: the first transfer makes
// it 1, a retry 2. The time is that of the latest start. The entry's progress before is not
// checked.
std::optional<QSqlError> RolloutStore::markTransfer(QSqlDatabase &db, const QString &id, int position,
                                                    const QDateTime &at) {
    return run(db,
               QStringLiteral("UPDATE rollout_entry SET progress = 'transferring', transfers = transfers + 1, "
                              "transfer_started_at = ? WHERE rollout_id = ? AND position = ?"),
               {SqlValues::time(at), id, position});
}

// The condition on the progress keeps a late mark from pulling an ended entry back to waiting, or
// moving one that was reopened to pending. Such a mark matches no row and still returns no error.
std::optional<QSqlError> RolloutStore::markWaiting(QSqlDatabase &db, const QString &id, int position) {
    return run(db,
               QStringLiteral("UPDATE rollout_entry SET progress = 'waiting' WHERE rollout_id = ? AND position = ? "
                              "AND progress = 'transferring'"),
               {id, position});
}

// Accepts an entry at any step, so a miner that was never sent anything can end straight from
// pending. Ending an entry twice keeps the later outcome.
std::optional<QSqlError> RolloutStore::end(QSqlDatabase &db, const QString &id, int position,
                                           const MinerUpdateOutcome &outcome) {
    // Without a failure text the failure kind is stored empty, as begin does, whatever kind the
    // outcome carries.
    return run(
        db,
        QStringLiteral("UPDATE rollout_entry SET progress = 'ended', outcome = ?, stage = ?, failure_kind = ?, "
                       "failure_text = ?, version = ? WHERE rollout_id = ? AND position = ?"),
        {HistoryNames::outcome(outcome.kind), HistoryNames::stage(outcome.stage),
         SqlValues::text(outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(outcome.failureKind)),
         SqlValues::text(outcome.failureText), SqlValues::text(outcome.version), id, position});
}

// Appends to rollouts without clearing it, newest start first and equal starts by descending id.
// Entries are counted in the database and not loaded, so each record's entries stay empty.
std::optional<QSqlError> RolloutStore::list(const QSqlDatabase &db, std::vector<RolloutRecord> &rollouts) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The failures are the outcomes an operator must look at again.
    const QString failed = QStringLiteral("'failed', 'unreadable', 'not-confirmed', 'cancelled'");
    // Each entry falls into exactly one count, as neither column may be NULL. With entries ended
    // as succeeded, already-current, failed and cancelled, and a fifth still waiting, the counts
    // are 2 succeeded, 2 failed and 1 left. An ended outcome outside the failure names counts as
    // succeeded, including one this build does not know.
    if (!query.exec(QStringLiteral("SELECT ") + Columns +
                    QStringLiteral(", (SELECT COUNT(*) FROM rollout_entry e WHERE e.rollout_id = r.id AND "
                                   "e.progress = 'ended' AND e.outcome NOT IN (") +
                    failed +
                    QStringLiteral(")), (SELECT COUNT(*) FROM rollout_entry e WHERE e.rollout_id = r.id AND "
                                   "e.progress = 'ended' AND e.outcome IN (") +
                    failed +
                    QStringLiteral(")), (SELECT COUNT(*) FROM rollout_entry e WHERE e.rollout_id = r.id AND "
                                   "e.progress <> 'ended') FROM rollout r ORDER BY started_at DESC, id DESC")))
        return query.lastError();
    while (query.next()) {
        RolloutRecord rollout;
        readHeader(query, rollout);
        rollout.succeeded = query.value(13).toInt();
        rollout.failed = query.value(14).toInt();
        rollout.left = query.value(15).toInt();
        rollouts.push_back(std::move(rollout));
    }
    return std::nullopt;
}

// A missing rollout is no error: found becomes false and rollout stays untouched. The error must
// be looked at before found, because a failing first query leaves found unset, and a failing
// second one leaves it true with a header but no entries.
std::optional<QSqlError> RolloutStore::read(const QSqlDatabase &db, const QString &id, RolloutRecord &rollout,
                                            bool &found) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (auto error =
            run(query, QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM rollout WHERE id = ?"), {id}))
        return error;
    found = query.next();
    if (!found)
        return std::nullopt;
    // Entries are appended below, so whatever the caller's record held before must go first.
    rollout = {};
    readHeader(query, rollout);
    QSqlQuery entries(db);
    entries.setForwardOnly(true);
    if (auto error = run(entries,
                         QStringLiteral("SELECT position, identity, address, mac, host_name, model, from_version, "
                                        "to_version, installed, action, progress, transfers, transfer_started_at, "
                                        "outcome, stage, failure_kind, failure_text, version FROM rollout_entry "
                                        "WHERE rollout_id = ? ORDER BY position"),
                         {id}))
        return error;
    while (entries.next()) {
        RolloutRecord::Entry entry;
        entry.position = entries.value(0).toInt();
        entry.identity = entries.value(1).toString();
        entry.address = entries.value(2).toString();
        entry.mac = entries.value(3).toString();
        entry.hostName = entries.value(4).toString();
        entry.model = entries.value(5).toString();
        entry.from = entries.value(6).toString();
        entry.to = entries.value(7).toString();
        entry.installed = entries.value(8).toString();
        entry.action = entries.value(9).toString();
        entry.progress = progressOf(entries.value(10).toString());
        entry.transfers = entries.value(11).toInt();
        entry.transferStartedAt = SqlValues::timeOf(entries.value(12));
        // An entry that has not ended keeps the default outcome, even if its outcome columns hold
        // text.
        if (entry.progress == Progress::Ended) {
            MinerUpdateOutcome &outcome = entry.outcome;
            // An outcome from a later build reads as one that did not start, which claims nothing.
            outcome.kind =
                HistoryNames::outcomeOf(entries.value(13).toString()).value_or(MinerUpdateOutcome::Kind::NotStarted);
            outcome.stage = HistoryNames::stageOf(entries.value(14).toString()).value_or(MinerStatus::Stage::Idle);
            // An empty column, as written for an outcome without a failure text, also ends up as
            // Other; only the failure text tells whether there was a failure to describe.
            outcome.failureKind =
                HistoryNames::failureKindOf(entries.value(15).toString()).value_or(Failure::Kind::Other);
            outcome.failureText = entries.value(16).toString();
        }
        // The version is read at every step, since begin stores it for entries that have not ended
        // and reopening does not clear it.
        entry.outcome.version = entries.value(17).toString();
        rollout.entries.push_back(std::move(entry));
    }
    return std::nullopt;
}
