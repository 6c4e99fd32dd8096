// The update history's file: its schema and migrations, what a row keeps, the order and filters of
// reading, files that must be set aside rather than written over, paths that are not ours, another
// process holding the file locked, and two processes writing at once.

#include "core/eventlog/event_log.h"
#include "core/history/history_journal.h"
#include "core/history/update_history.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>
#include <QTimer>

#include <optional>
#include <set>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The build supplies the helper program's path as a macro. The tests start it with a history file
// first, then --lock to hold that file, --journal with a count to append to the journal, --merge
// to merge it, or a rollout's name with a count to record attempts.
const QString WriterProgram = QStringLiteral(TAVRO_HISTORY_WRITER);

using Kind = MinerUpdateOutcome::Kind;

// The start is put 1500 ms before the end, so endedMs 1000 gives a start of -500 ms, a valid time
// before the epoch. The values are fixed, so a test can compare what it reads back with a second
// call's result.
UpdateAttempt attemptOf(const QString &address, qint64 endedMs, Kind kind = Kind::Succeeded,
                        const QString &rolloutId = {}) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::fromMSecsSinceEpoch(endedMs - 1500, QTimeZone::utc());
    attempt.endedAt = QDateTime::fromMSecsSinceEpoch(endedMs, QTimeZone::utc());
    attempt.address = address;
    // Section -1 is the part after the last dot, so an address ending in .21 gets the host name
    // rig-21. The prefix test relies on this link between address and host name.
    attempt.hostName = QStringLiteral("rig-") + address.section(QLatin1Char('.'), -1);
    attempt.model = QStringLiteral("S19");
    attempt.fromVersion = QStringLiteral("2024.2.0");
    attempt.toVersion = QStringLiteral("2.0");
    attempt.channel = QStringLiteral("latest");
    attempt.outcome.kind = kind;
    attempt.rolloutId = rolloutId;
    // Only a failed attempt gets a stage, a failure kind and a text here; the other kinds keep the
    // defaults of the outcome. kindsAreStoredByName reads these very values back as
    // failed/uploading/network.
    if (kind == Kind::Failed) {
        attempt.outcome.stage = MinerStatus::Stage::Uploading;
        attempt.outcome.failureKind = Failure::Kind::Network;
        attempt.outcome.failureText = QStringLiteral("Exception: the connection was closed");
    }
    return attempt;
}

// An argument left at its default does not narrow the reading: an empty address or rollout matches
// all rows, nullopt all outcomes, and limit 0 sets no limit.
UpdateHistory::Filter filterOf(const QString &address, const QString &rolloutId = {},
                               std::optional<Kind> outcome = std::nullopt, int limit = 0) {
    UpdateHistory::Filter filter;
    filter.address = address;
    filter.rolloutId = rolloutId;
    filter.outcome = outcome;
    filter.limit = limit;
    return filter;
}

// A connection of the test's own to a file, beside the history's.
class RawDatabase final {
public:
    // Qt keeps connections in one registry for the whole process and replaces an old one when its
    // name is used again. The counter gives each object a name of its own, so two of them can be
    // open side by side.
    explicit RawDatabase(const QString &path) : m_name(QStringLiteral("raw-%1").arg(++s_count)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // SQLite makes the file if there is none, which lets a test build another program's
        // database from nothing through this class.
        QVERIFY(db.open());
    }
    // Both calls use the connection by name, so no QSqlDatabase handle is left alive when
    // removeDatabase runs; Qt warns about a connection still in use. Tests put the object in a
    // block of its own so that the file is let go before the next opening.
    ~RawDatabase() {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &statement) { return QSqlQuery(QSqlDatabase::database(m_name)).exec(statement); }
    // Gives the first column of the first row. A failed statement and an empty result both give a
    // null QVariant, which toInt turns into 0, so compare with a value that is not 0 where that
    // difference matters.
    QVariant value(const QString &statement) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(statement) && query.next() ? query.value(0) : QVariant();
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

// Back to the first schema: the table without its indexes, its identity and the rollout a roll-back
// undoes, and no inventory.
bool backToTheFirstSchema(RawDatabase &raw) {
    // The indexes go before the columns because SQLite refuses to drop a column that an index
    // still uses. These are seven, the number the migration test expects to find again afterwards.
    for (const QString &index :
         {QStringLiteral("attempt_by_end"), QStringLiteral("attempt_by_address"), QStringLiteral("attempt_by_rollout"),
          QStringLiteral("attempt_by_outcome"), QStringLiteral("attempt_by_host_name"),
          QStringLiteral("attempt_by_rollout_name"), QStringLiteral("attempt_by_identity")}) {
        if (!raw.exec(QStringLiteral("DROP INDEX ") + index))
            return false;
    }
    // The version is set back last, after the columns and tables are gone. The first statement
    // that fails ends the loop with false, and what ran before it stays done, so a caller must
    // check the result before using the file.
    for (const QString &statement :
         {QStringLiteral("ALTER TABLE attempt DROP COLUMN undoes_rollout"),
          QStringLiteral("ALTER TABLE attempt DROP COLUMN identity"),
          QStringLiteral("ALTER TABLE attempt DROP COLUMN mac"), QStringLiteral("DROP TABLE miner"),
          QStringLiteral("DROP TABLE scan"), QStringLiteral("DROP TABLE rollout"),
          QStringLiteral("DROP TABLE rollout_entry"), QStringLiteral("PRAGMA user_version = 1")}) {
        if (!raw.exec(statement))
            return false;
    }
    return true;
}

// An absent or unreadable file gives the same empty array as an empty one. Only the main database
// file is read: rows still in SQLite's write-ahead log are not in these bytes, so the tests close
// their connections before taking the copy to compare with.
QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every regular file under folder with its bytes, links not followed.
QMap<QString, QByteArray> regularFilesUnder(const QString &folder) {
    // The map is keyed by full path, so a file that was moved or renamed shows up as missing under
    // its old key. The System flag makes Qt list special files and broken links too, which the
    // check in the loop sorts out again.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The named pipe must not reach contentsOf: opening it for reading would wait for a writer
        // that does not come. isFile follows links, so links need their own test to be left out.
        if (!it.fileInfo().isSymLink() && it.fileInfo().isFile())
            files.insert(file, contentsOf(file));
    }
    return files;
}

// An empty array leaves a file of zero bytes and still counts as success, since 0 bytes written
// equals the size asked for; anEmptyFileIsANewHistory depends on that. A short write gives false.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// The tests share only the fresh folder and the cleared event log that init prepares. Within a
// test, the inner blocks matter: they close a history or raw connection before the next one opens
// the file, so that what is read came from the disk and not from an object still alive.
class TestUpdateHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The histories get a pointer to this log. As a member it outlives the ones that tests make as
    // locals, including the work those do while closing.
    EventLog m_log;

    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }

private slots:
    // Qt Test runs this before each test function and again before each of its data rows.
    // Assigning the new folder deletes the one before it with its files, so no row sees another
    // row's history.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_log.clear();
    }

    void aNewFileGetsTheWholeSchemaAndKeepsRowsAcrossOpenings() {
        {
            // This block ends before the raw connection opens, so the schema and rows are looked
            // at after a complete closing.
            UpdateHistory history(path(), &m_log);
            QVERIFY2(history.isOpen(), qPrintable(history.openFailure()));
            QVERIFY(history.notices().isEmpty());
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
            history.record(attemptOf(QStringLiteral("127.0.7.3"), 2000));
        }
        {
            RawDatabase raw(path());
            QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), UpdateHistory::schemaVersion());
            QCOMPARE(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        }
        UpdateHistory again(path(), &m_log);
        QVERIFY(again.isOpen());
        QVERIFY(again.notices().isEmpty());
        const auto rows = again.query({});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].attempt.address, QStringLiteral("127.0.7.3"));
        QCOMPARE(rows[1].attempt.address, QStringLiteral("127.0.7.2"));
        // Three openings' worth of work in this test, the raw one included, must leave no record:
        // an ordinary opening or write is not something to report.
        QVERIFY(m_log.records().empty());
    }

    void anOlderSchemaIsMigratedWithItsRows() {
        {
            // The old file is made by writing a current one and then taking it back with
            // backToTheFirstSchema. The row therefore has to survive the dropped columns first and
            // the migration second.
            UpdateHistory history(path(), &m_log);
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
        }
        {
            RawDatabase raw(path());
            QVERIFY(backToTheFirstSchema(raw));
        }
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        QCOMPARE(history.query({}).size(), 1);
        // The column did not exist when this row was stored, so after the migration it must read
        // as empty rather than fail.
        QVERIFY(history.query({}).first().attempt.undoesRolloutId.isEmpty());
        // It ends at 2000, after the old row's 1000, so first() in the next check finds this
        // attempt and not the migrated one.
        UpdateAttempt rollback = attemptOf(QStringLiteral("127.0.7.2"), 2000);
        rollback.undoesRolloutId = QStringLiteral("R1");
        history.record(rollback);
        QCOMPARE(history.query({}).first().attempt.undoesRolloutId, QStringLiteral("R1"));
        // A row from before the inventory is its address's.
        QCOMPARE(history.query({}).at(0).attempt.identity, QStringLiteral("127.0.7.2"));
        RawDatabase raw(path());
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), UpdateHistory::schemaVersion());
        // In LIKE the underscore stands for any one character, itself included, so the pattern
        // finds the indexes that backToTheFirstSchema dropped. Seven means that the migration made
        // all of them again.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                                          "'attempt_by_%'"))
                     .toInt(),
                 7);
    }

    void aRowKeepsEveryField_data() {
        // The enums travel as int and are cast back in the test. Rows without a text use the
        // failure kind Other, because a kind is not kept without its text and any other value
        // would not come back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("failureKind");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("failureText");
        QTest::newRow("succeeded") << int(Kind::Succeeded) << int(Failure::Kind::Other)
                                   << int(MinerStatus::Stage::Succeeded) << QString();
        QTest::newRow("failed uploading") << int(Kind::Failed) << int(Failure::Kind::TimeOut)
                                          << int(MinerStatus::Stage::Uploading) << "Exception: no answer in 30 s";
        QTest::newRow("refused password") << int(Kind::Failed) << int(Failure::Kind::Authentication)
                                          << int(MinerStatus::Stage::LoggingIn) << "Login failed";
        QTest::newRow("cut download") << int(Kind::Failed) << int(Failure::Kind::Network)
                                      << int(MinerStatus::Stage::Downloading) << "Download failed";
        QTest::newRow("full disk") << int(Kind::Failed) << int(Failure::Kind::Storage)
                                   << int(MinerStatus::Stage::Downloading) << "No space left";
        QTest::newRow("no update") << int(Kind::NoUpdate) << int(Failure::Kind::Other) << int(MinerStatus::Stage::Idle)
                                   << QString();
        QTest::newRow("unreadable") << int(Kind::Unreadable) << int(Failure::Kind::InvalidData)
                                    << int(MinerStatus::Stage::Idle) << "not JSON";
        QTest::newRow("not started") << int(Kind::NotStarted) << int(Failure::Kind::CredentialStore)
                                     << int(MinerStatus::Stage::Idle) << "the keyring is locked";
        QTest::newRow("bad status") << int(Kind::Failed) << int(Failure::Kind::HttpStatus)
                                    << int(MinerStatus::Stage::Uploading) << "server responded with: 500";
        // The quotes and the semicolon would end or break a statement that had the text pasted
        // into it. Coming back unchanged shows that the text is handled as a value.
        QTest::newRow("other, text with quotes") << int(Kind::Failed) << int(Failure::Kind::Other)
                                                 << int(MinerStatus::Stage::Failed) << "it's \"odd\"; DROP TABLE x";
    }
    void aRowKeepsEveryField() {
        QFETCH(int, kind);
        QFETCH(int, failureKind);
        QFETCH(int, stage);
        QFETCH(QString, failureText);
        // The end time has odd milliseconds on purpose for the comparison: storing whole seconds
        // would turn ...000123 into ...000000 and fail. The start, 1500 ms earlier, ends in
        // ...998623.
        UpdateAttempt attempt = attemptOf(QStringLiteral("127.0.7.9"), 1700000000123);
        attempt.outcome.kind = Kind(kind);
        attempt.outcome.failureKind = Failure::Kind(failureKind);
        attempt.outcome.stage = MinerStatus::Stage(stage);
        attempt.outcome.failureText = failureText;
        attempt.rolloutId = QStringLiteral("wave-7");
        // Letters and a digit from outside Latin script show that the name survives the way into
        // the file and back without loss.
        attempt.hostName = QStringLiteral("رگ-۹");
        {
            UpdateHistory history(path(), &m_log);
            // record() has written the row by the time it returns, so the signal can be counted at
            // once, with no waiting. submit(), used in later tests, only queues the attempt.
            QSignalSpy recorded(&history, &UpdateHistory::recorded);
            history.record(attempt);
            QCOMPARE(recorded.size(), 1);
        }
        // Read back by another opening, as another process would.
        UpdateHistory history(path(), &m_log);
        const auto rows = history.query({});
        QCOMPARE(rows.size(), 1);
        const UpdateAttempt &read = rows[0].attempt;
        QCOMPARE(read.startedAt, attempt.startedAt);
        QCOMPARE(read.endedAt, attempt.endedAt);
        QCOMPARE(read.address, attempt.address);
        QCOMPARE(read.hostName, attempt.hostName);
        QCOMPARE(read.model, attempt.model);
        QCOMPARE(read.fromVersion, attempt.fromVersion);
        QCOMPARE(read.toVersion, attempt.toVersion);
        QCOMPARE(read.channel, attempt.channel);
        QCOMPARE(int(read.outcome.kind), kind);
        QCOMPARE(int(read.outcome.stage), stage);
        QCOMPARE(read.outcome.failureText, failureText);
        // A kind is kept with its text; without one there is nothing to keep.
        QCOMPARE(int(read.outcome.failureKind), failureText.isEmpty() ? int(Failure::Kind::Other) : failureKind);
        QCOMPARE(read.rolloutId, attempt.rolloutId);
    }

    void kindsAreStoredByName() {
        {
            UpdateHistory history(path(), &m_log);
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000, Kind::Failed));
        }
        RawDatabase raw(path());
        // In SQL, joining with a null gives null, so this one comparison also shows that none of
        // the three columns was left empty.
        QCOMPARE(raw.value(QStringLiteral("SELECT outcome || '/' || stage || '/' || failure_kind FROM attempt")),
                 QVariant(QStringLiteral("failed/uploading/network")));
        // A row a later build wrote with a kind this one does not know reads as not started.
        QVERIFY(raw.exec(QStringLiteral("UPDATE attempt SET outcome = 'paused-by-wave'")));
        // The unknown name must neither make the reading fail nor hide the row; it is still
        // returned, with the outcome that claims the least.
        UpdateHistory history(path(), &m_log);
        QCOMPARE(int(history.query({}).at(0).attempt.outcome.kind), int(Kind::NotStarted));
    }

    void readingIsNewestFirstAndFiltered() {
        UpdateHistory history(path(), &m_log);
        // The end times are recorded out of order, 3000, 1000, 2000, 3000, 500, so neither the
        // order of recording nor its reverse could pass for newest first. The address ending in
        // .20 starts with the one ending in .2, which would show a prefix match.
        history.record(attemptOf(QStringLiteral("127.0.7.2"), 3000, Kind::Succeeded, QStringLiteral("r1")));
        history.record(attemptOf(QStringLiteral("127.0.7.3"), 1000, Kind::Failed, QStringLiteral("r1")));
        history.record(attemptOf(QStringLiteral("127.0.7.2"), 2000, Kind::Failed, QStringLiteral("r2")));
        history.record(attemptOf(QStringLiteral("127.0.7.4"), 3000, Kind::NoUpdate));
        history.record(attemptOf(QStringLiteral("127.0.7.20"), 500, Kind::Succeeded, QStringLiteral("r2")));

        const auto addresses = [&history](const UpdateHistory::Filter &filter) {
            QStringList list;
            for (const UpdateHistory::Row &row : history.query(filter))
                list << row.attempt.address;
            return list;
        };
        // Equal end times: the later record first.
        QCOMPARE(addresses({}), QStringList({"127.0.7.4", "127.0.7.2", "127.0.7.2", "127.0.7.3", "127.0.7.20"}));
        // An address is matched whole, not as a prefix.
        QCOMPARE(addresses(filterOf(QStringLiteral("127.0.7.2"))), QStringList({"127.0.7.2", "127.0.7.2"}));
        // Rollout r2 has the attempts that ended at 2000 and 500, so the filtered result keeps the
        // newest-first order too.
        QCOMPARE(addresses(filterOf({}, QStringLiteral("r2"))), QStringList({"127.0.7.2", "127.0.7.20"}));
        QCOMPARE(addresses(filterOf({}, {}, Kind::Failed)), QStringList({"127.0.7.2", "127.0.7.3"}));
        QCOMPARE(addresses(filterOf(QStringLiteral("127.0.7.2"), {}, Kind::Failed)), QStringList({"127.0.7.2"}));
        // The limit applies after sorting: the two rows that ended at 3000 come back, not the two
        // recorded first.
        QCOMPARE(addresses(filterOf({}, {}, std::nullopt, 2)), QStringList({"127.0.7.4", "127.0.7.2"}));
        // Pasted into the statement, this text would match every row. Compared as a value it
        // equals no address, so the list is empty.
        QCOMPARE(addresses(filterOf(QStringLiteral("' OR 1=1 --"))), QStringList());
    }

    void aBadFileIsSetAsideAndANewOneStarted_data() {
        // The second column is the word expected in the set-aside file's name. A file that is no
        // sound database is damaged; a sound one with tables that are not ours is foreign, even if
        // our own table is in it.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random"
                                      << "damaged";
        QTest::newRow("a text file") << "text"
                                     << "damaged";
        QTest::newRow("truncated database") << "truncated"
                                            << "damaged";
        QTest::newRow("overwritten pages") << "overwritten"
                                           << "damaged";
        QTest::newRow("another program's database") << "foreign"
                                                    << "foreign";
        QTest::newRow("our table beside another program's") << "foreign-beside"
                                                            << "foreign";
    }
    // The test goes in three steps over the same bad file: damage it, open it for reading only,
    // then open it to record. The copy taken after the damage is the measure for both openings,
    // first in place and then under the new name.
    void aBadFileIsSetAsideAndANewOneStarted() {
        QFETCH(QString, damage);
        QFETCH(QString, kind);
        if (damage == QLatin1String("random")) {
            QByteArray bytes(qsizetype{64} * 1024, Qt::Uninitialized);
            // The fixed seed gives the same bytes in each run, so a failure can be repeated.
            QRandomGenerator generator(42);
            for (char &byte : bytes)
                byte = char(generator.bounded(256));
            QVERIFY(writeFile(path(), bytes));
        } else if (damage == QLatin1String("text")) {
            QVERIFY(writeFile(path(), "address,outcome\n127.0.7.2,succeeded\n"));
        } else if (damage == QLatin1String("foreign")) {
            RawDatabase raw(path());
            // With a rollback journal the finished database is one file, so the copy taken of the
            // main file holds all of it.
            QVERIFY(raw.exec(QStringLiteral("PRAGMA journal_mode = DELETE")));
            QVERIFY(raw.exec(QStringLiteral("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)")));
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO moz_places (url) VALUES ('https://example.org/')")));
        } else {
            {
                UpdateHistory history(path(), &m_log);
                UpdateAttempt attempt = attemptOf(QStringLiteral("127.0.7.2"), 1000, Kind::Failed);
                attempt.outcome.failureText = QString(300, QLatin1Char('x'));
                // 400 rows with a text of 300 letters make at least 120000 bytes, well past the
                // 65536 checked below. The file must be that large so that cutting and overwriting
                // hit pages that hold rows.
                for (int i = 0; i < 400; ++i)
                    history.record(attempt);
            }
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            QVERIFY(size > qint64{64} * 1024);
            if (damage == QLatin1String("truncated")) {
                // The first page is kept, so the file still begins like a database, but its header
                // and tree speak of pages that are no longer there.
                QVERIFY(file.resize(size / 2));
            } else if (damage == QLatin1String("overwritten")) {
                // Page 2 onwards: the header stays sound, the tree does not.
                QVERIFY(file.seek(4096));
                // Three pages are filled, from byte 4096 up to 16383, and the size check above
                // makes sure they lie inside the file. This counts on pages of 4096 bytes,
                // SQLite's default.
                QVERIFY(file.write(QByteArray(qsizetype{3} * 4096, '\x5a')) == qint64{3} * 4096);
            } else if (damage == QLatin1String("foreign-beside")) {
                // Our own handle is closed before SQLite opens the file. On Unix, closing any
                // handle to a file drops the locks the process holds on it, so a handle closed
                // later could take SQLite's locks away.
                file.close();
                RawDatabase raw(path());
                QVERIFY(raw.exec(QStringLiteral("CREATE TABLE settings (key TEXT, value TEXT)")));
            }
        }
        const QByteArray before = contentsOf(path());
        m_log.clear();

        // A program that only reads says what is wrong and leaves the file where and as it is.
        {
            // With read access the failure is given through openFailure only in words; no new
            // history is started in its place, so the reader stays closed.
            const UpdateHistory reader(path(), &m_log, UpdateHistory::Access::Read);
            QVERIFY(!reader.isOpen());
            QVERIFY2(reader.openFailure().contains(QStringLiteral("left as it is")), qPrintable(reader.openFailure()));
            QVERIFY(reader.setAsidePath().isEmpty());
        }
        QCOMPARE(contentsOf(path()), before);
        // Looks for a set-aside name of the kind expected, such as one with .damaged- in it,
        // beside the history. The bytes being equal would not show a second copy.
        QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("*.%1-*").arg(kind)}, QDir::Files),
                 QStringList());
        // The reader may have reported the same problem, so the log is emptied to let the count of
        // one below belong to the recording program alone.
        m_log.clear();

        UpdateHistory history(path(), &m_log);
        QVERIFY2(history.isOpen(), qPrintable(history.openFailure()));
        // The old file is kept whole under a name that says why and when.
        const QString aside = history.setAsidePath();
        // The name is the old one plus the reason and a UTC time: eight digits, a T, six digits
        // and a Z. The pattern is tied to the end, so nothing may follow the time.
        QVERIFY(QRegularExpression(QStringLiteral("/history\\.sqlite\\.%1-\\d{8}T\\d{6}Z$").arg(kind))
                    .match(aside)
                    .hasMatch());
        // Equal to the bytes from before the opening: checking the file must not have repaired,
        // converted or checkpointed it on the way to its new name.
        QCOMPARE(contentsOf(aside), before);
        // Said once, in the event log and to the caller.
        QCOMPARE(history.notices().size(), 1);
        // People read the path in their system's own separators.
        QVERIFY2(history.notices()[0].contains(QDir::toNativeSeparators(aside)), qPrintable(history.notices()[0]));
        QVERIFY(history.notices()[0].contains(QStringLiteral("set aside")));
        QCOMPARE(m_log.records().size(), size_t(1));
        QCOMPARE(m_log.records().front().message, history.notices()[0]);
        QCOMPARE(int(m_log.records().front().kind), int(EventRecord::Kind::Error));
        // The new one is empty and works.
        QCOMPARE(history.query({}).size(), 0);
        history.record(attemptOf(QStringLiteral("127.0.7.5"), 1000));
        QCOMPARE(history.query({}).size(), 1);
        // and is kept: the next opening finds nothing to set aside.
        UpdateHistory again(path(), &m_log);
        // Also guards against a new file that the next opening would itself take for damaged or
        // foreign, which would set a history aside at each start.
        QVERIFY(again.notices().isEmpty());
        QCOMPARE(again.query({}).size(), 1);
    }

    // A newer version's history is never moved, neither by a reader nor by a program that records:
    // both read what this version understands of it, and nothing is written into it.
    void aNewerVersionsFileIsReadAndNeverMoved_data() {
        // The two columns are independent, so the four rows are all their combinations. Both kinds
        // of access must end in the same state, which is why the test has a single set of checks.
        QTest::addColumn<bool>("rollbackJournal");
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false << false;
        QTest::newRow("opened to record") << false << true;
        // Its journal mode is part of its header: switching it would change the file.
        QTest::newRow("rollback journal, read") << true << false;
        QTest::newRow("rollback journal, opened to record") << true << true;
    }
    void aNewerVersionsFileIsReadAndNeverMoved() {
        QFETCH(bool, rollbackJournal);
        QFETCH(bool, write);
        {
            UpdateHistory history(path(), &m_log);
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
            history.record(attemptOf(QStringLiteral("127.0.7.3"), 2000, Kind::Failed));
        }
        {
            // What a newer build would have done: a column and a table more, and its version.
            RawDatabase raw(path());
            if (rollbackJournal)
                QVERIFY(raw.exec(QStringLiteral("PRAGMA journal_mode = DELETE")));
            // The added column and table stand for changes this version knows nothing of. Reading
            // must ask for the columns it knows and must not take the extra table as a sign of
            // another program's file.
            QVERIFY(raw.exec(QStringLiteral("ALTER TABLE attempt ADD COLUMN energy REAL")));
            QVERIFY(raw.exec(QStringLiteral("CREATE TABLE rollout_state (id TEXT PRIMARY KEY)")));
            // One above our own is the smallest version that counts as newer, so the comparison is
            // tested at its edge.
            QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(UpdateHistory::schemaVersion() + 1)));
        }
        const QByteArray before = contentsOf(path());
        m_log.clear();

        UpdateHistory history(path(), &m_log, write ? UpdateHistory::Access::Write : UpdateHistory::Access::Read);
        // Open here means that it can be read. Whether it can be recorded into is a separate
        // question, answered by isWritable, and this is a case where the two differ.
        QVERIFY2(history.isOpen(), qPrintable(history.openFailure()));
        QVERIFY(history.isOwnedByNewer());
        QVERIFY(!history.isWritable());
        QVERIFY(history.setAsidePath().isEmpty());
        QStringList read;
        for (const UpdateHistory::Row &row : history.query({}))
            read << row.attempt.address;
        QCOMPARE(read, QStringList({"127.0.7.3", "127.0.7.2"}));
        // Said once, in the event log and to the caller.
        QCOMPARE(history.notices().size(), 1);
        QVERIFY2(history.notices()[0].contains(QStringLiteral("belongs to a newer version of Tavro")),
                 qPrintable(history.notices()[0]));
        QCOMPARE(m_log.records().size(), size_t(1));
        // Nothing is recorded into it: an attempt is counted as not recorded, with the reason.
        QVERIFY_THROWS_EXCEPTION(Failure, history.record(attemptOf(QStringLiteral("127.0.7.4"), 3000)));
        // Unlike record(), submit() does not throw: the attempt is given up later, so the count of
        // unrecorded attempts has to be waited for while the event loop runs.
        history.submit(attemptOf(QStringLiteral("127.0.7.4"), 3000));
        QTRY_COMPARE(history.unrecorded(), 1);
        QVERIFY2(history.recordingProblem().contains(QStringLiteral("newer version")),
                 qPrintable(history.recordingProblem()));
        // An empty list says only that there is nothing new to tell, not that writing began; a
        // successful start in readingChangesNothingOnDisk returns the same. Callers have to ask
        // isWritable afterwards.
        QCOMPARE(history.startWriting(), QStringList());
        QVERIFY(!history.isWritable());
        QCOMPARE(contentsOf(path()), before);
        QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("*.newer-*")}, QDir::Files),
                 QStringList());
    }

    // Reading never makes, migrates or writes anything: an absent history reads as empty and leaves no
    // file or folder behind, and an older one is read at its own schema, byte for byte as it was.
    void readingChangesNothingOnDisk() {
        // The folder is missing as well as the file, so the check after the block can tell whether
        // the reader made either of them.
        const QString absent = QFileInfo(path()).absolutePath() + QStringLiteral("/not-yet/history.sqlite");
        {
            const UpdateHistory reader(absent, &m_log, UpdateHistory::Access::Read);
            // No file means no history yet, which is not a failure for a reader: it counts as open
            // and gives empty results instead of throwing.
            QVERIFY(reader.isOpen());
            QVERIFY(reader.query({}).isEmpty());
            QCOMPARE(reader.count({}), 0);
            QVERIFY(reader.inventory({}).empty());
            QVERIFY(reader.notices().isEmpty());
        }
        QVERIFY(!QFileInfo::exists(QFileInfo(absent).absolutePath()));

        {
            UpdateHistory history(path(), &m_log);
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
        }
        {
            // The first schema, in the journal mode older files have.
            RawDatabase raw(path());
            // The journal mode is part of the file's header, so a reader that switched the file to
            // WAL would be caught by the comparison of bytes below.
            QVERIFY(raw.exec(QStringLiteral("PRAGMA journal_mode = DELETE")));
            QVERIFY(backToTheFirstSchema(raw));
        }
        const QByteArray before = contentsOf(path());
        {
            UpdateHistory reader(path(), &m_log, UpdateHistory::Access::Read);
            QVERIFY2(reader.isOpen(), qPrintable(reader.openFailure()));
            QVERIFY(!reader.isWritable());
            QCOMPARE(reader.query({}).size(), 1);
            // The first schema has no inventory tables at all. The reader must answer with nothing
            // rather than fail on a missing table, since it may not migrate the file to get one.
            QVERIFY(reader.inventory({}).empty());
            QCOMPARE(contentsOf(path()), before);
            // Once it must record, it becomes a history of this version.
            QCOMPARE(reader.startWriting(), QStringList());
            // The same object goes from reading to writing. The two rows found below are the old
            // one, carried through the migration, and the one just recorded.
            QVERIFY(reader.isWritable());
            reader.record(attemptOf(QStringLiteral("127.0.7.9"), 5000));
            QCOMPARE(reader.query({}).size(), 2);
        }
        // The counterpart to the equal bytes above: once migrating and recording are allowed, the
        // same comparison does see a change.
        QVERIFY(contentsOf(path()) != before);
    }

    void anEmptyFileIsANewHistory() {
        // SQLite takes a file of zero bytes as an empty database, so it is not damaged and has
        // nothing worth setting aside.
        QVERIFY(writeFile(path(), {}));
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        QVERIFY(history.setAsidePath().isEmpty());
    }

    void aHistoryThatCannotBeOpenedSaysSoAndRefusesWork() {
        // The folder would have to be made inside a file.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain")), "x"));
        // A regular file stands where the folder would have to be, so making the folder fails
        // whatever rights the user has.
        UpdateHistory history(m_dir->filePath(QStringLiteral("plain/history.sqlite")), &m_log);
        QVERIFY(!history.isOpen());
        QVERIFY(!history.openFailure().isEmpty());
        QCOMPARE(history.notices().size(), 1);
        QCOMPARE(m_log.records().size(), size_t(1));
        // QFAIL is reached only if nothing was thrown. Recording and reading must both fail with
        // the kind Storage; an empty result here would look like a history without attempts, which
        // is what an absent file gives a reader.
        try {
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
            QFAIL("recorded into a history that is not open");
        } catch (const Failure &failure) {
            QCOMPARE(int(failure.kind()), int(Failure::Kind::Storage));
        }
        try {
            history.query({});
            QFAIL("read a history that is not open");
        } catch (const Failure &failure) {
            QCOMPARE(int(failure.kind()), int(Failure::Kind::Storage));
        }
    }

    void readingNarrowsByTimePrefixAndPosition() {
        UpdateHistory history(path(), &m_log);
        // The data is picked for the prefixes below: rollouts that differ in case, an address that
        // begins with another, and a host name, RIG-2-spare, that has nothing to do with its
        // address's last part.
        history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000, Kind::Succeeded, QStringLiteral("Wave-1")));
        history.record(attemptOf(QStringLiteral("127.0.7.21"), 2000, Kind::Failed, QStringLiteral("wave-2")));
        history.record(attemptOf(QStringLiteral("127.0.7.3"), 3000, Kind::Succeeded, QStringLiteral("wave-2")));
        UpdateAttempt unnamed = attemptOf(QStringLiteral("127.0.7.4"), 4000);
        unnamed.hostName = QStringLiteral("RIG-2-spare");
        history.record(unnamed);
        UpdateAttempt endless = attemptOf(QStringLiteral("127.0.7.5"), 0);
        // The end time is taken away after attemptOf has set it, so the row has a start but no
        // end. Such rows must still be found, sorted and paged.
        endless.endedAt = QDateTime();
        history.record(endless);

        const auto addresses = [&history](const UpdateHistory::Filter &filter) {
            QStringList list;
            // read() hands over row by row and goes on as long as the callback returns true. It
            // must agree with query(), which gives the rows as a list, as the paging check below
            // compares the two.
            history.read(filter, [&list](const UpdateHistory::Row &row) {
                list << row.attempt.address;
                return true;
            });
            return list;
        };
        const auto at = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); };
        UpdateHistory::Filter filter;
        // Both limits are included: the attempts that ended at exactly 2000 and 3000 are found,
        // those at 1000 and 4000 are not. The row without an end time falls in no range.
        filter.since = at(2000);
        filter.until = at(3000);
        QCOMPARE(addresses(filter), QStringList({"127.0.7.3", "127.0.7.21"}));
        QCOMPARE(history.count(filter), 2);

        // A miner by the beginning of its address or of its host name, whatever the case.
        filter = {};
        // Here the host names match: rig-2, rig-21 and RIG-2-spare, newest first. In the next case
        // only addresses do, the ones ending in .2 and .21, where the exact address filter would
        // give just the first.
        filter.minerPrefix = QStringLiteral("rig-2");
        QCOMPARE(addresses(filter), QStringList({"127.0.7.4", "127.0.7.21", "127.0.7.2"}));
        filter.minerPrefix = QStringLiteral("127.0.7.2");
        QCOMPARE(addresses(filter), QStringList({"127.0.7.21", "127.0.7.2"}));
        // This text is inside several addresses but at the beginning of none, so a search anywhere
        // in the text would be caught.
        filter.minerPrefix = QStringLiteral("7.2");
        QCOMPARE(addresses(filter), QStringList());
        // The percent sign is a wildcard in SQL's LIKE. It has to be matched as the character it
        // is, otherwise this prefix would return all the rows.
        filter.minerPrefix = QStringLiteral("%");
        QCOMPARE(addresses(filter), QStringList());
        filter = {};
        filter.rolloutPrefix = QStringLiteral("WAVE");
        // Wave-1 once and wave-2 twice make three. The two attempts without a rollout must not be
        // counted.
        QCOMPARE(history.count(filter), 3);

        // Page after page, each starting after the last row of the one before, end times or none.
        QStringList paged;
        filter = {};
        filter.limit = 2;
        for (;;) {
            const QList<UpdateHistory::Row> page = history.query(filter);
            for (const UpdateHistory::Row &row : page)
                paged << row.attempt.address;
            // A page shorter than the limit is the last: five rows with a limit of 2 come as 2, 2
            // and 1. With a multiple of the limit the last page would be empty, and leaving here
            // keeps last() from being called on it.
            if (page.size() < filter.limit)
                break;
            // A position is the end time together with the row's id. The id is needed because
            // several rows may end at the same time, and time alone would repeat or skip some;
            // without an end time endedMs stays unset.
            UpdateHistory::Position after;
            if (page.last().attempt.endedAt.isValid())
                after.endedMs = page.last().attempt.endedAt.toMSecsSinceEpoch();
            after.id = page.last().id;
            filter.after = after;
        }
        QCOMPARE(paged, addresses({}));
        QCOMPARE(paged.size(), 5);
        // A row without an end time sorts after all the others, as if it were the oldest.
        QCOMPARE(paged.last(), QStringLiteral("127.0.7.5"));

        // Stopping early reads no further.
        int taken = 0;
        // The callback returns true for the first row and false for the second, so 2 of the five
        // rows are handed over: the row that says stop has still been delivered.
        history.read({}, [&taken](const UpdateHistory::Row &) { return ++taken < 2; });
        QCOMPARE(taken, 2);
    }

    void aPathThatIsNotOursIsNeverWritten_data() {
        // The column readable is yes, no, or either. Either is for the read-only folder, where
        // reading a WAL database may need a file beside it that cannot be made, so the test takes
        // both answers.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("readable");
        QTest::addColumn<QString>("said");
#ifdef Q_OS_UNIX
        // Elsewhere QFile::link makes a shortcut, a regular file, and folders have no permission bits.
        QTest::newRow("link to another program's database") << "link"
                                                            << "no"
                                                            << "it is a symbolic link";
        QTest::newRow("link to nothing") << "dangling"
                                         << "no"
                                         << "it is a symbolic link";
        QTest::newRow("named pipe") << "fifo"
                                    << "no"
                                    << "it is a named pipe (FIFO)";
        QTest::newRow("read-only folder") << "read-only folder"
                                          << "either"
                                          << "read-only";
#endif
        QTest::newRow("folder") << "folder"
                                << "no"
                                << "it is a folder";
        QTest::newRow("read-only file") << "read-only file"
                                        << "yes"
                                        << "the file is read-only";
    }
    void aPathThatIsNotOursIsNeverWritten() {
        QFETCH(QString, setup);
        QFETCH(QString, readable);
        QFETCH(QString, said);
        // This is the database the link leads to. It must come out unchanged and without company,
        // which the checks at the end look at.
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere/places.sqlite"));
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        {
            RawDatabase raw(elsewhere);
            QVERIFY(raw.exec(QStringLiteral("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)")));
        }
        const QString folder = QFileInfo(path()).absolutePath();
        // Without the rights given back, the temporary folder could not be removed. The guard also
        // runs when a check leaves the test early, and since the history is declared later, it is
        // closed first, with the restrictions still in place.
        auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        });
        if (setup == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, path()));
        } else if (setup == QLatin1String("dangling")) {
            // SQLite would follow the link and make its target, so the listing of this folder at
            // the end would show new.sqlite.
            QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere/new.sqlite")), path()));
#ifdef Q_OS_UNIX
        } else if (setup == QLatin1String("fifo")) {
            // Opening a pipe can wait until another program opens its other end, so the history
            // has to look at the kind of file before it opens it; otherwise this case would hang.
            QVERIFY(::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0);
#endif
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path()));
        } else {
            {
                // The history is closed again before the rights are taken away, so the row is in
                // the main file and readable from there.
                UpdateHistory ours(path(), &m_log);
                ours.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
            }
            // The two cases differ in what is refused: the file itself, or making anything beside
            // it. SQLite needs the second for its journal, so a writable file in a read-only
            // folder cannot be recorded into either.
            if (setup == QLatin1String("read-only file"))
                QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup));
            else
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        // Taken after the setup and before the opening, so a difference later is the history's
        // doing. It covers the link's target folder too.
        const QMap<QString, QByteArray> before = regularFilesUnder(m_dir->path());
        m_log.clear();

        UpdateHistory history(path(), &m_log);
        // The spy can only be connected after the constructor, so it misses what is found while
        // opening; that is in notices() instead. The check further down adds the two and allows
        // exactly one report.
        QSignalSpy failed(&history, &UpdateHistory::recordingFailed);
        QVERIFY(!history.isWritable());
        if (readable != QLatin1String("either"))
            QCOMPARE(history.isOpen(), readable == QLatin1String("yes"));
        if (history.isOpen())
            QCOMPARE(history.query({}).size(), 1);
        // Both are given up by the history's thread, without waiting for anything.
        history.submit(attemptOf(QStringLiteral("127.0.7.3"), 2000));
        history.submit(attemptOf(QStringLiteral("127.0.7.4"), 3000));
        // Giving up happens on the history's own thread, so the count is waited for. After that
        // nothing may be left pending: an attempt is either waiting or counted as unrecorded, not
        // both.
        QTRY_COMPARE(history.unrecorded(), 2);
        QCOMPARE(history.pending(), 0);
        QVERIFY(history.recordingNotice().startsWith(QStringLiteral("2 attempts could not be recorded: ")));

        // Said once, naming the file and why, whether when opening or at the first attempt.
        QCOMPARE(m_log.records().size(), size_t(1));
        const QString report = m_log.records().front().message;
        QVERIFY2(report.contains(QDir::toNativeSeparators(path())) && report.contains(said), qPrintable(report));
        QCOMPARE(history.notices().size() + failed.size(), 1);

        // Every file there was is as it was; reading our own read-only file may add SQLite's shared
        // index beside it, nothing else does.
        const QMap<QString, QByteArray> after = regularFilesUnder(m_dir->path());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        // Just the one file may be in the target's folder: no journal, no shared index and no
        // database made through the dangling link.
        QCOMPARE(QDir(QFileInfo(elsewhere).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("places.sqlite")}));
        // The link must not have been replaced by a new history either, nor moved away under a
        // set-aside name.
        if (setup == QLatin1String("link") || setup == QLatin1String("dangling"))
            QVERIFY(QFileInfo(path()).isSymLink());
    }

    // Another process holds the file with BEGIN EXCLUSIVE for a while, over and over: submitting
    // never waits for it, the event loop keeps turning, and every attempt is written once it lets go.
    void aLockedHistoryNeitherBlocksNorLosesAttempts() {
        constexpr int Rounds = 3;
        constexpr int PerRound = 4;
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isWritable());
        QSignalSpy recorded(&history, &UpdateHistory::recorded);
        for (int round = 0; round < Rounds; ++round) {
            QProcess holder;
            // The helper prints locked once it holds the file, and the test waits for that line.
            // Submitting earlier would be a race that the history could win, and the checks for
            // pending attempts would fail.
            holder.start(WriterProgram, {path(), QStringLiteral("--lock")});
            QVERIFY(holder.waitForReadyRead(20000));
            QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

            // The ticks show that this thread's event loop is free. At 20 ms each, ten of them
            // take about 200 ms during which the lock is held and the attempts wait.
            int ticks = 0;
            QTimer ticker;
            connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start(20);
            // The spy goes on counting over all rounds, so each round compares with its own
            // starting count.
            const qsizetype before = recorded.size();
            for (int i = 0; i < PerRound; ++i)
                history.submit(
                    attemptOf(QStringLiteral("127.0.7.%1").arg(10 + i), qint64{1000} * (round * PerRound + i)));
            // Nothing can be written while the lock is held.
            QCOMPARE(history.pending(), PerRound);
            QCOMPARE(recorded.size(), before);
            // flush gives false when its time runs out and leaves the queue as it was, which the
            // count of pending attempts shows again below.
            QVERIFY(!runTask(history.flush(std::chrono::milliseconds(100))));
            QTRY_VERIFY(ticks >= 10);
            QCOMPARE(history.pending(), PerRound);
            QCOMPARE(recorded.size(), before);

            holder.write("go\n");
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(20000));
            QCOMPARE(holder.exitCode(), 0);
            // True means that the queue was emptied within the time. The signals must have arrived
            // by then as well, since they are counted at once.
            QVERIFY(runTask(history.flush(std::chrono::seconds(15))));
            QCOMPARE(recorded.size(), before + PerRound);
        }
        // Three rounds of four attempts make twelve rows: an attempt written twice after a retry
        // would show here just as a lost one.
        QCOMPARE(history.query({}).size(), Rounds * PerRound);
        QCOMPARE(history.unrecorded(), 0);
        QVERIFY(m_log.records().empty());
    }

    // What is still waiting when the history must close, the queue's overflow included, is kept in its
    // journal and said; the next program that records into the file adds it, once.
    void whatWaitsWhenTheHistoryClosesGoesToItsJournal() {
        // The optional allows the history to be destroyed in the middle of the test, while the
        // lock is still held. It is built in place because a QObject can be neither copied nor
        // moved.
        std::optional<UpdateHistory> history(std::in_place, path(), &m_log);
        QSignalSpy failed(&*history, &UpdateHistory::recordingFailed);
        QProcess holder;
        holder.start(WriterProgram, {path(), QStringLiteral("--lock")});
        QVERIFY(holder.waitForReadyRead(20000));
        constexpr int Over = 3;
        constexpr int Total = UpdateHistory::QueueCapacity + Over;
        for (int i = 0; i < Total; ++i)
            history->submit(attemptOf(QStringLiteral("127.0.7.2"), i));
        // Three more than the queue holds were submitted. pending() stops at the capacity, yet the
        // three are not given up: nothing is unrecorded and no failure was signalled, so they wait
        // elsewhere.
        QCOMPARE(history->pending(), UpdateHistory::QueueCapacity);
        QCOMPARE(history->unrecorded(), 0);
        QCOMPARE(failed.size(), 0);

        // Closed while the other process still holds the file.
        const UpdateHistory::Kept kept = runTask(history->close(std::chrono::milliseconds(100)));
        // The result splits what was still waiting into records kept in the journal and records
        // lost. All of them must be in the first part, the overflow as well as the queue.
        QCOMPARE(kept.journaled, Total);
        QCOMPARE(kept.lost, 0);
        QCOMPARE(m_log.records().size(), size_t(1));
        QVERIFY2(m_log.records().back().message.contains(QStringLiteral("%1 records wait in").arg(Total)),
                 qPrintable(m_log.records().back().message));
        QCOMPARE(history->waiting(), Total);
        // The history is gone before the lock is released, so it cannot write the rows itself;
        // what the next one finds can only come from the journal.
        history.reset();
        holder.write("go\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));

        // A reader sees that they wait and changes nothing.
        {
            const UpdateHistory reader(path(), &m_log, UpdateHistory::Access::Read);
            // waiting() counts the records in the journal and count() the rows in the database, so
            // here the first is the total and the second still 0.
            QCOMPARE(reader.waiting(), Total);
            QCOMPARE(reader.count({}), 0);
        }
        UpdateHistory next(path(), &m_log);
        // The spy is connected after the constructor, so the signal must not come from within it.
        // Merging has to happen afterwards, with its result delivered while the event loop runs.
        QSignalSpy merged(&next, &UpdateHistory::journalMerged);
        QVERIFY(merged.wait(60000));
        QCOMPARE(merged.at(0).at(0).toInt(), Total);
        QCOMPARE(next.count({}), qint64(Total));
        QCOMPARE(next.waiting(), 0);
        QVERIFY(!QFileInfo::exists(next.journalPath()));
    }

    // The journal's lines are read up to the last whole one: a line a killed program cut short is no
    // record, and a line that is not a record of this format is kept aside, never lost.
    void aJournalIsReadUpToItsLastWholeLine_data() {
        // Each case adds its tail behind three whole records. A tail without a newline was cut
        // short and is dropped; one with a newline is a whole line, so if it cannot be read it is
        // put into a separate file.
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("appendAfter");
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("whole lines") << QByteArray() << false << 3 << false;
        QTest::newRow("a last line cut short")
            << QByteArray("{\"v\":1,\"kind\":\"attempt\",\"addr") << false << 3 << false;
        QTest::newRow("a line of a later format")
            << QByteArray("{\"v\":2,\"kind\":\"attempt\"}\n") << false << 3 << true;
        QTest::newRow("not JSON") << QByteArray("\x01\x02 garbage\n") << false << 3 << true;
        // The next program's lines start on a line of their own, after the cut one.
        QTest::newRow("a cut line, then more appended") << QByteArray("{\"v\":1,\"kin") << true << 4 << true;
    }
    void aJournalIsReadUpToItsLastWholeLine() {
        QFETCH(QByteArray, tail);
        QFETCH(bool, appendAfter);
        QFETCH(int, added);
        QFETCH(bool, keptAside);
        // The journal is given the history's path and works out its own from it, so the test and
        // the history come to the same file without further arrangement.
        const HistoryJournal journal(path());
        std::vector<HistoryJournal::Record> records;
        for (int i = 0; i < 3; ++i)
            records.push_back({attemptOf(QStringLiteral("127.0.7.%1").arg(i + 2), 1000 * (i + 1), Kind::Failed), {}});
        // append returns something that is true only on failure, so the check for success is
        // negated.
        QVERIFY(!journal.append(records));
        {
            // The tail is written past the journal's own code, as a killed program would have left
            // it. The block closes the file, and so flushes it, before anything else is appended.
            QFile file(journal.path());
            QVERIFY(file.open(QIODevice::Append));
            file.write(tail);
        }
        // The appended record must not run on from the cut text, or both would be lost. With a
        // line break between them the cut text becomes a whole unreadable line: 3 + 1 records are
        // added and one line is kept aside.
        if (appendAfter)
            QVERIFY(!journal.append({{attemptOf(QStringLiteral("127.0.7.9"), 9000), {}}}));
        // Whole lines are counted as waiting; a line cut short is not one.
        QCOMPARE(journal.count(), int(journal.read().records.size()) + journal.read().unreadable);

        UpdateHistory history(path(), &m_log);
        QSignalSpy merged(&history, &UpdateHistory::journalMerged);
        QVERIFY(merged.wait(20000));
        QCOMPARE(merged.at(0).at(0).toInt(), added);
        const QList<UpdateHistory::Row> rows = history.query({});
        QCOMPARE(rows.size(), added);
        // Every field as it was submitted.
        QCOMPARE(rows.last().attempt.address, QStringLiteral("127.0.7.2"));
        QCOMPARE(rows.last().attempt.outcome.failureText, records[0].attempt->outcome.failureText);
        QCOMPARE(rows.last().attempt.outcome.stage, MinerStatus::Stage::Uploading);
        QCOMPARE(rows.last().attempt.startedAt, records[0].attempt->startedAt);
        // The journal goes away even if it held lines that could not be read, because those were
        // saved to the file looked for below. Left in place, they would be met again at each
        // opening.
        QVERIFY(!journal.exists());
        QCOMPARE(journal.count(), 0);
        const QStringList aside =
            QDir(m_dir->path()).entryList({QStringLiteral("history.sqlite.waiting.jsonl.unread-*")}, QDir::Files);
        QCOMPARE(aside.size(), keptAside ? 1 : 0);
    }

    // A program killed at any moment while it appends loses nothing it had kept: every record it said
    // was on the disk is added, once, and what it cut short is no record.
    void aKillDuringTheJournalsWriteLosesNothingKept() {
        for (int round = 0; round < 3; ++round) {
            const QString file = m_dir->filePath(QStringLiteral("killed-%1.sqlite").arg(round));
            QProcess appender;
            // 100000 records are far more than the appender is let to reach, so the kill falls
            // while it is still writing.
            appender.start(WriterProgram, {file, QStringLiteral("--journal"), QStringLiteral("100000")});
            QVERIFY(appender.waitForStarted(20000));
            int kept = 0;
            // The rounds kill after 20, 60 and 100 reported records, so the cut falls at different
            // lengths of the journal.
            const int killAt = 20 + 40 * round;
            while (kept < killAt && appender.waitForReadyRead(20000)) {
                while (appender.canReadLine())
                    kept = appender.readLine().trimmed().mid(5).toInt();
            }
            QVERIFY(kept >= killAt);
            appender.kill();
            QVERIFY(appender.waitForFinished(20000));
            // Lines printed between the last reading and the kill are still in the pipe. They
            // report records that were on the disk, so they raise the number that must be found.
            while (appender.canReadLine())
                kept = std::max(kept, int(appender.readLine().trimmed().mid(5).toInt()));

            m_log.clear();
            UpdateHistory history(file, &m_log);
            QSignalSpy merged(&history, &UpdateHistory::journalMerged);
            const bool told = merged.wait(60000);
            // If no merge is signalled, the event log's messages are the only hint of why, so they
            // are collected to be shown with the failure.
            QStringList said;
            for (const EventRecord &record : m_log.records())
                said << record.message;
            QVERIFY2(told, qPrintable(said.join(QLatin1Char('\n'))));
            const QList<UpdateHistory::Row> rows = history.query({});
            // There may be more rows than reported records: one can be on the disk whose line was
            // not yet printed. Fewer would mean that a record reported as kept was lost.
            QVERIFY2(rows.size() >= kept, qPrintable(QStringLiteral("%1 rows, %2 kept").arg(rows.size()).arg(kept)));
            // The check relies on the helper giving each record its own toVersion. A record merged
            // twice would then make the set smaller than the list of rows.
            std::set<QString> versions;
            for (const UpdateHistory::Row &row : rows)
                versions.insert(row.attempt.toVersion);
            QCOMPARE(versions.size(), size_t(rows.size()));
            QVERIFY(!HistoryJournal(file).exists());
        }
    }

    // Two programs opening the history at once add the journal's records once between them; one ended
    // after adding them and before removing the journal leaves records the next one skips.
    void twoProcessesMergingAtOnceAddEachRecordOnce() {
        constexpr int Records = 500;
        for (int round = 0; round < 4; ++round) {
            const QString file = m_dir->filePath(QStringLiteral("merged-%1.sqlite").arg(round));
            QProcess appender;
            appender.start(WriterProgram, {file, QStringLiteral("--journal"), QString::number(Records)});
            QVERIFY(appender.waitForFinished(60000));
            QCOMPARE(appender.exitCode(), 0);
            const HistoryJournal journal(file);
            // QFile::copy does not overwrite an existing file, so an old copy has to go first. The
            // copy is needed because a finished merge removes the journal.
            QFile::remove(file + QStringLiteral(".copy"));
            QVERIFY(QFile::copy(journal.path(), file + QStringLiteral(".copy")));

            QProcess first;
            QProcess second;
            // Both are started before either is waited for, so their merges can overlap: one may
            // find the journal half worked through or already gone, and must still end with exit
            // code 0.
            first.start(WriterProgram, {file, QStringLiteral("--merge")});
            second.start(WriterProgram, {file, QStringLiteral("--merge")});
            for (QProcess *process : {&first, &second}) {
                QVERIFY(process->waitForFinished(60000));
                QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
            }
            QVERIFY(!journal.exists());
            {
                const UpdateHistory history(file, &m_log, UpdateHistory::Access::Read);
                QCOMPARE(history.count({}), qint64(Records));
            }
            // The journal back as a program that was killed before removing it left it.
            QVERIFY(QFile::rename(file + QStringLiteral(".copy"), journal.path()));
            UpdateHistory again(file, &m_log);
            QSignalSpy merged(&again, &UpdateHistory::journalMerged);
            QVERIFY(merged.wait(60000));
            // The signal comes even though nothing was added: 0 says that all the records were
            // recognised as rows already in the file. The total below stays at 500, and the
            // journal is removed this time.
            QCOMPARE(merged.at(0).at(0).toInt(), 0);
            QCOMPARE(again.count({}), qint64(Records));
            QVERIFY(!journal.exists());
        }
    }

    void twoProcessesWritingAtOnceLoseNothing() {
        constexpr int Rounds = 5;
        constexpr int PerProcess = 300;
        for (int round = 0; round < Rounds; ++round) {
            // Each round on a new file, so both processes also race to create and migrate it.
            const QString file = m_dir->filePath(QStringLiteral("round-%1.sqlite").arg(round));
            QProcess first;
            QProcess second;
            // The second argument becomes the rollout of the attempts written, which lets the
            // checks below count each process's rows separately.
            first.start(WriterProgram, {file, QStringLiteral("first"), QString::number(PerProcess)});
            second.start(WriterProgram, {file, QStringLiteral("second"), QString::number(PerProcess)});
            for (QProcess *process : {&first, &second}) {
                QVERIFY2(process->waitForFinished(120000), qPrintable(process->errorString()));
                QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                         process->readAllStandardError().constData());
            }
            UpdateHistory history(file, &m_log);
            // Neither process may have taken the other's half-made file for a damaged or foreign
            // one; the rows would then be split between two files.
            QVERIFY(history.notices().isEmpty());
            const auto rows = history.query({});
            // Two times 300 rows. The counts per rollout then show that neither process's loss was
            // hidden by a double entry of the other's.
            QCOMPARE(rows.size(), 2 * PerProcess);
            QCOMPARE(history.query(filterOf({}, QStringLiteral("first"))).size(), PerProcess);
            QCOMPARE(history.query(filterOf({}, QStringLiteral("second"))).size(), PerProcess);
            // A set keeps equal ids once, so 600 ids for 600 rows show that no row was returned
            // twice. Paging by position depends on ids being distinct.
            std::set<qint64> ids;
            for (const UpdateHistory::Row &row : rows)
                ids.insert(row.id);
            QCOMPARE(ids.size(), size_t(2 * PerProcess));
        }
    }
};

// The macro supplies main for the test class. The class is declared in a source file and uses
// Q_OBJECT, so the code moc generates for it has to be included after the declaration.
TAVRO_GUILESS_TEST_MAIN(TestUpdateHistory)
#include "test_update_history.moc"
