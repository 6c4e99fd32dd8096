// A second process on an update history, for the tests of processes sharing it.
//
//   history_writer FILE TAG COUNT
//
// Records COUNT attempts with the rollout TAG, one commit each, as fast as it can, and prints
// "recorded COUNT". Exits 1 with the failure's text when the history cannot be opened or written, or
// when opening it set the file aside.
//
//   history_writer FILE --lock
//
// Takes the file's write lock with BEGIN EXCLUSIVE, prints "locked", holds it until a line comes on
// its standard input (or it closes) and lets go, as another program holding the database would. The
// test says when: no timing decides what it sees.
//
//   history_writer FILE --journal COUNT
//
// Appends COUNT attempts to the history's journal, one append each (rollout "journal", the version
// its number), and prints "kept N" once the Nth is on the disk: a test may kill it at any moment.
//
//   history_writer FILE --merge
//
// Opens the history to record into it, which adds what its journal holds, waits until the journal is
// gone (at most 30 s) and prints "merged"; exits 1 when it stays.
#include "core/history/history_journal.h"
#include "core/history/update_history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimeZone>

#include <cstdio>

namespace {

int holdLock(const QString &file) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    db.setDatabaseName(file);
    QSqlQuery query(db);
    if (!db.open() || !query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        std::fprintf(stderr, "%s\n", qPrintable(db.isOpen() ? query.lastError().text() : db.lastError().text()));
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    // Nothing else runs in this process: a blocking read is the other program's long transaction.
    char line[16];
    // A closed input lets go as a line does.
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        std::clearerr(stdin);
    query.exec(QStringLiteral("COMMIT"));
    return 0;
}

// Attempts of one run each start a millisecond after the one before: no two are the same attempt.
UpdateAttempt attemptNumbered(int i, const QString &tag) {
    static const qint64 start = QDateTime::currentMSecsSinceEpoch();
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::fromMSecsSinceEpoch(start + i, QTimeZone::utc());
    attempt.endedAt = attempt.startedAt;
    attempt.address = QStringLiteral("127.0.9.%1").arg(i % 250 + 1);
    attempt.fromVersion = QStringLiteral("1.0");
    attempt.toVersion = QString::number(i);
    attempt.channel = QStringLiteral("latest");
    attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
    attempt.rolloutId = tag;
    return attempt;
}

int appendToJournal(const QString &file, int count) {
    const HistoryJournal journal(file);
    for (int i = 0; i < count; ++i) {
        if (const std::optional<QString> failed =
                journal.append({{attemptNumbered(i, QStringLiteral("journal")), {}}})) {
            std::fprintf(stderr, "%s\n", qPrintable(*failed));
            return 1;
        }
        std::printf("kept %d\n", i + 1);
        std::fflush(stdout);
    }
    return 0;
}

int merge(const QString &file) {
    const UpdateHistory history(file);
    if (!history.isWritable()) {
        std::fprintf(stderr, "%s\n", qPrintable(history.notices().join(QLatin1Char('\n'))));
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    while (HistoryJournal(file).exists() && waited.elapsed() < 30000)
        QThread::msleep(20);
    if (HistoryJournal(file).exists())
        return 1;
    std::puts("merged");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[2] == QLatin1String("--lock"))
        return holdLock(arguments[1]);
    if (arguments.size() == 3 && arguments[2] == QLatin1String("--merge"))
        return merge(arguments[1]);
    if (arguments.size() == 4 && arguments[2] == QLatin1String("--journal"))
        return appendToJournal(arguments[1], arguments[3].toInt());
    if (arguments.size() != 4) {
        std::fputs("usage: history_writer FILE TAG COUNT | FILE --lock | FILE --journal COUNT | FILE --merge\n",
                   stderr);
        return 2;
    }
    UpdateHistory history(arguments[1]);
    // Opening a file shared with other writers must never set it aside: their attempts would be lost.
    if (!history.isOpen() || !history.notices().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(history.notices().join(QLatin1Char('\n'))));
        return 1;
    }
    const int count = arguments[3].toInt();
    try {
        for (int i = 0; i < count; ++i)
            history.record(attemptNumbered(i, arguments[2]));
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.text()));
        return 1;
    }
    std::printf("recorded %d\n", count);
    return 0;
}
