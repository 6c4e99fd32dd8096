#include "core/history/history_database.h"

#include "core/files/regular_file.h"
#include "core/history/attempt_store.h"
#include "core/history/rollout_store.h"
#include "core/inventory/farm_inventory_store.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

using namespace std::chrono_literals;

namespace {

const QByteArray SqliteHeader("SQLite format 3\0", 16);
// SQLite's primary result codes; Qt's driver passes the extended code, whose low byte is the primary.
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;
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
const QSet<QString> &ourTables() {
    static const QSet<QString> tables = [] {
        QSet<QString> names;
        for (const QString &name : AttemptStore::tables() + FarmInventoryStore::tables() + RolloutStore::tables())
            names.insert(name);
        return names;
    }();
    return tables;
}

int primaryCode(const QSqlError &error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

QString uniqueConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tavro-update-history-%1").arg(++counter);
}

} // namespace

// One opening of the file, from looking at it to the state it ends in; its connection goes with it.
class HistoryDatabase::Opener final {
    Q_DISABLE_COPY_MOVE(Opener)

public:
    enum class Verdict { Ours, Absent, Damaged, Newer, Foreign, Failed };

    Opener(QString path, Access access) : path(std::move(path)), access(access) {}

    void open();
    Verdict inspect(QString &reason) const;
    bool connect(bool exists, QString &reason);
    // Opens the file read-only, as far as this build understands it.
    bool connectForReading(QString &reason);
    void noteNewer(const QString &reason);
    bool migrate(QString &reason);
    bool setAside(const QString &kind);
    void note(const QString &message) { state.notices << message; }
    QString shownPath() const { return QDir::toNativeSeparators(path); }

    const QString path;
    const Access access;
    State state;
    Connection reader;
    // A newer build migrated the file while this one opened it for writing.
    bool newerMeanwhile = false;
    // The last failure to open was another process holding the file for a moment.
    mutable bool transient = false;
};

// The schema, one step a migration; a file at version N has had the first N applied. Steps are
// only ever added at the end: a released step never changes, since files out there have it.
const QList<QStringList> &HistoryDatabase::migrations() {
    static const QList<QStringList> steps = [] {
        QList<QStringList> all = AttemptStore::migrations();
        all << FarmInventoryStore::migration();
        all << RolloutStore::migration();
        return all;
    }();
    return steps;
}

int HistoryDatabase::schemaVersion() {
    return static_cast<int>(migrations().size());
}

HistoryDatabase::State HistoryDatabase::open(const QString &path, Access access) {
    Opener opener(path, access);
    opener.open();
    return opener.state;
}

HistoryDatabase::Connection::Connection() : m_name(uniqueConnectionName()) {}

HistoryDatabase::Connection::~Connection() {
    close();
}

std::optional<QSqlError> HistoryDatabase::Connection::open(const QString &path, bool readOnly,
                                                           std::chrono::milliseconds busyTimeout) {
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

void HistoryDatabase::Connection::close() {
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

QString HistoryDatabase::errorOf(const QSqlError &error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

bool HistoryDatabase::isDamage(const QSqlError &error) {
    return primaryCode(error) == SqliteCorrupt || primaryCode(error) == SqliteNotADatabase;
}

bool HistoryDatabase::isBusy(const QSqlError &error) {
    return primaryCode(error) == SqliteBusy || primaryCode(error) == SqliteLocked;
}

HistoryDatabase::WriteResult HistoryDatabase::inTransaction(QSqlDatabase &db, QString &reason,
                                                            const std::function<std::optional<QSqlError>()> &body) {
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        reason = errorOf(control.lastError());
        return resultOf(control.lastError());
    }
    std::optional<QSqlError> error = body();
    if (!error && !control.exec(QStringLiteral("COMMIT")))
        error = control.lastError();
    if (!error)
        return WriteResult::Written;
    reason = errorOf(*error);
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return resultOf(*error);
}

void HistoryDatabase::Opener::open() {
    const QString folder = QFileInfo(path).absolutePath();
    const bool reading = access == Access::Read;
    if (reading && !QFileInfo::exists(folder)) {
        // Nothing recorded yet, and a reader makes no folder for it.
        state.isOpen = true;
        state.empty = true;
        return;
    }
    if (!reading && !QDir().mkpath(folder)) {
        state.openFailure = QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
    } else if (reading && !QFileInfo(folder).isDir()) {
        state.openFailure = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
    } else if (const std::optional<QString> other = RegularFile::whatElse(path)) {
        // Never ours: a link would have us write into whatever it points at, a FIFO would hang us.
        state.openFailure = QStringLiteral("it is %1; refusing to use it").arg(*other);
    } else {
        QElapsedTimer waited;
        waited.start();
        std::optional<FileStamp> badSeen;
        // A file set aside leaves room for a new one; a second bad verdict means the trouble is not the file.
        for (int attempt = 0; attempt < 2 && state.openFailure.isEmpty() && !state.isOpen; ++attempt) {
            QString reason;
            transient = false;
            Verdict verdict = inspect(reason);
            if (reading && verdict == Verdict::Absent) {
                state.isOpen = true;
                state.empty = true;
                break;
            }
            if (reading && verdict == Verdict::Ours) {
                if (connectForReading(reason)) {
                    state.isOpen = true;
                    break;
                }
            } else if (verdict == Verdict::Ours || verdict == Verdict::Absent) {
                newerMeanwhile = false;
                if (connect(verdict == Verdict::Ours, reason)) {
                    state.isOpen = true;
                    QSqlQuery version(reader.db());
                    if (version.exec(QStringLiteral("PRAGMA user_version")) && version.next())
                        state.fileVersion = version.value(0).toInt();
                    break;
                }
                if (newerMeanwhile) {
                    reader.close();
                    verdict = Verdict::Newer;
                }
            }
            // A newer version's file is never moved nor written: what this one understands is read.
            if (verdict == Verdict::Newer) {
                reader.close();
                if (connectForReading(reason)) {
                    state.isOpen = true;
                    state.ownedByNewer = true;
                    state.writable = false;
                    state.notWritable = QStringLiteral("a newer version of Tavro owns it");
                    noteNewer(reason);
                    break;
                }
            }
            // Another process creating or migrating the file holds it for a moment, in ways SQLite's
            // own busy wait does not always cover: look again, within the same busy time-out.
            if (transient && waited.elapsed() < BusyTimeout.count()) {
                reader.close();
                state.writable = false;
                state.notWritable.clear();
                QThread::msleep(OpenRetryDelay.count());
                --attempt;
                continue;
            }
            if (verdict == Verdict::Ours || verdict == Verdict::Absent || verdict == Verdict::Failed ||
                verdict == Verdict::Newer || attempt == 1) {
                state.openFailure = reason;
                break;
            }
            // Only a program that records sets a file aside: a reader leaves it as it is.
            if (reading) {
                state.openFailure = reason + QStringLiteral("; it is left as it is");
                break;
            }
            // Set aside only what looked so twice, a moment apart, with the file unchanged in between:
            // another process may be creating or migrating it right now, and its history would be lost.
            if (const FileStamp stamp = stampOf(path);
                (!badSeen || *badSeen != stamp) && waited.elapsed() < BusyTimeout.count()) {
                badSeen = stamp;
                reader.close();
                state.writable = false;
                state.notWritable.clear();
                QThread::msleep(SetAsideSettle.count());
                --attempt;
                continue;
            }
            const QString kind = verdict == Verdict::Damaged ? QStringLiteral("damaged") : QStringLiteral("foreign");
            if (!setAside(kind)) {
                state.openFailure = QStringLiteral("%1, and it could not be set aside").arg(reason);
                break;
            }
            const QString aside = QDir::toNativeSeparators(state.setAsidePath);
            const QString why = verdict == Verdict::Damaged
                                    ? QStringLiteral("The update history %1 is damaged (%2).")
                                    : QStringLiteral("The update history %1 is another program's database (%2).");
            note(why.arg(shownPath(), reason) +
                 QStringLiteral(" It was set aside unchanged as %1 and a new history was started.").arg(aside));
        }
    }
    if (!state.isOpen) {
        state.busy = transient;
        reader.close();
        note(QStringLiteral("The update history %1 cannot be opened: %2. Updates are not recorded in it.")
                 .arg(shownPath(), state.openFailure));
    }
}

bool HistoryDatabase::Opener::connectForReading(QString &reason) {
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
    state.fileVersion = std::min(version.value(0).toInt(), schemaVersion());
    state.writable = false;
    if (state.notWritable.isEmpty())
        state.notWritable = QStringLiteral("it was opened for reading");
    return true;
}

void HistoryDatabase::Opener::noteNewer(const QString &reason) {
    note(QStringLiteral("The update history %1 belongs to a newer version of Tavro (%2). It is read as far as this "
                        "version understands it, and nothing is recorded into it.")
             .arg(shownPath(), reason));
}

// Reads what the file is through a read-only connection: nothing in it, its journal mode included,
// changes before it is known to be ours.
HistoryDatabase::Opener::Verdict HistoryDatabase::Opener::inspect(QString &reason) const {
    QFile file(path);
    if (!file.exists())
        return Verdict::Absent;
    QString error;
    if (!RegularFile::open(file, QIODevice::ReadOnly, error)) {
        reason = error;
        return Verdict::Failed;
    }
    // SQLite itself would take an state.empty file for an state.empty database, and some others too, and write over
    // them.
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

bool HistoryDatabase::Opener::connect(bool exists, QString &reason) {
    // Read-only as its owner marked it, even for a user the system would let write (an administrator):
    // someone made it so on purpose. SQLite keeps its write-ahead log beside the file, so a read-only
    // folder makes the file read-only too.
    const auto readOnly = [](const QFileInfo &info) {
        return !info.isWritable() || !info.permissions().testFlag(QFileDevice::WriteOwner);
    };
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (readOnly(folder))
        state.notWritable =
            QStringLiteral("its folder %1 is read-only").arg(QDir::toNativeSeparators(folder.filePath()));
    else if (exists && readOnly(QFileInfo(path)))
        state.notWritable = QStringLiteral("the file is read-only");
    state.writable = state.notWritable.isEmpty();
    if (!state.writable && !exists) {
        reason = state.notWritable;
        return false;
    }

    if (const std::optional<QSqlError> failed = reader.open(path, !state.writable, BusyTimeout)) {
        reason = errorOf(*failed);
        transient = isBusy(*failed);
        return false;
    }
    if (!state.writable)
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
    return migrate(reason);
}

bool HistoryDatabase::Opener::migrate(QString &reason) {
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

bool HistoryDatabase::Opener::setAside(const QString &kind) {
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
    state.setAsidePath = aside;
    return true;
}
