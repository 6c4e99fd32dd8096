// The update history's file: its schema and migrations, what a row keeps, the order and filters of
// reading, files that must be set aside rather than written over, and two processes writing at once.

#include "core/eventlog/event_log.h"
#include "core/history/update_history.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>

#include <set>

namespace {

const QString WriterProgram = QStringLiteral(TAVRO_HISTORY_WRITER);

using Kind = MinerUpdateOutcome::Kind;

UpdateAttempt attemptOf(const QString &address, qint64 endedMs, Kind kind = Kind::Succeeded,
                        const QString &rolloutId = {}) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::fromMSecsSinceEpoch(endedMs - 1500, QTimeZone::utc());
    attempt.endedAt = QDateTime::fromMSecsSinceEpoch(endedMs, QTimeZone::utc());
    attempt.address = address;
    attempt.hostName = QStringLiteral("rig-") + address.section(QLatin1Char('.'), -1);
    attempt.model = QStringLiteral("S19");
    attempt.fromVersion = QStringLiteral("2024.2.0");
    attempt.toVersion = QStringLiteral("2.0");
    attempt.channel = QStringLiteral("latest");
    attempt.outcome.kind = kind;
    attempt.rolloutId = rolloutId;
    if (kind == Kind::Failed) {
        attempt.outcome.stage = MinerStatus::Stage::Uploading;
        attempt.outcome.failureKind = Failure::Kind::Network;
        attempt.outcome.failureText = QStringLiteral("Exception: the connection was closed");
    }
    return attempt;
}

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
    explicit RawDatabase(const QString &path) : m_name(QStringLiteral("raw-%1").arg(++s_count)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
    }
    ~RawDatabase() {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &statement) { return QSqlQuery(QSqlDatabase::database(m_name)).exec(statement); }
    QVariant value(const QString &statement) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(statement) && query.next() ? query.value(0) : QVariant();
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestUpdateHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    EventLog m_log;

    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_log.clear();
    }

    void aNewFileGetsTheWholeSchemaAndKeepsRowsAcrossOpenings() {
        {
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
        QVERIFY(m_log.records().empty());
    }

    void anOlderSchemaIsMigratedWithItsRows() {
        {
            UpdateHistory history(path(), &m_log);
            history.record(attemptOf(QStringLiteral("127.0.7.2"), 1000));
        }
        {
            // Back to the first schema: the table without its indexes.
            RawDatabase raw(path());
            for (const QString &index : {QStringLiteral("attempt_by_end"), QStringLiteral("attempt_by_address"),
                                         QStringLiteral("attempt_by_rollout"), QStringLiteral("attempt_by_outcome")})
                QVERIFY(raw.exec(QStringLiteral("DROP INDEX ") + index));
            QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 1")));
        }
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        QCOMPARE(history.query({}).size(), 1);
        RawDatabase raw(path());
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), UpdateHistory::schemaVersion());
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                                          "'attempt_by_%'"))
                     .toInt(),
                 4);
    }

    void aRowKeepsEveryField_data() {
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
        QTest::newRow("other, text with quotes") << int(Kind::Failed) << int(Failure::Kind::Other)
                                                 << int(MinerStatus::Stage::Failed) << "it's \"odd\"; DROP TABLE x";
    }
    void aRowKeepsEveryField() {
        QFETCH(int, kind);
        QFETCH(int, failureKind);
        QFETCH(int, stage);
        QFETCH(QString, failureText);
        UpdateAttempt attempt = attemptOf(QStringLiteral("127.0.7.9"), 1700000000123);
        attempt.outcome.kind = Kind(kind);
        attempt.outcome.failureKind = Failure::Kind(failureKind);
        attempt.outcome.stage = MinerStatus::Stage(stage);
        attempt.outcome.failureText = failureText;
        attempt.rolloutId = QStringLiteral("wave-7");
        attempt.hostName = QStringLiteral("رگ-۹");
        {
            UpdateHistory history(path(), &m_log);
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
        QCOMPARE(raw.value(QStringLiteral("SELECT outcome || '/' || stage || '/' || failure_kind FROM attempt")),
                 QVariant(QStringLiteral("failed/uploading/network")));
        // A row a later build wrote with a kind this one does not know reads as not started.
        QVERIFY(raw.exec(QStringLiteral("UPDATE attempt SET outcome = 'paused-by-wave'")));
        UpdateHistory history(path(), &m_log);
        QCOMPARE(int(history.query({}).at(0).attempt.outcome.kind), int(Kind::NotStarted));
    }

    void readingIsNewestFirstAndFiltered() {
        UpdateHistory history(path(), &m_log);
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
        QCOMPARE(addresses(filterOf({}, QStringLiteral("r2"))), QStringList({"127.0.7.2", "127.0.7.20"}));
        QCOMPARE(addresses(filterOf({}, {}, Kind::Failed)), QStringList({"127.0.7.2", "127.0.7.3"}));
        QCOMPARE(addresses(filterOf(QStringLiteral("127.0.7.2"), {}, Kind::Failed)), QStringList({"127.0.7.2"}));
        QCOMPARE(addresses(filterOf({}, {}, std::nullopt, 2)), QStringList({"127.0.7.4", "127.0.7.2"}));
        QCOMPARE(addresses(filterOf(QStringLiteral("' OR 1=1 --"))), QStringList());
    }

    void aBadFileIsSetAsideAndANewOneStarted_data() {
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
        QTest::newRow("newer schema") << "newer"
                                      << "newer";
    }
    void aBadFileIsSetAsideAndANewOneStarted() {
        QFETCH(QString, damage);
        QFETCH(QString, kind);
        if (damage == QLatin1String("random")) {
            QByteArray bytes(qsizetype{64} * 1024, Qt::Uninitialized);
            QRandomGenerator generator(42);
            for (char &byte : bytes)
                byte = char(generator.bounded(256));
            QVERIFY(writeFile(path(), bytes));
        } else if (damage == QLatin1String("text")) {
            QVERIFY(writeFile(path(), "address,outcome\n127.0.7.2,succeeded\n"));
        } else {
            {
                UpdateHistory history(path(), &m_log);
                UpdateAttempt attempt = attemptOf(QStringLiteral("127.0.7.2"), 1000, Kind::Failed);
                attempt.outcome.failureText = QString(300, QLatin1Char('x'));
                for (int i = 0; i < 400; ++i)
                    history.record(attempt);
            }
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            QVERIFY(size > qint64{64} * 1024);
            if (damage == QLatin1String("truncated")) {
                QVERIFY(file.resize(size / 2));
            } else if (damage == QLatin1String("overwritten")) {
                // Page 2 onwards: the header stays sound, the tree does not.
                QVERIFY(file.seek(4096));
                QVERIFY(file.write(QByteArray(qsizetype{3} * 4096, '\x5a')) == qint64{3} * 4096);
            } else {
                file.close();
                RawDatabase raw(path());
                QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(UpdateHistory::schemaVersion() + 1)));
            }
        }
        const QByteArray before = contentsOf(path());
        m_log.clear();

        UpdateHistory history(path(), &m_log);
        QVERIFY2(history.isOpen(), qPrintable(history.openFailure()));
        // The old file is kept whole under a name that says why and when.
        const QString aside = history.setAsidePath();
        QVERIFY(QRegularExpression(QStringLiteral("/history\\.sqlite\\.%1-\\d{8}T\\d{6}Z$").arg(kind))
                    .match(aside)
                    .hasMatch());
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
        QVERIFY(again.notices().isEmpty());
        QCOMPARE(again.query({}).size(), 1);
    }

    void anEmptyFileIsANewHistory() {
        QVERIFY(writeFile(path(), {}));
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(history.notices().isEmpty());
        QVERIFY(history.setAsidePath().isEmpty());
    }

    void aHistoryThatCannotBeOpenedSaysSoAndRefusesWork() {
        // The folder would have to be made inside a file.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain")), "x"));
        UpdateHistory history(m_dir->filePath(QStringLiteral("plain/history.sqlite")), &m_log);
        QVERIFY(!history.isOpen());
        QVERIFY(!history.openFailure().isEmpty());
        QCOMPARE(history.notices().size(), 1);
        QCOMPARE(m_log.records().size(), size_t(1));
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

    void twoProcessesWritingAtOnceLoseNothing() {
        constexpr int Rounds = 5;
        constexpr int PerProcess = 300;
        for (int round = 0; round < Rounds; ++round) {
            // Each round on a new file, so both processes also race to create and migrate it.
            const QString file = m_dir->filePath(QStringLiteral("round-%1.sqlite").arg(round));
            QProcess first;
            QProcess second;
            first.start(WriterProgram, {file, QStringLiteral("first"), QString::number(PerProcess)});
            second.start(WriterProgram, {file, QStringLiteral("second"), QString::number(PerProcess)});
            for (QProcess *process : {&first, &second}) {
                QVERIFY2(process->waitForFinished(120000), qPrintable(process->errorString()));
                QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                         process->readAllStandardError().constData());
            }
            UpdateHistory history(file, &m_log);
            QVERIFY(history.notices().isEmpty());
            const auto rows = history.query({});
            QCOMPARE(rows.size(), 2 * PerProcess);
            QCOMPARE(history.query(filterOf({}, QStringLiteral("first"))).size(), PerProcess);
            QCOMPARE(history.query(filterOf({}, QStringLiteral("second"))).size(), PerProcess);
            std::set<qint64> ids;
            for (const UpdateHistory::Row &row : rows)
                ids.insert(row.id);
            QCOMPARE(ids.size(), size_t(2 * PerProcess));
        }
    }
};

TAVRO_GUILESS_TEST_MAIN(TestUpdateHistory)
#include "test_update_history.moc"
