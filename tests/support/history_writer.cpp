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
#include "core/history/update_history.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[2] == QLatin1String("--lock"))
        return holdLock(arguments[1]);
    if (arguments.size() != 4) {
        std::fputs("usage: history_writer FILE TAG COUNT | history_writer FILE --lock\n", stderr);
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
        for (int i = 0; i < count; ++i) {
            UpdateAttempt attempt;
            attempt.startedAt = QDateTime::currentDateTimeUtc();
            attempt.endedAt = attempt.startedAt;
            attempt.address = QStringLiteral("127.0.9.%1").arg(i % 250 + 1);
            attempt.fromVersion = QStringLiteral("1.0");
            attempt.toVersion = QString::number(i);
            attempt.channel = QStringLiteral("latest");
            attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
            attempt.rolloutId = arguments[2];
            history.record(attempt);
        }
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.text()));
        return 1;
    }
    std::printf("recorded %d\n", count);
    return 0;
}
