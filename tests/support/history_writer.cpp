// A second process on an update history, for the tests of processes writing to it at once.
//
//   history_writer FILE TAG COUNT
//
// Records COUNT attempts with the rollout TAG, one commit each, as fast as it can, and prints
// "recorded COUNT". Exits 1 with the failure's text when the history cannot be opened or written.
#include "core/history/update_history.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: history_writer FILE TAG COUNT\n", stderr);
        return 2;
    }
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
