// What keeping a staged rollout in the update history costs: a rollout of 5,000 miners whose updates
// end at once, run with its state kept and without, on the same kind of fleet. Prints the time the
// event loop's thread spent per miner in each run and the difference (against 1 ms a miner), and the
// transactions the history's thread committed per wave (a handful, not one per progress step).

#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/miner/miner.h"
#include "core/miner/miner_scan_range.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

constexpr int FleetSize = 5000;
constexpr double PerMinerBudgetMs = 1.0;

QString addressOf(int index) {
    return QStringLiteral("10.20.%1.%2").arg(index / 250).arg(index % 250 + 1);
}

// The processor time of the calling thread: what the event loop spent, whatever else the machine does.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A miner that takes its image at once and reports the new version: the rollout's own work is all
// there is to time. It passes the transfer gate as a real one does before sending.
class BenchMiner final : public Miner {
public:
    BenchMiner(const QString &host, int number) : Miner(QUrl(QStringLiteral("http://") + host + QLatin1Char('/'))) {
        m_info = {QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"), QStringLiteral("korvel"),
                  QStringLiteral("rig-%1").arg(number)};
        m_fwVersion = QStringLiteral("2024.2.0");
        m_updates = {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.1"), QStringLiteral("SorbexOS"),
                                  QStringLiteral("http://127.0.0.1/images/a.img"))};
        markFirstRefreshDone();
    }
    int kind() const override { return 9; }
    QString toString() const override { return QStringLiteral("BenchMiner@") + uri().toString(); }
    QCoro::Task<> refresh() override { co_return; }
    QCoro::Task<MinerTransfer> update(MinerPasswords, QString, QString version) override {
        co_await passTransferGate();
        m_fwVersion = version;
        MinerTransfer transfer;
        transfer.result = MinerTransfer::Result::Accepted;
        transfer.version = version;
        co_return transfer;
    }
};

QCoro::Task<MinerPasswords> password() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

template <typename T> T finish(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> result;
    QCoro::connect(std::move(task), &loop, [&](T value) {
        result = std::move(value);
        loop.quit();
    });
    if (!result)
        loop.exec();
    return std::move(*result);
}

struct Run {
    double threadMs = 0;
    quint64 transactions = 0;
    int waves = 0;
    bool completed = false;
};

Run rollout(const QString &historyPath, bool kept) {
    UpdateHistory history(historyPath);
    MinerManager manager;
    manager.setMaxProbesInFlight(FleetSize);
    manager.setProbe([](const QString &host) -> QCoro::Task<MinerManager::MinerPtr> {
        const int number = int(QHostAddress(host).toIPv4Address() & 0xffff);
        return [](MinerManager::MinerPtr miner) -> QCoro::Task<MinerManager::MinerPtr> {
            co_return miner;
        }(std::make_shared<BenchMiner>(host, number));
    });
    finish([](MinerManager *manager) -> QCoro::Task<bool> {
        co_await manager->findMiners(
            MinerScanRange::fromInterval(QHostAddress(addressOf(0)), QHostAddress(addressOf(FleetSize - 1))));
        co_return true;
    }(&manager));
    FleetOperations &operations = FleetOperations::of(manager);
    QObject::connect(&operations, &FleetOperations::attemptEnded, &history, &UpdateHistory::submit);
    if (kept)
        operations.keepRolloutsIn(&history);

    UpdateChoices choices;
    choices.channel = QStringLiteral("latest");
    choices.staged = true;
    choices.limit = 50;
    choices.haltAtPercent = 100;
    const std::vector<MinerManager::MinerPtr> miners(manager.begin(), manager.end());
    const UpdatePlan plan = UpdatePlan::of(miners, choices);
    Run run;
    run.waves = int(plan.waves().size());
    // Written before, so that the figures are the rollout's alone.
    finish(history.flush(std::chrono::seconds(60)));
    const quint64 before = history.transactionsWritten();
    const double start = threadMs();
    run.completed = finish(operations.rollout().start(plan, password)) == StagedRollout::State::Completed;
    run.threadMs = threadMs() - start;
    finish(history.flush(std::chrono::seconds(60)));
    run.transactions = history.transactionsWritten() - before;
    return run;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const Run plain = rollout(dir.filePath(QStringLiteral("plain.sqlite")), false);
    const Run kept = rollout(dir.filePath(QStringLiteral("kept.sqlite")), true);
    if (!plain.completed || !kept.completed) {
        std::printf("a rollout did not complete\n");
        return 1;
    }
    const double perMiner = (kept.threadMs - plain.threadMs) / FleetSize;
    std::printf("rollout of %d miners in %d waves, attempts recorded: event loop %.0f ms (%.3f ms a miner), %llu "
                "transactions (%.1f a wave)\n",
                FleetSize, plain.waves, plain.threadMs, plain.threadMs / FleetSize,
                static_cast<unsigned long long>(plain.transactions), double(plain.transactions) / plain.waves);
    std::printf("the same rollout kept in the history: event loop %.0f ms (%.3f ms a miner), %llu transactions "
                "(%.1f a wave)\n",
                kept.threadMs, kept.threadMs / FleetSize, static_cast<unsigned long long>(kept.transactions),
                double(kept.transactions) / kept.waves);
    const bool met = perMiner < PerMinerBudgetMs;
    std::printf("keeping it cost the event loop %.3f ms a miner (%s 1 ms)\n", perMiner, met ? "under" : "OVER");
    return met ? 0 : 1;
}
