// Measures the farm inventory at the size of a big farm. Prints
// - a scan of 10,000 miners recorded in the inventory, the first (all new) and one that finds 100
//   new, 100 missing, 100 moved and 100 reflashed miners, on the calling thread and on the history's
//   writing thread (submitted until told), held against 200 ms;
// - the labels of those 10,000 miners read on the writing thread, as the fleet screen gets them;
// - the fleet screen's rows (model and filter) with 5,000 miners, filtered by a rack label and by a
//   tag, each held against a 16 ms frame.
// Exits 1 when a figure is over its budget.
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/history/update_history.h"
#include "core/miner/miner.h"
#include "core/miner/miner_scan_range.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_list_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int InventorySize = 10000;
constexpr int Changed = 100;
constexpr int FleetSize = 5000;
constexpr double ScanBudgetMs = 200.0;
constexpr double FrameBudgetMs = 16.0;

double msSince(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

const char *verdict(double ms, double budget) {
    return ms < budget ? "within" : "OVER";
}

QString addressOf(int i) {
    return QHostAddress(QHostAddress(QStringLiteral("10.8.0.0")).toIPv4Address() + quint32(i)).toString();
}

QString macOf(int i) {
    return QStringLiteral("02:00:5e:%1:%2:%3")
        .arg(i >> 16 & 0xff, 2, 16, QLatin1Char('0'))
        .arg(i >> 8 & 0xff, 2, 16, QLatin1Char('0'))
        .arg(i & 0xff, 2, 16, QLatin1Char('0'));
}

InventoryScan scanOf(int round) {
    InventoryScan scan;
    scan.endedAt = QDateTime::currentDateTimeUtc().addSecs(round * 60);
    scan.range = MinerScanRange::fromInterval(QHostAddress(addressOf(0)), QHostAddress(addressOf(InventorySize * 2)));
    for (int i = 0; i < InventorySize; ++i) {
        // In the second round: the first hundred are gone, the next hundred moved, the next hundred
        // reflashed, and a hundred new ones came.
        if (round == 1 && i < Changed)
            continue;
        InventorySighting sighting;
        sighting.mac = macOf(i);
        sighting.identity = sighting.mac;
        sighting.address = addressOf(round == 1 && i < 2 * Changed ? i + InventorySize : i);
        sighting.hostName = QStringLiteral("rig-%1").arg(i);
        sighting.model = QStringLiteral("S19");
        sighting.platform = QStringLiteral("aml");
        sighting.fwVersion =
            round == 1 && i >= 2 * Changed && i < 3 * Changed ? QStringLiteral("2025.1.0") : QStringLiteral("2024.2.0");
        scan.seen.push_back(sighting);
    }
    if (round == 1) {
        for (int i = 0; i < Changed; ++i) {
            InventorySighting sighting;
            sighting.mac = macOf(InventorySize + i);
            sighting.identity = sighting.mac;
            sighting.address = addressOf(InventorySize + Changed * 2 + i);
            scan.seen.push_back(sighting);
        }
    }
    return scan;
}

class BenchMiner final : public Miner {
public:
    BenchMiner(const QString &host, int number) : Miner(QUrl(QStringLiteral("http://") + host + QLatin1Char('/'))) {
        m_info = {QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"), QStringLiteral("korvel"),
                  QStringLiteral("rig-%1").arg(number)};
        m_fwVersion = QStringLiteral("2024.2.0");
        markFirstRefreshDone();
    }
    int kind() const override { return 9; }
    QString toString() const override { return QStringLiteral("BenchMiner@") + uri().toString(); }
    QCoro::Task<> refresh() override { co_return; }
    QCoro::Task<MinerTransfer> update(MinerPasswords, QString, QString) override {
        MinerTransfer transfer;
        transfer.result = MinerTransfer::Result::Accepted;
        co_return transfer;
    }
};

QCoro::Task<> fill(MinerManager *manager, std::shared_ptr<QHash<QString, std::shared_ptr<BenchMiner>>> byHost) {
    // A lambda's parameter, not the coroutine's.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    manager->setProbe([byHost](const QString &host) -> QCoro::Task<MinerManager::MinerPtr> {
        return [](MinerManager::MinerPtr miner) -> QCoro::Task<MinerManager::MinerPtr> {
            co_return miner;
        }(byHost->value(host));
    });
    co_await manager->findMiners(
        MinerScanRange::fromInterval(QHostAddress(addressOf(0)), QHostAddress(addressOf(FleetSize - 1))));
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    bool over = false;

    QTemporaryDir dir;
    UpdateHistory history(dir.filePath(QStringLiteral("history.sqlite")));
    if (!history.isOpen()) {
        std::printf("the history could not be opened: %s\n", qPrintable(history.openFailure()));
        return 1;
    }
    for (int round = 0; round < 2; ++round) {
        const InventoryScan scan = scanOf(round);
        QElapsedTimer clock;
        clock.start();
        const InventoryChanges changes = history.recordScan(scan);
        const double ms = msSince(clock);
        over = over || ms >= ScanBudgetMs;
        std::printf("inventory of %d miners, scan %d recorded on the calling thread: %.1f ms (%s %.0f ms); %d new, "
                    "%d missing, %d moved, %d changed\n",
                    InventorySize, round + 1, ms, verdict(ms, ScanBudgetMs), ScanBudgetMs,
                    changes.count(InventoryChange::New), changes.count(InventoryChange::Missing),
                    changes.count(InventoryChange::Moved), changes.count(InventoryChange::Changed));
    }
    {
        // The application reads the labels for the fleet screen on the writing thread at start and
        // after each change; here every miner has them.
        QStringList identities;
        for (int i = 0; i < InventorySize; ++i)
            identities << macOf(i);
        LabelChange change;
        change.site = QStringLiteral("North");
        change.rack = QStringLiteral("B3");
        change.addTags = {QStringLiteral("new-psu")};
        history.setLabels(identities, change);
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = 0;
        qsizetype read = 0;
        QObject::connect(&history, &UpdateHistory::labelsRead, &loop, [&](const QHash<QString, MinerLabels> &labels) {
            ms = msSince(clock);
            read = labels.size();
            loop.quit();
        });
        clock.start();
        history.submitLabelsRead();
        loop.exec();
        std::printf("inventory of %d miners, labels read on the writing thread: %.1f ms (%lld names)\n", InventorySize,
                    ms, qlonglong(read));
    }
    {
        // The same second scan again, as the application submits it: the event loop stays free.
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = 0;
        QObject::connect(&history, &UpdateHistory::scanRecorded, &loop, [&] {
            ms = msSince(clock);
            loop.quit();
        });
        const InventoryScan scan = scanOf(1);
        clock.start();
        history.submitScan(scan);
        const double submitMs = msSince(clock);
        loop.exec();
        over = over || ms >= ScanBudgetMs;
        std::printf("inventory of %d miners, a scan submitted to the writing thread: recorded after %.1f ms (%s %.0f "
                    "ms); the GUI thread spent %.2f ms submitting it\n",
                    InventorySize, ms, verdict(ms, ScanBudgetMs), ScanBudgetMs, submitMs);
    }

    auto byHost = std::make_shared<QHash<QString, std::shared_ptr<BenchMiner>>>();
    for (int i = 0; i < FleetSize; ++i)
        byHost->insert(addressOf(i), std::make_shared<BenchMiner>(addressOf(i), i));
    auto *manager = new MinerManager(&app);
    manager->setMaxProbesInFlight(FleetSize);
    {
        // A probe that answers at once can end the scan before the loop runs.
        QEventLoop loop;
        bool filled = false;
        QCoro::connect(fill(manager, byHost), &loop, [&loop, &filled] {
            filled = true;
            loop.quit();
        });
        if (!filled)
            loop.exec();
    }
    FleetOperations &operations = FleetOperations::of(*manager);
    QHash<QString, MinerLabels> labels;
    for (int i = 0; i < FleetSize; ++i) {
        MinerLabels label;
        label.site = QStringLiteral("North");
        label.rack = QStringLiteral("B%1").arg(i / 40);
        label.position = QString::number(i % 40);
        if (i % 10 == 0)
            label.tags = {QStringLiteral("new-psu")};
        labels.insert(addressOf(i), label);
    }
    MinerListModel model(*manager);
    model.setChannel(QStringLiteral("latest"));
    MinerFilterProxy proxy(&model);
    {
        QElapsedTimer clock;
        clock.start();
        operations.noteLabels(labels);
        const double ms = msSince(clock);
        std::printf("fleet of %d rows, labels of the inventory taken in: %.1f ms\n", FleetSize, ms);
    }
    {
        // The usual change: one rack of 40 miners moved to another row of the farm.
        for (int i = 0; i < 40; ++i)
            labels[addressOf(i)].rack = QStringLiteral("C1");
        QElapsedTimer clock;
        clock.start();
        operations.noteLabels(labels);
        const double ms = msSince(clock);
        over = over || ms >= FrameBudgetMs;
        std::printf("fleet of %d rows, one rack of 40 relabelled: %.1f ms (%s a %.0f ms frame)\n", FleetSize, ms,
                    ms < FrameBudgetMs ? "within" : "over", FrameBudgetMs);
    }
    for (const QString &words : {QStringLiteral("b3"), QStringLiteral("new-psu"), QString()}) {
        QElapsedTimer clock;
        clock.start();
        proxy.setFilterText(words);
        const double ms = msSince(clock);
        over = over || ms >= FrameBudgetMs;
        std::printf("fleet of %d rows filtered by \"%s\": %d shown in %.2f ms (%s a %.0f ms frame)\n", FleetSize,
                    qPrintable(words), proxy.rowCount(), ms, verdict(ms, FrameBudgetMs), FrameBudgetMs);
    }
    return over ? 1 : 0;
}
