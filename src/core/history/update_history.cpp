#include "core/history/update_history.h"

#include "core/eventlog/event_log.h"
#include "core/history/history_names.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStandardPaths>
#include <QTimeZone>
#include <QVariant>

#include <atomic>

namespace {

const QString FileName = QStringLiteral("history.sqlite");
const QByteArray SqliteHeader("SQLite format 3\0", 16);
// SQLite's own result codes, which Qt's driver passes on as the native error code.
const QString SqliteCorrupt = QStringLiteral("11");
const QString SqliteNotADatabase = QStringLiteral("26");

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
    };
    return steps;
}

const QString Columns = QStringLiteral("id, started_at, ended_at, address, host_name, model, from_version, to_version, "
                                       "channel, outcome, stage, failure_kind, failure_text, rollout_id");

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

bool isDamage(const QSqlError &error) {
    return error.nativeErrorCode() == SqliteCorrupt || error.nativeErrorCode() == SqliteNotADatabase;
}

QString uniqueConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tavro-update-history-%1").arg(++counter);
}

// A file that is there and does not begin as an SQLite database does. SQLite itself would take some
// such files for empty databases and write over them.
bool startsWrong(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    return file.read(SqliteHeader.size()) != SqliteHeader;
}

} // namespace

int UpdateHistory::schemaVersion() {
    return static_cast<int>(migrations().size());
}

QString UpdateHistory::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavro/") + FileName;
}

UpdateHistory::UpdateHistory(QString path, EventLog *log, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_log(log ? *log : EventLog::instance()),
      m_connection(uniqueConnectionName()) {
    open();
}

UpdateHistory::~UpdateHistory() {
    closeConnection();
}

void UpdateHistory::open() {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_openFailure = QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
    } else {
        // A file set aside leaves room for a new one; a second bad verdict means the trouble is not the file.
        for (int attempt = 0; attempt < 2 && !m_open && m_openFailure.isEmpty(); ++attempt) {
            QString reason;
            const Verdict verdict = tryOpen(reason);
            if (verdict == Verdict::Open) {
                m_open = true;
                break;
            }
            closeConnection();
            if (verdict == Verdict::Failed || attempt == 1) {
                m_openFailure = reason;
                break;
            }
            const QString shownPath = QDir::toNativeSeparators(m_path);
            const QString kind = verdict == Verdict::Damaged ? QStringLiteral("damaged") : QStringLiteral("newer");
            if (!setAside(kind)) {
                m_openFailure = QStringLiteral("%1, and it could not be set aside").arg(reason);
                break;
            }
            const QString aside = QDir::toNativeSeparators(m_setAsidePath);
            note(verdict == Verdict::Damaged
                     ? QStringLiteral("The update history %1 is damaged (%2). It was set aside as %3 and a new "
                                      "history was started.")
                           .arg(shownPath, reason, aside)
                     : QStringLiteral("The update history %1 was written by a newer version of Tavro (%2). It was "
                                      "set aside as %3 and a new history was started.")
                           .arg(shownPath, reason, aside));
        }
    }
    if (!m_open) {
        note(QStringLiteral("The update history %1 cannot be opened: %2. Updates are not recorded in it.")
                 .arg(QDir::toNativeSeparators(m_path), m_openFailure));
    }
}

UpdateHistory::Verdict UpdateHistory::tryOpen(QString &reason) {
    if (startsWrong(m_path)) {
        reason = QStringLiteral("it is not an SQLite database");
        return Verdict::Damaged;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid()) {
        reason = QStringLiteral("Qt's SQLite driver is not installed");
        return Verdict::Failed;
    }
    m_db.setDatabaseName(m_path);
    // Another process writing at the same moment holds the lock for a few milliseconds: wait for it.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeout.count()));
    if (!m_db.open()) {
        reason = errorOf(m_db.lastError());
        return isDamage(m_db.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }

    QSqlQuery check(m_db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
        reason = errorOf(check.lastError());
        return isDamage(check.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }
    if (!check.next() || check.value(0).toString() != QLatin1String("ok")) {
        reason = check.isValid() ? check.value(0).toString() : QStringLiteral("its check gave no answer");
        return Verdict::Damaged;
    }
    check.finish();

    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !pragma.next()) {
        reason = errorOf(pragma.lastError());
        return isDamage(pragma.lastError()) ? Verdict::Damaged : Verdict::Failed;
    }
    if (pragma.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        reason = QStringLiteral("its journal cannot be switched to write-ahead logging");
        return Verdict::Failed;
    }
    // Every commit reaches the disk before the next attempt is reported as recorded.
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        reason = errorOf(pragma.lastError());
        return Verdict::Failed;
    }
    pragma.finish();

    const Verdict migrated = migrate(reason);
    if (migrated != Verdict::Open)
        return migrated;

    m_insert.emplace(m_db);
    if (!m_insert->prepare(
            QStringLiteral("INSERT INTO attempt (started_at, ended_at, address, host_name, model, "
                           "from_version, to_version, channel, outcome, stage, failure_kind, "
                           "failure_text, rollout_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
        reason = errorOf(m_insert->lastError());
        return Verdict::Failed;
    }
    return Verdict::Open;
}

UpdateHistory::Verdict UpdateHistory::migrate(QString &reason) {
    const auto userVersion = [this](QString &error) -> std::optional<int> {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            error = errorOf(query.lastError());
            return std::nullopt;
        }
        return query.value(0).toInt();
    };
    const auto newer = [&reason](int version) {
        reason = QStringLiteral("schema %1; this version knows up to %2").arg(version).arg(schemaVersion());
        return Verdict::Newer;
    };

    const std::optional<int> before = userVersion(reason);
    if (!before)
        return Verdict::Failed;
    if (*before > schemaVersion())
        return newer(*before);
    if (*before == schemaVersion())
        return Verdict::Open;

    // The write lock first, then the version again: another process may have migrated meanwhile.
    QSqlQuery step(m_db);
    if (!step.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        reason = errorOf(step.lastError());
        return Verdict::Failed;
    }
    const auto rollBack = [this, &step](Verdict verdict) {
        step.finish();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return verdict;
    };
    const std::optional<int> current = userVersion(reason);
    if (!current)
        return rollBack(Verdict::Failed);
    if (*current > schemaVersion())
        return rollBack(newer(*current));
    for (int version = *current; version < schemaVersion(); ++version) {
        for (const QString &statement : migrations().at(version)) {
            if (!step.exec(statement)) {
                reason = QStringLiteral("migration %1 failed: %2").arg(version + 1).arg(errorOf(step.lastError()));
                return rollBack(Verdict::Failed);
            }
        }
    }
    // A pragma takes no bound value; the number is this build's own constant.
    if (!step.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion())) ||
        !step.exec(QStringLiteral("COMMIT"))) {
        reason = errorOf(step.lastError());
        return rollBack(Verdict::Failed);
    }
    return Verdict::Open;
}

void UpdateHistory::closeConnection() {
    m_insert.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

bool UpdateHistory::setAside(const QString &kind) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = QStringLiteral("%1.%2-%3").arg(m_path, kind, stamp);
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal")); ++n)
        aside = QStringLiteral("%1.%2-%3-%4").arg(m_path, kind, stamp).arg(n);
    if (!QFile::rename(m_path, aside))
        return false;
    // The log and the shared index go with their database: a newer build can still read the whole.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(m_path + suffix))
            QFile::rename(m_path + suffix, aside + suffix);
    }
    m_setAsidePath = aside;
    return true;
}

void UpdateHistory::note(const QString &message) {
    m_notices << message;
    m_log.error(message);
}

Failure UpdateHistory::storageFailure(const QString &what, const QString &reason) const {
    return Failure::plain(
        QStringLiteral("The update history %1 %2: %3").arg(QDir::toNativeSeparators(m_path), what, reason),
        Failure::Kind::Storage);
}

void UpdateHistory::record(const UpdateAttempt &attempt) {
    if (!m_open)
        throw storageFailure(QStringLiteral("is not open"), m_openFailure);
    const MinerUpdateOutcome &outcome = attempt.outcome;
    // The kind of a failure means something only beside its text.
    const QString failureKind =
        outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(outcome.failureKind);
    for (const QVariant &value :
         {timeValue(attempt.startedAt), timeValue(attempt.endedAt), textValue(attempt.address),
          textValue(attempt.hostName), textValue(attempt.model), textValue(attempt.fromVersion),
          textValue(attempt.toVersion), textValue(attempt.channel), textValue(HistoryNames::outcome(outcome.kind)),
          textValue(HistoryNames::stage(outcome.stage)), textValue(failureKind), textValue(outcome.failureText),
          textValue(attempt.rolloutId)})
        m_insert->addBindValue(value);
    if (!m_insert->exec())
        throw storageFailure(QStringLiteral("could not record the update of %1").arg(attempt.address),
                             errorOf(m_insert->lastError()));
    const qint64 id = m_insert->lastInsertId().toLongLong();
    m_insert->finish();
    emit recorded(id);
}

QList<UpdateHistory::Row> UpdateHistory::query(const Filter &filter) const {
    if (!m_open)
        throw storageFailure(QStringLiteral("is not open"), m_openFailure);
    QStringList conditions;
    QVariantList values;
    if (!filter.address.isEmpty()) {
        conditions << QStringLiteral("address = ?");
        values << filter.address;
    }
    if (!filter.rolloutId.isEmpty()) {
        conditions << QStringLiteral("rollout_id = ?");
        values << filter.rolloutId;
    }
    if (filter.outcome) {
        conditions << QStringLiteral("outcome = ?");
        values << HistoryNames::outcome(*filter.outcome);
    }
    QString text = QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM attempt");
    if (!conditions.isEmpty())
        text += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    text += QStringLiteral(" ORDER BY ended_at DESC, id DESC");
    if (filter.limit > 0) {
        text += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(text))
        throw storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));

    QList<Row> rows;
    while (query.next()) {
        Row row;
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
        rows << row;
    }
    if (query.lastError().isValid())
        throw storageFailure(QStringLiteral("cannot be read"), errorOf(query.lastError()));
    return rows;
}

void UpdateHistory::submit(UpdateAttempt attempt) {
    // Not open: opening already said so, once.
    if (!m_open)
        return;
    try {
        record(attempt);
    } catch (const Failure &failure) {
        m_log.error(failure.text());
    }
}
