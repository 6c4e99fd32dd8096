#include "core/history/update_history.h"

#include "core/eventlog/event_log.h"
#include "core/files/file_lock.h"
#include "core/files/regular_file.h"
#include "core/history/history_journal.h"
#include "core/history/history_names.h"
#include "core/inventory/farm_inventory_store.h"
#include "core/miner/miner_identity.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const QString FileName = QStringLiteral("history.sqlite");
const QByteArray SqliteHeader("SQLite format 3\0", 16);
// SQLite's primary result codes; Qt's driver passes the extended code, whose low byte is the primary.
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;
// The writing thread gives up a wait for another process's lock this often and tries again a little
// later, so that a closing program is never held for a whole busy time-out.
constexpr auto WriterBusyTimeout = 1000ms;
constexpr auto WriterRetryDelay = 250ms;
constexpr auto OpenRetryDelay = 20ms;
// How long a file that looks damaged, newer or foreign is watched before it is set aside: another
// process creating or migrating it shows states in between that are none of these for long.
constexpr auto SetAsideSettle = 100ms;

// What changes while a process writes the file: its size and time, and its write-ahead log's.
struct FileStamp {
    qint64 size = -1;
    qint64 modified = -1;
    qint64 logSize = -1;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path) {
    const QFileInfo file(path);
    const QFileInfo log(path + QStringLiteral("-wal"));
    return {file.exists() ? file.size() : -1, file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1,
            log.exists() ? log.size() : -1};
}
// The tables this build's migrations make. A file with any other is another program's.
// The first schema whose attempts name the rollout they undo.
constexpr int RollbackSchema = 4;
// The first schema with the farm inventory's tables and the attempts' identities.
constexpr int InventorySchema = 5;

const QSet<QString> &ourTables() {
    static const QSet<QString> tables = [] {
        QSet<QString> names{QStringLiteral("attempt")};
        for (const QString &name : FarmInventoryStore::tables())
            names.insert(name);
        return names;
    }();
    return tables;
}

// The schema, one step a migration; a file at version N has had the first N applied. Steps are
// only ever added at the end: a released step never changes, since files out there have it.
const QList<QStringList> &migrations() {
    static const QList<QStringList> steps{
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
        FarmInventoryStore::migration(),
    };
    return steps;
}

// A file of an older schema, read only, is read with what it lacks as if empty: no rollout undone,
// and each attempt known by its address.
QString columns(int fileVersion) {
    return QStringLiteral("id, started_at, ended_at, address, host_name, model, from_version, to_version, "
                          "channel, outcome, stage, failure_kind, failure_text, rollout_id, ") +
           (fileVersion >= RollbackSchema ? QStringLiteral("undoes_rollout, ") : QStringLiteral("'', ")) +
           (fileVersion >= InventorySchema ? QStringLiteral("identity, mac") : QStringLiteral("address, ''"));
}
const QString InsertStatement =
    QStringLiteral("INSERT INTO attempt (started_at, ended_at, address, host_name, model, from_version, to_version, "
                   "channel, outcome, stage, failure_kind, failure_text, rollout_id, undoes_rollout, identity, mac) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariant timeValue(const QDateTime &time) {
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

// Texts are never NULL in the file: an absent one is empty.
QVariant textValue(const QString &text) {
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

QDateTime timeOf(const QVariant &value) {
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), QTimeZone::utc());
}

QString errorOf(const QSqlError &error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

int primaryCode(const QSqlError &error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

bool isDamage(const QSqlError &error) {
    return primaryCode(error) == SqliteCorrupt || primaryCode(error) == SqliteNotADatabase;
}

bool isBusy(const QSqlError &error) {
    return primaryCode(error) == SqliteBusy || primaryCode(error) == SqliteLocked;
}

QString uniqueConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tavro-update-history-%1").arg(++counter);
}

// Where a key of ours begins with prefix: from prefix itself up to prefix followed by the last
// character there is.
QString prefixEnd(const QString &prefix) {
    return prefix + QString::fromUcs4(U"\U0010FFFF", 1);
}

// A connection that is closed and removed with its scope, on the thread that made it.
class Connection final {
    Q_DISABLE_COPY_MOVE(Connection)

public:
    Connection() : m_name(uniqueConnectionName()) {}
    ~Connection() { close(); }

    // Returns the reason it could not be opened, or nothing.
    std::optional<QSqlError> open(const QString &path, bool readOnly, std::chrono::milliseconds busyTimeout) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        if (!m_db.isValid())
            return QSqlError(QStringLiteral("Qt's SQLite driver is not installed"), {}, QSqlError::ConnectionError);
        m_db.setDatabaseName(path);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout.count());
        if (readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        m_db.setConnectOptions(options);
        if (!m_db.open())
            return m_db.lastError();
        return std::nullopt;
    }
    void close() {
        if (m_db.isValid())
            m_db.close();
        m_db = QSqlDatabase();
        if (QSqlDatabase::contains(m_name))
            QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase &db() { return m_db; }
    const QSqlDatabase &db() const { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

enum class WriteResult { Written, Busy, Failed };

std::optional<QSqlError> insertAttempt(QSqlQuery &insert, const UpdateAttempt &attempt, qint64 &id) {
    const MinerUpdateOutcome &outcome = attempt.outcome;
    // The kind of a failure means something only beside its text.
    const QString failureKind =
        outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(outcome.failureKind);
    for (const QVariant &value :
         {timeValue(attempt.startedAt), timeValue(attempt.endedAt), textValue(attempt.address),
          textValue(attempt.hostName), textValue(attempt.model), textValue(attempt.fromVersion),
          textValue(attempt.toVersion), textValue(attempt.channel), textValue(HistoryNames::outcome(outcome.kind)),
          textValue(HistoryNames::stage(outcome.stage)), textValue(failureKind), textValue(outcome.failureText),
          textValue(attempt.rolloutId), textValue(attempt.undoesRolloutId),
          textValue(attempt.identity.isEmpty() ? MinerIdentity::of(attempt.mac, attempt.address) : attempt.identity),
          textValue(attempt.mac)})
        insert.addBindValue(value);
    const bool done = insert.exec();
    const QSqlError error = insert.lastError();
    id = done ? insert.lastInsertId().toLongLong() : 0;
    insert.finish();
    if (done)
        return std::nullopt;
    return error;
}

// Runs body in a transaction that holds the write lock from its start, so that what it reads is what
// it changes; nothing of it stays when it fails.
WriteResult inTransaction(QSqlDatabase &db, QString &reason, const std::function<std::optional<QSqlError>()> &body) {
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        reason = errorOf(control.lastError());
        return isBusy(control.lastError()) ? WriteResult::Busy : WriteResult::Failed;
    }
    std::optional<QSqlError> error = body();
    if (!error && !control.exec(QStringLiteral("COMMIT")))
        error = control.lastError();
    if (!error)
        return WriteResult::Written;
    reason = errorOf(*error);
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return isBusy(*error) ? WriteResult::Busy : WriteResult::Failed;
}

// An attempt and what it tells the inventory, inside the caller's transaction.
std::optional<QSqlError> insertWithInventory(QSqlDatabase &db, QSqlQuery &insert, const UpdateAttempt &attempt,
                                             qint64 &id) {
    UpdateAttempt known = attempt;
    if (auto error = FarmInventoryStore::resolveIdentity(db, known))
        return error;
    if (auto error = insertAttempt(insert, known, id))
        return error;
    return FarmInventoryStore::noteAttempt(db, known);
}

// An attempt and what it tells the inventory, together or not at all.
WriteResult writeAttempt(QSqlDatabase &db, QSqlQuery &insert, const UpdateAttempt &attempt, qint64 &id,
                         QString &reason) {
    return inTransaction(db, reason, [&]() { return insertWithInventory(db, insert, attempt, id); });
}

// Whether the history holds this attempt already: the same miner's attempt that started and ended at
// the same moments with the same outcome.
std::optional<QSqlError> attemptKnown(const QSqlDatabase &db, const UpdateAttempt &attempt, bool &known) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM attempt WHERE address = ? AND started_at IS ? AND ended_at IS ? "
                                      "AND outcome = ? AND rollout_id = ? LIMIT 1")))
        return query.lastError();
    query.addBindValue(textValue(attempt.address));
    query.addBindValue(timeValue(attempt.startedAt));
    query.addBindValue(timeValue(attempt.endedAt));
    query.addBindValue(textValue(HistoryNames::outcome(attempt.outcome.kind)));
    query.addBindValue(textValue(attempt.rolloutId));
    if (!query.exec())
        return query.lastError();
    known = query.next();
    return std::nullopt;
}

UpdateHistory::Row rowOf(const QSqlQuery &query) {
    UpdateHistory::Row row;
    row.id = query.value(0).toLongLong();
    UpdateAttempt &attempt = row.attempt;
    attempt.startedAt = timeOf(query.value(1));
    attempt.endedAt = timeOf(query.value(2));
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
    attempt.outcome.failureKind =
        HistoryNames::failureKindOf(query.value(11).toString()).value_or(Failure::Kind::Other);
    attempt.outcome.failureText = query.value(12).toString();
    attempt.outcome.version = attempt.toVersion;
    attempt.rolloutId = query.value(13).toString();
    attempt.undoesRolloutId = query.value(14).toString();
    attempt.identity = query.value(15).toString();
    attempt.mac = query.value(16).toString();
    return row;
}

// The WHERE clause of a filter (empty when it has no condition) and its values in order.
struct Conditions {
    QString text;
    QVariantList values;
};

// withInventory: the file has the inventory's tables (a read-only file of an older schema has not).
Conditions conditionsOf(const UpdateHistory::Filter &filter, bool withPosition, bool withInventory) {
    QStringList parts;
    QVariantList values;
    if (!filter.address.isEmpty() && withInventory) {
        // The attempts at the address, and those of the miner now there made where it stood before.
        parts << QStringLiteral("(address = ? OR identity IN (SELECT identity FROM miner WHERE address = ?))");
        values << filter.address << filter.address;
    } else if (!filter.address.isEmpty()) {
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
            parts << QStringLiteral("(ended_at < ? OR (ended_at = ? AND id < ?) OR ended_at IS NULL)");
            values << *filter.after->endedMs << *filter.after->endedMs << filter.after->id;
        } else {
            parts << QStringLiteral("(ended_at IS NULL AND id < ?)");
            values << filter.after->id;
        }
    }
    return {parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND ")), values};
}

} // namespace

// One thing for the writing thread: an attempt, or a change of the inventory with what to tell once
// it is written or given up.
struct UpdateHistory::Job {
    std::optional<UpdateAttempt> attempt;
    std::function<std::optional<QSqlError>(QSqlDatabase &)> work;
    InventoryDone done;
    // The work only reads: no transaction of its own, nothing pending, and only a success is told.
    bool readOnly = false;
    // The scan a scan's work writes: not written by the end, it goes into the journal.
    std::shared_ptr<const InventoryScan> scan;
    // Adds the records of the journal, once.
    bool merge = false;
};

// The thread that writes submitted attempts, with a connection of its own made on it.
class UpdateHistory::Writer final {
    Q_DISABLE_COPY_MOVE(Writer)

public:
    // A history that cannot be written still reads on this thread, through a read-only connection.
    Writer(UpdateHistory &owner, QString path, bool writable)
        : m_owner(owner), m_path(std::move(path)), m_writable(writable) {
        m_context.moveToThread(&m_thread);
        m_thread.setObjectName(QStringLiteral("update history writer"));
        m_thread.start();
    }

    ~Writer() { stop(); }

    // Ends the thread; the attempts and changes it had not written, in order.
    std::vector<Job> stop() {
        if (!m_thread.isFinished()) {
            m_stopping = true;
            QMetaObject::invokeMethod(
                &m_context,
                [this] {
                    mergeBeforeStop();
                    m_insert.reset();
                    m_connection.reset();
                    m_thread.quit();
                },
                Qt::QueuedConnection);
            m_thread.wait();
        }
        std::vector<Job> left;
        const std::lock_guard lock(m_mutex);
        for (Job &job : m_queue) {
            if (!job.readOnly && !job.merge)
                left.push_back(std::move(job));
        }
        m_queue.clear();
        return left;
    }

    // Takes the job; false, with the job left as it was, when the queue is full.
    bool enqueue(Job &job) {
        const std::lock_guard lock(m_mutex);
        if (m_queue.size() >= size_t(QueueCapacity))
            return false;
        m_queue.push_back(std::move(job));
        if (!m_scheduled) {
            m_scheduled = true;
            QMetaObject::invokeMethod(
                &m_context, [this] { drain(); }, Qt::QueuedConnection);
        }
        return true;
    }

private:
    // On the writing thread.
    void drain() {
        while (!m_stopping) {
            Job job;
            {
                const std::lock_guard lock(m_mutex);
                if (m_queue.empty()) {
                    m_scheduled = false;
                    return;
                }
                job = m_queue.front();
            }
            qint64 id = 0;
            QString reason;
            WriteResult result = prepare(reason);
            int merged = 0;
            if (result == WriteResult::Written) {
                if (job.attempt)
                    result = writeAttempt(m_connection->db(), *m_insert, *job.attempt, id, reason);
                else if (job.merge)
                    result = mergeJournal(merged, reason);
                else if (job.readOnly)
                    result = readWith(job.work, reason);
                else
                    result = inTransaction(m_connection->db(), reason, [&] { return job.work(m_connection->db()); });
            }
            if (result == WriteResult::Busy) {
                // Another process holds the file: the attempt stays first in line until it lets go.
                QTimer::singleShot(WriterRetryDelay, &m_context, [this] { drain(); });
                return;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_queue.pop_front();
            }
            UpdateHistory *owner = &m_owner;
            if (job.merge) {
                QMetaObject::invokeMethod(
                    owner,
                    [owner, added = result == WriteResult::Written, merged, reason] {
                        owner->journalAdded(added, merged, reason);
                    },
                    Qt::QueuedConnection);
            } else if (job.readOnly) {
                if (result == WriteResult::Written)
                    QMetaObject::invokeMethod(
                        owner, [owner, done = std::move(job.done)] { done(*owner, QString()); }, Qt::QueuedConnection);
            } else if (!job.attempt) {
                const QString failure = result == WriteResult::Written ? QString() : reason;
                QMetaObject::invokeMethod(
                    owner, [owner, done = std::move(job.done), failure] { owner->inventoryWritten(done, failure); },
                    Qt::QueuedConnection);
            } else if (result == WriteResult::Written) {
                QMetaObject::invokeMethod(
                    owner, [owner, id] { owner->attemptWritten(id); }, Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(
                    owner,
                    [owner, address = job.attempt->address, reason] { owner->attemptLost(address, reason, true); },
                    Qt::QueuedConnection);
            }
        }
    }

    // Adds what the journal holds, each record once, and removes it: under the journal's lock, so that
    // nothing is appended meanwhile, and in one transaction, so that a record is either added and the
    // journal goes, or nothing is added. A program ended between the two finds its records there the
    // next time and skips them.
    WriteResult mergeJournal(int &merged, QString &reason) {
        const HistoryJournal journal(m_path);
        if (!journal.exists())
            return WriteResult::Written;
        const std::unique_ptr<FileLock> lock = journal.tryLock();
        if (!lock) {
            reason = QStringLiteral("its journal %1 is being written").arg(journal.path());
            return WriteResult::Busy;
        }
        const HistoryJournal::Contents contents = journal.read();
        QSqlDatabase &db = m_connection->db();
        const WriteResult result = inTransaction(db, reason, [&]() -> std::optional<QSqlError> {
            merged = 0;
            for (const HistoryJournal::Record &record : contents.records) {
                bool known = false;
                if (record.attempt) {
                    if (auto error = attemptKnown(db, *record.attempt, known))
                        return error;
                    if (known)
                        continue;
                    qint64 id = 0;
                    if (auto error = insertWithInventory(db, *m_insert, *record.attempt, id))
                        return error;
                } else if (record.scan) {
                    // A scan that ended before the last one told the inventory nothing it does not know.
                    QDateTime last;
                    if (auto error = FarmInventoryStore::lastScan(db, last))
                        return error;
                    if (last.isValid() && record.scan->endedAt <= last)
                        continue;
                    InventoryChanges changes;
                    if (auto error = FarmInventoryStore::applyScan(db, *record.scan, changes))
                        return error;
                }
                ++merged;
            }
            return std::nullopt;
        });
        if (result != WriteResult::Written)
            return result;
        // Lines this build cannot read stay whole beside the history, for a build that can.
        if (contents.unreadable > 0) {
            const QString aside = journal.path() + QStringLiteral(".unread-") +
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
            if (!QFile::rename(journal.path(), aside))
                journal.remove();
            reason = QStringLiteral("%1 lines of its journal could not be read; they were kept as %2")
                         .arg(contents.unreadable)
                         .arg(QDir::toNativeSeparators(aside));
        } else {
            journal.remove();
        }
        return WriteResult::Written;
    }

    // A short-lived program (a label, a forget) still adds the journal it found: once, without waiting
    // for a file another process holds.
    void mergeBeforeStop() {
        {
            const std::lock_guard lock(m_mutex);
            if (m_queue.empty() || !m_queue.front().merge)
                return;
            m_queue.pop_front();
        }
        QString reason;
        int merged = 0;
        if (prepare(reason) == WriteResult::Written)
            mergeJournal(merged, reason);
    }

    WriteResult readWith(const std::function<std::optional<QSqlError>(QSqlDatabase &)> &work, QString &reason) {
        const std::optional<QSqlError> error = work(m_connection->db());
        if (!error)
            return WriteResult::Written;
        reason = errorOf(*error);
        return isBusy(*error) ? WriteResult::Busy : WriteResult::Failed;
    }

    // Written when the connection is ready to insert (or, for a history that cannot be written, to read).
    WriteResult prepare(QString &reason) {
        if (m_insert || (!m_writable && m_connection))
            return WriteResult::Written;
        // What stands at the path is looked at again: it may have been swapped since the history opened.
        if (const std::optional<QString> other = RegularFile::whatElse(m_path)) {
            reason = QStringLiteral("it is %1").arg(*other);
            return WriteResult::Failed;
        }
        m_connection = std::make_unique<Connection>();
        if (const std::optional<QSqlError> error = m_connection->open(m_path, !m_writable, WriterBusyTimeout)) {
            reason = errorOf(*error);
            m_connection.reset();
            return isBusy(*error) ? WriteResult::Busy : WriteResult::Failed;
        }
        if (!m_writable)
            return WriteResult::Written;
        QSqlQuery pragma(m_connection->db());
        // Every commit reaches the disk before the attempt is reported as recorded.
        if (!pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
            reason = errorOf(pragma.lastError());
            m_connection.reset();
            return isBusy(pragma.lastError()) ? WriteResult::Busy : WriteResult::Failed;
        }
        auto insert = std::make_unique<QSqlQuery>(m_connection->db());
        if (!insert->prepare(InsertStatement)) {
            reason = errorOf(insert->lastError());
            const bool busy = isBusy(insert->lastError());
            insert.reset();
            m_connection.reset();
            return busy ? WriteResult::Busy : WriteResult::Failed;
        }
        m_insert = std::move(insert);
        return WriteResult::Written;
    }

    UpdateHistory &m_owner;
    const QString m_path;
    const bool m_writable;
    QThread m_thread;
    QObject m_context;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::deque<Job> m_queue;
    bool m_scheduled = false;
    // Used on the writing thread only.
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSqlQuery> m_insert;
};

class UpdateHistory::Private final {
    Q_DISABLE_COPY_MOVE(Private)

public:
    enum class Verdict { Ours, Absent, Damaged, Newer, Foreign, Failed };

    Private(QString path, EventLog &log, Access access) : path(std::move(path)), log(log), access(access) {}

    void open();
    Verdict inspect(QString &reason) const;
    bool connect(bool exists, QString &reason);
    // Opens the file read-only, as far as this build understands it.
    bool connectForReading(QString &reason);
    void noteNewer(const QString &reason);
    bool migrate(QString &reason);
    bool setAside(const QString &kind);
    void note(const QString &message);
    Failure storageFailure(const QString &what, const QString &reason) const;
    QString shownPath() const { return QDir::toNativeSeparators(path); }

    QString path;
    EventLog &log;
    Access access;
    Connection reader;
    std::unique_ptr<QSqlQuery> insert;
    bool isOpen = false;
    // Opened for reading where no history is yet: it reads as empty.
    bool empty = false;
    bool ownedByNewer = false;
    // A newer build migrated the file while this one opened it for writing.
    bool newerMeanwhile = false;
    // The schema version of the file as opened (after its migration, when it could be written).
    int fileVersion = 0;
    bool writable = false;
    QString openFailure;
    QString notWritable;
    QStringList notices;
    QString setAsidePath;
    // The last failure to open was another process holding the file for a moment.
    mutable bool transient = false;
    int pending = 0;
    int inventoryPending = 0;
    int unrecorded = 0;
    QString problem;
    // Attempts and scans beyond the queue's capacity: they go into the journal at the end.
    std::vector<HistoryJournal::Record> overflow;
    std::unique_ptr<Writer> writer;

    // The writer for what is open; a history that records adds the journal's records first.
    void startWriter(UpdateHistory &owner);
};

int UpdateHistory::schemaVersion() {
    return static_cast<int>(migrations().size());
}

QString UpdateHistory::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavro/") + FileName;
}

UpdateHistory::UpdateHistory(QString path, EventLog *log, Access access, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(path), log ? *log : EventLog::instance(), access)) {
    d->open();
    d->startWriter(*this);
}

void UpdateHistory::Private::startWriter(UpdateHistory &owner) {
    if (!isOpen || empty)
        return;
    writer = std::make_unique<Writer>(owner, path, writable);
    if (writable && HistoryJournal(path).exists()) {
        Job job;
        job.merge = true;
        writer->enqueue(job);
    }
}

QStringList UpdateHistory::startWriting() {
    // A newer version's file stays as it is, and opening said so once.
    if (d->access == Access::Write || d->ownedByNewer)
        return {};
    // Opened afresh, as if for writing at first; nothing was submitted while reading, and what opening
    // said before stays said.
    auto written = std::make_unique<Private>(d->path, d->log, Access::Write);
    written->notices = d->notices;
    d = std::move(written);
    const qsizetype before = d->notices.size();
    d->open();
    d->startWriter(*this);
    return d->notices.mid(before);
}

bool UpdateHistory::isOwnedByNewer() const {
    return d->ownedByNewer;
}

UpdateHistory::~UpdateHistory() {
    keepUnwritten(HistoryJournal::LockPatience);
}

UpdateHistory::Kept UpdateHistory::closeNow() {
    // A program told to end at once waits for nobody long.
    return keepUnwritten(std::chrono::seconds(1));
}

UpdateHistory::Kept UpdateHistory::keepUnwritten(std::chrono::milliseconds lockPatience) {
    Kept kept;
    // The writer first: its thread may still report to this object.
    std::vector<Job> left = d->writer ? d->writer->stop() : std::vector<Job>();
    d->writer.reset();
    d->insert.reset();
    std::vector<HistoryJournal::Record> records;
    for (Job &job : left) {
        if (job.attempt)
            records.push_back({std::move(job.attempt), std::nullopt});
        else if (job.scan)
            records.push_back({std::nullopt, *job.scan});
        else
            ++kept.lost;
    }
    std::move(d->overflow.begin(), d->overflow.end(), std::back_inserter(records));
    d->overflow.clear();
    if (kept.lost > 0)
        kept.reason = QStringLiteral("the program ended while they waited for the file to be free");
    // Nothing more is recorded through this object.
    d->writable = false;
    d->notWritable = QStringLiteral("it was closed");
    d->pending = 0;
    d->inventoryPending = 0;
    if (!records.empty()) {
        const HistoryJournal journal(d->path);
        if (const std::optional<QString> failed = journal.append(records, lockPatience)) {
            kept.lost += int(records.size());
            kept.reason = *failed;
        } else {
            kept.journaled = int(records.size());
            d->log.info(QStringLiteral("The update history %1 stayed locked: %2 records wait in %3 and are added to it "
                                       "the next time Tavro records into it.")
                            .arg(d->shownPath())
                            .arg(kept.journaled)
                            .arg(QDir::toNativeSeparators(journal.path())));
        }
    }
    if (kept.lost > 0)
        d->log.error(QStringLiteral("The update history %1 did not record %2 update records: %3.")
                         .arg(d->shownPath())
                         .arg(kept.lost)
                         .arg(kept.reason));
    return kept;
}

QCoro::Task<UpdateHistory::Kept> UpdateHistory::close(std::chrono::milliseconds bound) {
    const QPointer<UpdateHistory> self(this);
    co_await flush(bound);
    if (!self)
        co_return Kept{};
    co_return keepUnwritten(HistoryJournal::LockPatience);
}

int UpdateHistory::waiting() const {
    return HistoryJournal(d->path).count();
}

std::optional<QString> UpdateHistory::keepForLater(const InventoryScan &scan) const {
    return HistoryJournal(d->path).append({{std::nullopt, scan}});
}

QString UpdateHistory::waitingNotice() const {
    const int count = waiting();
    if (count == 0)
        return {};
    return QStringLiteral("%1 update records wait in %2 to be added to the history; the next Tavro program that "
                          "records into it adds them")
        .arg(count)
        .arg(QDir::toNativeSeparators(journalPath()));
}

QString UpdateHistory::journalPath() const {
    return HistoryJournal(d->path).path();
}

void UpdateHistory::journalAdded(bool added, int merged, const QString &reason) {
    const QString journal = QDir::toNativeSeparators(journalPath());
    if (!added) {
        d->log.error(QStringLiteral("The records waiting in %1 could not be added to the update history %2: %3.")
                         .arg(journal, d->shownPath(), reason));
        return;
    }
    if (merged > 0)
        d->log.info(QStringLiteral("%1 records that waited in %2 were added to the update history %3.")
                        .arg(merged)
                        .arg(journal, d->shownPath()));
    if (!reason.isEmpty())
        d->log.error(QStringLiteral("The update history %1: %2.").arg(d->shownPath(), reason));
    emit journalMerged(merged);
}

const QString &UpdateHistory::path() const {
    return d->path;
}

bool UpdateHistory::isOpen() const {
    return d->isOpen;
}

bool UpdateHistory::isWritable() const {
    return d->isOpen && d->writable;
}

const QString &UpdateHistory::openFailure() const {
    return d->openFailure;
}

const QStringList &UpdateHistory::notices() const {
    return d->notices;
}

const QString &UpdateHistory::setAsidePath() const {
    return d->setAsidePath;
}

void UpdateHistory::Private::open() {
    const QString folder = QFileInfo(path).absolutePath();
    const bool reading = access == Access::Read;
    if (reading && !QFileInfo::exists(folder)) {
        // Nothing recorded yet, and a reader makes no folder for it.
        isOpen = true;
        empty = true;
        return;
    }
    if (!reading && !QDir().mkpath(folder)) {
        openFailure = QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
    } else if (reading && !QFileInfo(folder).isDir()) {
        openFailure = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
    } else if (const std::optional<QString> other = RegularFile::whatElse(path)) {
        // Never ours: a link would have us write into whatever it points at, a FIFO would hang us.
        openFailure = QStringLiteral("it is %1; refusing to use it").arg(*other);
    } else {
        QElapsedTimer waited;
        waited.start();
        std::optional<FileStamp> badSeen;
        // A file set aside leaves room for a new one; a second bad verdict means the trouble is not the file.
        for (int attempt = 0; attempt < 2 && openFailure.isEmpty() && !isOpen; ++attempt) {
            QString reason;
            transient = false;
            Verdict verdict = inspect(reason);
            if (reading && verdict == Verdict::Absent) {
                isOpen = true;
                empty = true;
                break;
            }
            if (reading && verdict == Verdict::Ours) {
                if (connectForReading(reason)) {
                    isOpen = true;
                    break;
                }
            } else if (verdict == Verdict::Ours || verdict == Verdict::Absent) {
                newerMeanwhile = false;
                if (connect(verdict == Verdict::Ours, reason)) {
                    isOpen = true;
                    QSqlQuery version(reader.db());
                    if (version.exec(QStringLiteral("PRAGMA user_version")) && version.next())
                        fileVersion = version.value(0).toInt();
                    break;
                }
                if (newerMeanwhile) {
                    insert.reset();
                    reader.close();
                    verdict = Verdict::Newer;
                }
            }
            // A newer version's file is never moved nor written: what this one understands is read.
            if (verdict == Verdict::Newer) {
                insert.reset();
                reader.close();
                if (connectForReading(reason)) {
                    isOpen = true;
                    ownedByNewer = true;
                    writable = false;
                    notWritable = QStringLiteral("a newer version of Tavro owns it");
                    noteNewer(reason);
                    break;
                }
            }
            // Another process creating or migrating the file holds it for a moment, in ways SQLite's
            // own busy wait does not always cover: look again, within the same busy time-out.
            if (transient && waited.elapsed() < BusyTimeout.count()) {
                insert.reset();
                reader.close();
                writable = false;
                notWritable.clear();
                QThread::msleep(OpenRetryDelay.count());
                --attempt;
                continue;
            }
            if (verdict == Verdict::Ours || verdict == Verdict::Absent || verdict == Verdict::Failed ||
                verdict == Verdict::Newer || attempt == 1) {
                openFailure = reason;
                break;
            }
            // Only a program that records sets a file aside: a reader leaves it as it is.
            if (reading) {
                openFailure = reason + QStringLiteral("; it is left as it is");
                break;
            }
            // Set aside only what looked so twice, a moment apart, with the file unchanged in between:
            // another process may be creating or migrating it right now, and its history would be lost.
            if (const FileStamp stamp = stampOf(path);
                (!badSeen || *badSeen != stamp) && waited.elapsed() < BusyTimeout.count()) {
                badSeen = stamp;
                insert.reset();
                reader.close();
                writable = false;
                notWritable.clear();
                QThread::msleep(SetAsideSettle.count());
                --attempt;
                continue;
            }
            const QString kind = verdict == Verdict::Damaged ? QStringLiteral("damaged") : QStringLiteral("foreign");
            if (!setAside(kind)) {
                openFailure = QStringLiteral("%1, and it could not be set aside").arg(reason);
                break;
            }
            const QString aside = QDir::toNativeSeparators(setAsidePath);
            const QString why = verdict == Verdict::Damaged
                                    ? QStringLiteral("The update history %1 is damaged (%2).")
                                    : QStringLiteral("The update history %1 is another program's database (%2).");
            note(why.arg(shownPath(), reason) +
                 QStringLiteral(" It was set aside unchanged as %1 and a new history was started.").arg(aside));
        }
    }
    if (!isOpen) {
        reader.close();
        note(QStringLiteral("The update history %1 cannot be opened: %2. Updates are not recorded in it.")
                 .arg(shownPath(), openFailure));
    }
}

bool UpdateHistory::Private::connectForReading(QString &reason) {
    if (const std::optional<QSqlError> failed = reader.open(path, true, BusyTimeout)) {
        reason = errorOf(*failed);
        transient = isBusy(*failed);
        return false;
    }
    QSqlQuery version(reader.db());
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        reason = errorOf(version.lastError());
        transient = isBusy(version.lastError());
        reader.close();
        return false;
    }
    // A newer schema only ever adds: its tables and columns of this version's schema are read.
    fileVersion = std::min(version.value(0).toInt(), schemaVersion());
    writable = false;
    if (notWritable.isEmpty())
        notWritable = QStringLiteral("it was opened for reading");
    return true;
}

void UpdateHistory::Private::noteNewer(const QString &reason) {
    note(QStringLiteral("The update history %1 belongs to a newer version of Tavro (%2). It is read as far as this "
                        "version understands it, and nothing is recorded into it.")
             .arg(shownPath(), reason));
}

// Reads what the file is through a read-only connection: nothing in it, its journal mode included,
// changes before it is known to be ours.
UpdateHistory::Private::Verdict UpdateHistory::Private::inspect(QString &reason) const {
    QFile file(path);
    if (!file.exists())
        return Verdict::Absent;
    QString error;
    if (!RegularFile::open(file, QIODevice::ReadOnly, error)) {
        reason = error;
        return Verdict::Failed;
    }
    // SQLite itself would take an empty file for an empty database, and some others too, and write over them.
    if (file.size() == 0)
        return Verdict::Absent;
    if (file.read(SqliteHeader.size()) != SqliteHeader) {
        reason = QStringLiteral("it is not an SQLite database");
        return Verdict::Damaged;
    }
    file.close();

    Connection look;
    if (const std::optional<QSqlError> failed = look.open(path, true, BusyTimeout)) {
        reason = errorOf(*failed);
        transient = isBusy(*failed);
        return isDamage(*failed) ? Verdict::Damaged : Verdict::Failed;
    }
    QSqlQuery query(look.db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        reason = errorOf(query.lastError());
        transient = isBusy(query.lastError());
        return isDamage(query.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }
    if (!query.next() || query.value(0).toString() != QLatin1String("ok")) {
        reason = query.isValid() ? query.value(0).toString() : QStringLiteral("its check gave no answer");
        return Verdict::Damaged;
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        reason = errorOf(query.lastError());
        transient = isBusy(query.lastError());
        return isDamage(query.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version > schemaVersion()) {
        reason = QStringLiteral("schema %1; this version knows up to %2").arg(version).arg(schemaVersion());
        return Verdict::Newer;
    }
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' "
                                   "ESCAPE '!' ORDER BY name"))) {
        reason = errorOf(query.lastError());
        transient = isBusy(query.lastError());
        return isDamage(query.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }
    QStringList tables;
    QStringList others;
    while (query.next()) {
        const QString name = query.value(0).toString();
        tables << name;
        if (!ourTables().contains(name))
            others << name;
    }
    if (!others.isEmpty()) {
        reason = QStringLiteral("it holds the tables %1").arg(others.join(QStringLiteral(", ")));
        return Verdict::Foreign;
    }
    // Our first step makes the table and sets the version in one transaction: one without the other
    // was not written by us.
    if ((version == 0) != tables.isEmpty()) {
        reason = version == 0 ? QStringLiteral("its tables have no schema version")
                              : QStringLiteral("schema %1 without its tables").arg(version);
        return Verdict::Foreign;
    }
    return Verdict::Ours;
}

bool UpdateHistory::Private::connect(bool exists, QString &reason) {
    // Read-only as its owner marked it, even for a user the system would let write (an administrator):
    // someone made it so on purpose. SQLite keeps its write-ahead log beside the file, so a read-only
    // folder makes the file read-only too.
    const auto readOnly = [](const QFileInfo &info) {
        return !info.isWritable() || !info.permissions().testFlag(QFileDevice::WriteOwner);
    };
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (readOnly(folder))
        notWritable = QStringLiteral("its folder %1 is read-only").arg(QDir::toNativeSeparators(folder.filePath()));
    else if (exists && readOnly(QFileInfo(path)))
        notWritable = QStringLiteral("the file is read-only");
    writable = notWritable.isEmpty();
    if (!writable && !exists) {
        reason = notWritable;
        return false;
    }

    if (const std::optional<QSqlError> failed = reader.open(path, !writable, BusyTimeout)) {
        reason = errorOf(*failed);
        transient = isBusy(*failed);
        return false;
    }
    if (!writable)
        return true;

    QSqlQuery pragma(reader.db());
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !pragma.next()) {
        reason = errorOf(pragma.lastError());
        transient = isBusy(pragma.lastError());
        return false;
    }
    if (pragma.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        reason = QStringLiteral("its journal cannot be switched to write-ahead logging");
        return false;
    }
    // Every commit reaches the disk before the next attempt is reported as recorded.
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        reason = errorOf(pragma.lastError());
        transient = isBusy(pragma.lastError());
        return false;
    }
    pragma.finish();
    if (!migrate(reason))
        return false;
    insert = std::make_unique<QSqlQuery>(reader.db());
    if (!insert->prepare(InsertStatement)) {
        reason = errorOf(insert->lastError());
        transient = isBusy(insert->lastError());
        insert.reset();
        return false;
    }
    return true;
}

bool UpdateHistory::Private::migrate(QString &reason) {
    const auto userVersion = [this](QString &error) -> std::optional<int> {
        QSqlQuery query(reader.db());
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            error = errorOf(query.lastError());
            return std::nullopt;
        }
        return query.value(0).toInt();
    };
    const std::optional<int> before = userVersion(reason);
    if (!before)
        return false;
    if (*before == schemaVersion())
        return true;

    // The write lock first, then the version again: another process may have migrated meanwhile.
    QSqlQuery step(reader.db());
    if (!step.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        reason = errorOf(step.lastError());
        transient = isBusy(step.lastError());
        return false;
    }
    const auto rollBack = [this, &step] {
        step.finish();
        QSqlQuery(reader.db()).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    const std::optional<int> current = userVersion(reason);
    if (!current)
        return rollBack();
    if (*current > schemaVersion()) {
        reason = QStringLiteral("schema %1; this version knows up to %2").arg(*current).arg(schemaVersion());
        newerMeanwhile = true;
        return rollBack();
    }
    for (int version = *current; version < schemaVersion(); ++version) {
        for (const QString &statement : migrations().at(version)) {
            if (!step.exec(statement)) {
                reason = QStringLiteral("migration %1 failed: %2").arg(version + 1).arg(errorOf(step.lastError()));
                return rollBack();
            }
        }
    }
    // A pragma takes no bound value; the number is this build's own constant.
    if (!step.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion())) ||
        !step.exec(QStringLiteral("COMMIT"))) {
        reason = errorOf(step.lastError());
        transient = isBusy(step.lastError());
        return rollBack();
    }
    return true;
}

bool UpdateHistory::Private::setAside(const QString &kind) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = QStringLiteral("%1.%2-%3").arg(path, kind, stamp);
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal")); ++n)
        aside = QStringLiteral("%1.%2-%3-%4").arg(path, kind, stamp).arg(n);
    if (!QFile::rename(path, aside))
        return false;
    // The log and the shared index go with their database: a newer build can still read the whole.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    }
    setAsidePath = aside;
    return true;
}

void UpdateHistory::Private::note(const QString &message) {
    notices << message;
    log.error(message);
}

Failure UpdateHistory::Private::storageFailure(const QString &what, const QString &reason) const {
    return Failure::plain(QStringLiteral("The update history %1 %2: %3").arg(shownPath(), what, reason),
                          Failure::Kind::Storage);
}

void UpdateHistory::record(const UpdateAttempt &attempt) {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    if (!d->writable)
        throw d->storageFailure(QStringLiteral("cannot be written"), d->notWritable);
    qint64 id = 0;
    QString reason;
    if (writeAttempt(d->reader.db(), *d->insert, attempt, id, reason) != WriteResult::Written)
        throw d->storageFailure(QStringLiteral("could not record the update of %1").arg(attempt.address), reason);
    emit recorded(id);
}

void UpdateHistory::read(const Filter &filter, const std::function<bool(const Row &)> &take) const {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    if (d->empty)
        return;
    Conditions conditions = conditionsOf(filter, true, d->fileVersion >= InventorySchema);
    QString text = QStringLiteral("SELECT ") + columns(d->fileVersion) + QStringLiteral(" FROM attempt") +
                   conditions.text + QStringLiteral(" ORDER BY ended_at DESC, id DESC");
    if (filter.limit > 0) {
        text += QStringLiteral(" LIMIT ?");
        conditions.values << filter.limit;
    }
    QSqlQuery query(d->reader.db());
    // Row by row from SQLite, never the whole answer in memory.
    query.setForwardOnly(true);
    if (!query.prepare(text))
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    for (const QVariant &value : std::as_const(conditions.values))
        query.addBindValue(value);
    if (!query.exec())
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    while (query.next()) {
        if (!take(rowOf(query)))
            return;
    }
    if (query.lastError().isValid())
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
}

QList<UpdateHistory::Row> UpdateHistory::query(const Filter &filter) const {
    QList<Row> rows;
    read(filter, [&rows](const Row &row) {
        rows << row;
        return true;
    });
    return rows;
}

qint64 UpdateHistory::count(const Filter &filter) const {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    if (d->empty)
        return 0;
    const Conditions conditions = conditionsOf(filter, false, d->fileVersion >= InventorySchema);
    QSqlQuery query(d->reader.db());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM attempt") + conditions.text))
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    for (const QVariant &value : conditions.values)
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    return query.value(0).toLongLong();
}

int UpdateHistory::pending() const {
    return d->pending;
}

int UpdateHistory::unrecorded() const {
    return d->unrecorded;
}

const QString &UpdateHistory::recordingProblem() const {
    return d->problem;
}

QString UpdateHistory::recordingNotice() const {
    if (d->unrecorded == 0)
        return {};
    return (d->unrecorded == 1 ? QStringLiteral("1 attempt could not be recorded: %2")
                               : QStringLiteral("%1 attempts could not be recorded: %2"))
        .arg(d->unrecorded)
        .arg(d->problem);
}

void UpdateHistory::submit(UpdateAttempt attempt) {
    if (!d->isOpen) {
        attemptLost(attempt.address, d->openFailure, false);
        return;
    }
    if (!d->writable) {
        attemptLost(attempt.address, d->notWritable, false);
        return;
    }
    Job job;
    job.attempt = std::move(attempt);
    if (!d->writer->enqueue(job)) {
        // Kept for the journal: the queue is full only while the file stays locked for long.
        d->overflow.push_back({std::move(job.attempt), std::nullopt});
        return;
    }
    ++d->pending;
}

QCoro::Task<bool> UpdateHistory::flush(std::chrono::milliseconds bound) {
    if (d->pending == 0 && d->inventoryPending == 0)
        co_return true;
    const QPointer<UpdateHistory> self(this);
    co_await qCoro(this, &UpdateHistory::drained, bound);
    co_return self && d->pending == 0 && d->inventoryPending == 0;
}

void UpdateHistory::attemptWritten(qint64 id) {
    --d->pending;
    emit recorded(id);
    if (d->pending == 0 && d->inventoryPending == 0)
        emit drained();
}

void UpdateHistory::attemptLost(const QString &address, const QString &reason, bool wasPending) {
    if (wasPending)
        --d->pending;
    if (++d->unrecorded == 1) {
        d->problem = reason;
        // A history that did not open said so then, once.
        if (d->isOpen) {
            const QString message = QStringLiteral("The update history %1 could not record the update of %2: %3. "
                                                   "Updates go on without being recorded.")
                                        .arg(d->shownPath(), address, reason);
            d->log.error(message);
            emit recordingFailed(message);
        }
    }
    emit unrecordedChanged(d->unrecorded);
    if (wasPending && d->pending == 0 && d->inventoryPending == 0)
        emit drained();
}

void UpdateHistory::inventoryWritten(const InventoryDone &done, const QString &failure) {
    --d->inventoryPending;
    if (!failure.isEmpty()) {
        const QString message =
            QStringLiteral("The farm inventory in %1 could not be updated: %2").arg(d->shownPath(), failure);
        d->log.error(message);
        emit inventoryFailed(message);
    }
    if (done)
        done(*this, failure);
    if (d->pending == 0 && d->inventoryPending == 0)
        emit drained();
}

bool UpdateHistory::submitInventory(std::function<std::optional<QSqlError>(QSqlDatabase &)> work, InventoryDone done,
                                    std::shared_ptr<const InventoryScan> scan) {
    const auto refuse = [this](const QString &reason) {
        const QString message =
            QStringLiteral("The farm inventory in %1 could not be updated: %2").arg(d->shownPath(), reason);
        d->log.error(message);
        emit inventoryFailed(message);
        return false;
    };
    if (!d->isOpen)
        return refuse(d->openFailure);
    if (!d->writable)
        return refuse(d->notWritable);
    Job job;
    job.work = std::move(work);
    job.done = std::move(done);
    job.scan = std::move(scan);
    if (!d->writer->enqueue(job)) {
        if (job.scan) {
            d->overflow.push_back({std::nullopt, *job.scan});
            return true;
        }
        return refuse(QStringLiteral("more than %1 changes were waiting to be written").arg(QueueCapacity));
    }
    ++d->inventoryPending;
    return true;
}

void UpdateHistory::submitScan(InventoryScan scan) {
    auto changes = std::make_shared<InventoryChanges>();
    // One copy of the scan, for the writing thread and, if need be, the journal.
    const auto kept = std::make_shared<const InventoryScan>(std::move(scan));
    submitInventory([kept, changes](QSqlDatabase &db) { return FarmInventoryStore::applyScan(db, *kept, *changes); },
                    [changes](UpdateHistory &history, const QString &failure) {
                        if (failure.isEmpty())
                            emit history.scanRecorded(*changes);
                    },
                    kept);
}

void UpdateHistory::submitForget(QStringList identities) {
    submitInventory(
        [identities = std::move(identities)](QSqlDatabase &db) {
            int forgotten = 0;
            return FarmInventoryStore::forget(db, identities, forgotten);
        },
        [](UpdateHistory &history, const QString &failure) {
            if (failure.isEmpty())
                emit history.inventoryChanged();
        });
}

void UpdateHistory::submitLabels(QStringList identities, LabelChange change) {
    submitInventory(
        [identities = std::move(identities), change = std::move(change)](QSqlDatabase &db) {
            int changed = 0;
            return FarmInventoryStore::setLabels(db, identities, change, changed);
        },
        [](UpdateHistory &history, const QString &failure) {
            if (failure.isEmpty())
                emit history.inventoryChanged();
        });
}

void UpdateHistory::submitLabelsRead() {
    // An older file read as it is has no inventory yet.
    if (!d->isOpen || !d->writer || d->fileVersion < InventorySchema)
        return;
    auto labels = std::make_shared<QHash<QString, MinerLabels>>();
    Job job;
    job.readOnly = true;
    job.work = [labels](QSqlDatabase &db) {
        labels->clear();
        return FarmInventoryStore::readLabels(
            db, [&labels](const QString &identity, const QString &address, const MinerLabels &minerLabels) {
                labels->insert(identity, minerLabels);
                labels->insert(address, minerLabels);
            });
    };
    job.done = [labels](UpdateHistory &history, const QString &) { emit history.labelsRead(*labels); };
    // With the queue full the labels shown stay as they were, as they do when a read fails.
    d->writer->enqueue(job);
}

void UpdateHistory::changeNow(const QString &what,
                              const std::function<std::optional<QSqlError>(QSqlDatabase &)> &work) {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    if (!d->writable)
        throw d->storageFailure(QStringLiteral("cannot be written"), d->notWritable);
    QString reason;
    if (inTransaction(d->reader.db(), reason, [&] { return work(d->reader.db()); }) != WriteResult::Written)
        throw d->storageFailure(what, reason);
}

InventoryChanges UpdateHistory::recordScan(const InventoryScan &scan) {
    InventoryChanges changes;
    changeNow(QStringLiteral("could not record the scan"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::applyScan(db, scan, changes); });
    return changes;
}

int UpdateHistory::forget(const QStringList &identities) {
    int forgotten = 0;
    changeNow(QStringLiteral("could not forget miners"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::forget(db, identities, forgotten); });
    return forgotten;
}

int UpdateHistory::setLabels(const QStringList &identities, const LabelChange &change) {
    int changed = 0;
    changeNow(QStringLiteral("could not label miners"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::setLabels(db, identities, change, changed); });
    return changed;
}

QStringList UpdateHistory::replaceLabels(const std::vector<std::pair<QString, MinerLabels>> &labels) {
    QStringList unknown;
    changeNow(QStringLiteral("could not import labels"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::replaceLabels(db, labels, unknown); });
    return unknown;
}

void UpdateHistory::readInventory(const InventoryFilter &filter,
                                  const std::function<bool(const InventoryEntry &)> &take) const {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    if (d->empty || d->fileVersion < InventorySchema)
        return;
    FarmInventoryStore::Filter store;
    store.missingOnly = filter.missingOnly;
    store.identityOrAddress = filter.identityOrAddress;
    if (auto error = FarmInventoryStore::read(d->reader.db(), store, take))
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(*error));
}

std::vector<InventoryEntry> UpdateHistory::inventory(const InventoryFilter &filter) const {
    std::vector<InventoryEntry> entries;
    readInventory(filter, [&entries](const InventoryEntry &entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

QDateTime UpdateHistory::lastScanTime() const {
    if (!d->isOpen)
        throw d->storageFailure(QStringLiteral("is not open"), d->openFailure);
    QDateTime at;
    if (d->empty || d->fileVersion < InventorySchema)
        return at;
    if (auto error = FarmInventoryStore::lastScan(d->reader.db(), at))
        throw d->storageFailure(QStringLiteral("cannot be read"), errorOf(*error));
    return at;
}
