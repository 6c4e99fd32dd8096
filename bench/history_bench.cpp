// Measures the update history as a rollout fills it: 10,000 attempts recorded one commit each, then
// the desktop's history page reading them and narrowing them by miner, by rollout and by outcome,
// offscreen. Prints the figures; each filter is held against 50 ms.
#include "core/history/update_history.h"
#include "ui/history/history_filter.h"
#include "ui/history/history_model.h"
#include "ui/history/history_view.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <functional>

#include <cstdio>

namespace {

constexpr int Rows = 10000;
constexpr double FilterBudgetMs = 50.0;

double msSince(const QElapsedTimer &clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

UpdateAttempt attemptOf(int i) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::currentDateTimeUtc();
    attempt.endedAt = attempt.startedAt.addMSecs(1500);
    // 2,000 miners, each updated five times over ten rollouts.
    const int miner = i % 2000;
    attempt.address = QStringLiteral("10.%1.%2.%3").arg(miner / 65536).arg(miner / 256 % 256).arg(miner % 256);
    attempt.hostName = QStringLiteral("rig-%1").arg(miner);
    attempt.model = QStringLiteral("S19");
    attempt.fromVersion = QStringLiteral("2024.2.0");
    attempt.toVersion = QStringLiteral("2024.3.1");
    attempt.channel = QStringLiteral("latest");
    attempt.rolloutId = QStringLiteral("rollout-%1").arg(i / 1000);
    if (i % 10 == 3) {
        attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
        attempt.outcome.stage = MinerStatus::Stage::Uploading;
        attempt.outcome.failureKind = Failure::Kind::HttpStatus;
        attempt.outcome.failureText = QStringLiteral("Exception: Update failed, server responded with: 500");
    } else {
        attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        attempt.outcome.stage = MinerStatus::Stage::Succeeded;
    }
    return attempt;
}

bool report(const char *label, double ms, int shown) {
    const bool met = ms < FilterBudgetMs;
    std::printf("%-38s %8.2f ms, %5d rows shown  %s\n", label, ms, shown, met ? "(under 50 ms)" : "(OVER 50 ms)");
    return met;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    UpdateHistory history(folder.filePath(QStringLiteral("history.sqlite")));
    if (!history.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(history.notices().join(QLatin1Char('\n'))));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Rows; ++i)
        history.record(attemptOf(i));
    const double writeMs = msSince(clock);
    std::printf("recorded %d attempts, one commit each: %.0f ms, %.0f rows/s\n", Rows, writeMs,
                Rows / (writeMs / 1000.0));

    clock.restart();
    HistoryView view(history, nullptr);
    view.resize(1200, 700);
    view.show();
    QCoreApplication::processEvents();
    std::printf("history page built, read and shown:      %8.2f ms, %5d rows\n", msSince(clock),
                view.model()->rowCount());

    auto *miner = view.findChild<QLineEdit *>(QStringLiteral("historyMinerFilter"));
    auto *rollout = view.findChild<QLineEdit *>(QStringLiteral("historyRolloutFilter"));
    auto *outcome = view.findChild<QComboBox *>(QStringLiteral("historyOutcomeFilter"));
    bool allMet = true;
    const auto timed = [&](const char *label, const std::function<void()> &change) {
        clock.restart();
        change();
        // The repaint the change causes is part of what the user waits for.
        view.repaint();
        allMet = report(label, msSince(clock), view.filter()->rowCount()) && allMet;
    };
    timed("filter by miner (rig-1234):", [&] { miner->setText(QStringLiteral("rig-1234")); });
    timed("clear the miner filter:", [&] { miner->clear(); });
    timed("filter by rollout (rollout-7):", [&] { rollout->setText(QStringLiteral("rollout-7")); });
    timed("clear the rollout filter:", [&] { rollout->clear(); });
    timed("filter by outcome (failed):", [&] { outcome->setCurrentIndex(2); });
    timed("miner 10.0.4 and failed:", [&] { miner->setText(QStringLiteral("10.0.4")); });
    timed("clear every filter:", [&] {
        miner->clear();
        outcome->setCurrentIndex(0);
    });

    clock.restart();
    view.reload();
    std::printf("read again (after a burst of records):   %8.2f ms\n", msSince(clock));
    return allMet ? 0 : 1;
}
