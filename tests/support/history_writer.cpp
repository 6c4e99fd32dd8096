// A second process on an update history, for the tests of processes sharing it.
//
//   history_writer FILE TAG COUNT
//
// Records COUNT attempts with the rollout TAG, one commit each, as fast as it can, and prints
// "recorded COUNT". Exits 1 with the failure's text when the history cannot be opened or written.
//
//   history_writer FILE --lock MS
//
// Takes the file's write lock with BEGIN EXCLUSIVE, prints "locked", holds it MS milliseconds and
// lets go, as another program holding the database would.
#include "core/history/update_history.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

namespace {

int holdLock(const QString &file, int ms) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    db.setDatabaseName(file);
    QSqlQuery query(db);
    if (!db.open() || !query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        std::fprintf(stderr, "%s\n", qPrintable(db.isOpen() ? query.lastError().text() : db.lastError().text()));
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    // Nothing else runs in this process: a plain sleep is the other program's long transaction.
    QThread::msleep(static_cast<unsigned long>(ms));
    query.exec(QStringLiteral("COMMIT"));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: history_writer FILE TAG COUNT | history_writer FILE --lock MS\n", stderr);
        return 2;
    }
    if (arguments[2] == QLatin1String("--lock"))
        return holdLock(arguments[1], arguments[3].toInt());
    UpdateHistory history(arguments[1]);
    if (!history.isOpen()) {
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
