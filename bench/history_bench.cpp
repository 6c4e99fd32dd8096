// Measures the update history at the size of a long-lived farm: 200,000 attempts, one of them with
// a 100 KB reason. Prints
// - the writer thread's rate for attempts submitted one by one (one commit each);
// - `tavro-cli history` in each format over the whole history, stdout to /dev/null: wall time and
//   the child's peak resident memory, held against 3 s and 60 MB;
// - the desktop's history page, offscreen: opening it and narrowing it by miner, rollout and outcome,
//   held against 100 ms.
// - the desktop's first frame with the history page, with no history and with this one (within 50 ms
//   of each other), the page's first rows (against 100 ms) and, while it is filtered, the longest time
//   the window's thread was busy (against a 16 ms frame).
// Exits 1 when a figure is over its budget.
#include "core/history/update_history.h"
#include "ui/history/history_filter.h"
#include "ui/history/history_model.h"
#include "ui/history/history_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <functional>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int Rows = 200000;
constexpr int Submitted = 2000;
constexpr qsizetype LongCell = 100 * 1024;
constexpr double PageBudgetMs = 100.0;
constexpr double FrameBudgetMs = 16.0;
// How much later the first frame may come with a large history than with none.
constexpr double FirstFrameSpreadMs = 50.0;
constexpr double CliBudgetS = 3.0;
constexpr double CliBudgetMb = 60.0;

double msSince(const QElapsedTimer &clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

UpdateAttempt attemptOf(int i) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::fromMSecsSinceEpoch(qint64{1700000000000} + qint64{i} * 60000, Qt::UTC);
    attempt.endedAt = attempt.startedAt.addMSecs(1500);
    // 5,000 miners, each updated forty times over two hundred rollouts.
    const int miner = i % 5000;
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

// The bulk of the rows in one transaction of the bench's own: a commit each would measure the disk.
bool fill(const QString &path) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery query(db);
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(QStringLiteral("INSERT INTO attempt (started_at, ended_at, address, host_name, model, "
                                     "from_version, to_version, channel, outcome, stage, failure_kind, failure_text, "
                                     "rollout_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < Rows - Submitted; ++i) {
            const UpdateAttempt attempt = attemptOf(i);
            const bool failed = attempt.outcome.kind == MinerUpdateOutcome::Kind::Failed;
            // Texts are never NULL in the file.
            QString reason = failed ? attempt.outcome.failureText : QStringLiteral("");
            if (i == Rows / 2)
                reason = QString(LongCell, QLatin1Char('x'));
            for (const QVariant &value :
                 {QVariant(attempt.startedAt.toMSecsSinceEpoch()), QVariant(attempt.endedAt.toMSecsSinceEpoch()),
                  QVariant(attempt.address), QVariant(attempt.hostName), QVariant(attempt.model),
                  QVariant(attempt.fromVersion), QVariant(attempt.toVersion), QVariant(attempt.channel),
                  QVariant(failed ? QStringLiteral("failed") : QStringLiteral("succeeded")),
                  QVariant(failed ? QStringLiteral("uploading") : QStringLiteral("succeeded")),
                  QVariant(failed ? QStringLiteral("http-status") : QString(QLatin1String(""))), QVariant(reason),
                  QVariant(attempt.rolloutId)})
                query.addBindValue(value);
            if (!query.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
                return false;
            }
        }
        query.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return true;
}

// Runs tavro-cli with the history in dataHome; wall seconds and the child's peak resident megabytes.
bool runCli(const QString &dataHome, const QString &format, double &seconds, double &megabytes) {
    const QByteArray program = QByteArrayLiteral(TAVRO_CLI_PROGRAM);
    QList<QByteArray> arguments{program, "history", "--format", format.toUtf8()};
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable) {
        if (!QByteArray(*variable).startsWith("XDG_DATA_HOME="))
            environment << QByteArray(*variable);
    }
    environment << "XDG_DATA_HOME=" + QFile::encodeName(dataHome);
    std::vector<char *> envp;
    for (QByteArray &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return false;
    seconds = msSince(clock) / 1000.0;
    megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The longest time the GUI thread went without running its event loop, from a timer that should fire
// every millisecond.
class StallWatch final {
public:
    StallWatch() {
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.restart();
        });
        m_since.start();
        m_tick.start();
    }
    void restart() {
        m_longest = 0;
        m_since.restart();
    }
    double longestMs() const { return std::max(m_longest, m_since.nsecsElapsed()) / 1e6; }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void waitForRows(const UpdateHistory &history, HistoryView &view) {
    QElapsedTimer waited;
    waited.start();
    while ((!history.isReady() || view.model()->isReading()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Notes the first paint of the widget it watches.
class PaintSpy final : public QObject {
public:
    explicit PaintSpy(bool &painted) : m_painted(painted) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool &m_painted;
};

// From making the history to the first frame of its page painted.
double firstFrameMs(const QString &path) {
    QElapsedTimer clock;
    clock.start();
    UpdateHistory history(path);
    HistoryView view(history, nullptr);
    view.resize(1200, 700);
    bool painted = false;
    PaintSpy spy(painted);
    view.installEventFilter(&spy);
    view.show();
    while (!painted && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return msSince(clock);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString dataHome = folder.filePath(QStringLiteral("data"));
    const QString path = dataHome + QStringLiteral("/Tavro/history.sqlite");
    bool allMet = true;

    {
        UpdateHistory history(path);
        if (!history.isOpen()) {
            std::fprintf(stderr, "%s\n", qPrintable(history.notices().join(QLatin1Char('\n'))));
            return 1;
        }
    }
    QElapsedTimer clock;
    clock.start();
    if (!fill(path)) {
        std::fputs("the history could not be filled\n", stderr);
        return 1;
    }
    std::printf("filled %d attempts in one transaction:        %8.0f ms\n", Rows - Submitted, msSince(clock));

    UpdateHistory history(path);
    clock.restart();
    for (int i = Rows - Submitted; i < Rows; ++i)
        history.submit(attemptOf(i));
    const double submitMs = msSince(clock);
    bool flushed = false;
    QCoro::Task<bool> flushing = history.flush(std::chrono::minutes(5));
    QCoro::connect(std::move(flushing), &app, [&](bool done) {
        flushed = done;
        app.quit();
    });
    app.exec();
    const double writtenMs = msSince(clock);
    std::printf("submitted %d attempts: %.2f ms on the GUI thread; written one commit each in %.0f ms, %.0f rows/s%s\n",
                Submitted, submitMs, writtenMs, Submitted / (writtenMs / 1000.0), flushed ? "" : " (NOT ALL WRITTEN)");
    allMet = flushed && allMet;

    for (const QString &format : {QStringLiteral("table"), QStringLiteral("csv"), QStringLiteral("json")}) {
        double seconds = 0;
        double megabytes = 0;
        const bool ran = runCli(dataHome, format, seconds, megabytes);
        const bool met = ran && seconds < CliBudgetS && megabytes < CliBudgetMb;
        std::printf("tavro-cli history --format %-5s %d rows: %6.2f s, peak RSS %6.1f MB  %s\n", qPrintable(format),
                    Rows, seconds, megabytes,
                    !ran  ? "(FAILED)"
                    : met ? "(under 3 s and 60 MB)"
                          : "(OVER 3 s or 60 MB)");
        allMet = met && allMet;
    }

    // The desktop's start as far as the history goes: the history made as the application makes it and
    // its page shown, until the first frame is painted. The file is opened and read off the window's
    // thread, so the frame comes as soon with 200,000 rows as with none.
    // The first page a process builds pays for Qt's fonts and style once: that is not the history's.
    firstFrameMs(folder.filePath(QStringLiteral("warm-up/history.sqlite")));
    const QString emptyPath = folder.filePath(QStringLiteral("empty/history.sqlite"));
    const double emptyFrameMs = firstFrameMs(emptyPath);
    const double fullFrameMs = firstFrameMs(path);
    const bool frameMet = fullFrameMs - emptyFrameMs < FirstFrameSpreadMs;
    std::printf("first frame, no history:                 %8.2f ms\n", emptyFrameMs);
    std::printf("first frame, %d attempts:            %8.2f ms  %s\n", Rows, fullFrameMs,
                frameMet ? "(within 50 ms of no history)" : "(OVER 50 ms more than no history)");
    allMet = frameMet && allMet;

    HistoryView view(history, nullptr);
    view.resize(1200, 700);
    StallWatch stalls;
    clock.restart();
    view.show();
    waitForRows(history, view);
    const double openMs = msSince(clock);
    const bool openMet = openMs < PageBudgetMs;
    std::printf("history page shown with its first rows:  %8.2f ms, %5d rows read of %lld  %s\n", openMs,
                view.model()->rowCount(), static_cast<long long>(view.model()->totalCount()),
                openMet ? "(under 100 ms)" : "(OVER 100 ms)");
    allMet = openMet && allMet;

    auto *miner = view.findChild<QLineEdit *>(QStringLiteral("historyMinerFilter"));
    auto *rollout = view.findChild<QLineEdit *>(QStringLiteral("historyRolloutFilter"));
    auto *outcome = view.findChild<QComboBox *>(QStringLiteral("historyOutcomeFilter"));
    const auto timed = [&](const char *label, const std::function<void()> &change) {
        stalls.restart();
        clock.restart();
        change();
        waitForRows(history, view);
        // The repaint the rows cause is part of what the user waits for.
        view.repaint();
        const double ms = msSince(clock);
        const double stall = stalls.longestMs();
        const bool met = ms < PageBudgetMs && stall < FrameBudgetMs;
        std::printf("%-40s %8.2f ms, longest frame %5.2f ms, %6lld rows match  %s\n", label, ms, stall,
                    static_cast<long long>(view.model()->matchingCount()),
                    met ? "(under 100 ms, frames under 16 ms)" : "(OVER 100 ms or a frame over 16 ms)");
        allMet = met && allMet;
    };
    timed("filter by miner (rig-1234):", [&] { miner->setText(QStringLiteral("rig-1234")); });
    timed("filter by miner address (10.0.4.):", [&] { miner->setText(QStringLiteral("10.0.4.")); });
    timed("clear the miner filter:", [&] { miner->clear(); });
    timed("filter by rollout (rollout-7):", [&] { rollout->setText(QStringLiteral("rollout-7")); });
    timed("clear the rollout filter:", [&] { rollout->clear(); });
    // The choices list "all" first, then Succeeded, Not confirmed, Failed.
    timed("filter by outcome (failed):", [&] { outcome->setCurrentIndex(3); });
    timed("miner 10.0.4. and failed:", [&] { miner->setText(QStringLiteral("10.0.4.")); });
    timed("clear every filter:", [&] {
        miner->clear();
        outcome->setCurrentIndex(0);
    });
    // A fast typist, a key every 80 ms: each key starts a read, the earlier ones are dropped when they
    // come back; what the user waits for is the rows after the last key.
    timed("typed, rows after the last key (rig-12):", [&] {
        const QString typed = QStringLiteral("rig-12");
        for (qsizetype i = 0; i + 1 < typed.size(); ++i) {
            miner->setText(miner->text() + typed.at(i));
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 80)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        clock.restart();
        miner->setText(typed);
    });
    timed("clear the miner filter again:", [&] { miner->clear(); });

    clock.restart();
    const int before = view.model()->rowCount();
    view.model()->fetchMore({});
    while (view.model()->rowCount() == before && msSince(clock) < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("the next page, scrolled to:              %8.2f ms\n", msSince(clock));

    clock.restart();
    view.reload();
    waitForRows(history, view);
    std::printf("read again (after a burst of records):   %8.2f ms\n", msSince(clock));
    return allMet ? 0 : 1;
}
