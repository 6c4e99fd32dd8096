// Measures the fleet screen with 5,000 miners, offscreen: filling the list, scrolling through it,
// what one miner's change repaints, and the cost of 100 status changes a second. Prints the figures.
#include "app/application_objects.h"
#include "async/delay.h"
#include "async/detached.h"
#include "miner/miner.h"
#include "miner/miner_list_view.h"
#include "miner/miner_manager.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_row_delegate.h"
#include "miner/miner_scan_range.h"
#include "settings/preference_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int FleetSize = 5000;

// A miner with the information a refreshed one has; its status is set by the benchmark.
class BenchMiner final : public Miner {
public:
    explicit BenchMiner(const QString &host) : Miner(QUrl(QStringLiteral("http://") + host + QLatin1Char('/'))) {
        m_info = {QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"), QStringLiteral("korvel"),
                  QStringLiteral("rig-") + host};
        m_fwVersion = QStringLiteral("2024.2.0");
        m_updates = {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.1"), QStringLiteral("SorbexOS"),
                                  QStringLiteral("http://127.0.0.1/images/a.img")),
                     KorvelUpdate(QStringLiteral("stable"), QStringLiteral("2024.2.5"), QStringLiteral("SorbexOS"),
                                  QStringLiteral("http://127.0.0.1/images/b.img"))};
        markFirstRefreshDone();
    }
    int kind() const override { return 9; }
    QString toString() const override { return QStringLiteral("BenchMiner@") + uri().toString(); }
    QCoro::Task<> refresh() override { co_return; }
    QCoro::Task<bool> update(QString, QString) override { co_return true; }

    void setProgress(double progress, bool determinate) {
        m_status.set(determinate, {.progress = progress});
        emit changed();
    }
};

// Forwards to the real row delegate and counts and times the rows it paints.
class CountingDelegate final : public QStyledItemDelegate {
public:
    explicit CountingDelegate(QObject *parent) : QStyledItemDelegate(parent), m_inner(new MinerRowDelegate(this)) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QElapsedTimer clock;
        clock.start();
        m_inner->paint(painter, option, index);
        nanoseconds += clock.nsecsElapsed();
        ++rows;
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return m_inner->sizeHint(option, index);
    }
    void reset() {
        rows = 0;
        nanoseconds = 0;
    }
    mutable qint64 rows = 0;
    mutable qint64 nanoseconds = 0;

private:
    MinerRowDelegate *m_inner;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Changes the status of random miners among the first `among` at a steady rate for a while, and prints
// what that cost.
QCoro::Task<> steadyChanges(QString label, const std::vector<std::shared_ptr<BenchMiner>> &miners, int among,
                            CountingDelegate *counting, int changesPerSecond, int seconds) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, among - 1);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    int changes = 0;
    qint64 lastTick = 0;
    qint64 worstGapNs = 0;
    QElapsedTimer span;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = span.nsecsElapsed();
        if (changes > 0)
            worstGapNs = std::max(worstGapNs, now - lastTick);
        lastTick = now;
        BenchMiner &miner = *miners[size_t(pick(random))];
        miner.setProgress(std::fmod(miner.status().progress() + 0.01, 1.0), true);
        ++changes;
    });
    counting->reset();
    const double cpuBefore = cpuSeconds();
    span.start();
    ticker.start(1000 / changesPerSecond);
    co_await delay(std::chrono::seconds(seconds));
    ticker.stop();
    const double wall = double(span.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("steady changes %s: %d status changes in %.2f s (%.0f/s) among %d miners; %lld rows painted "
                "(%.1f ms painting in all); process CPU %.1f%%; longest gap between changes %.1f ms (planned %d ms)\n",
                qPrintable(label), changes, wall, changes / wall, among, static_cast<long long>(counting->rows),
                double(counting->nanoseconds) / 1e6, 100.0 * cpu / wall, double(worstGapNs) / 1e6,
                1000 / changesPerSecond);
}

QCoro::Task<> run(QWidget *window, MinerKorvelOSView *view, MinerManager *manager, int changesPerSecond, int seconds) {
    // Loopback addresses for names only: the probe below answers without any network.
    const QHostAddress first(QStringLiteral("127.1.0.1"));
    const QHostAddress last(first.toIPv4Address() + quint32(FleetSize - 1));
    std::vector<std::shared_ptr<BenchMiner>> miners;
    for (int i = 0; i < FleetSize; ++i)
        miners.push_back(std::make_shared<BenchMiner>(QHostAddress(first.toIPv4Address() + quint32(i)).toString()));
    QHash<QString, std::shared_ptr<BenchMiner>> byHost;
    for (const auto &miner : miners)
        byHost.insert(miner->name(), miner);
    manager->setProbe([&byHost](const QString &host) -> QCoro::Task<MinerManager::MinerPtr> {
        return [](MinerManager::MinerPtr miner) -> QCoro::Task<MinerManager::MinerPtr> {
            co_return miner;
        }(byHost.value(host));
    });

    auto *list = view->findChild<MinerListView *>(QStringLiteral("minerList"));
    auto *counting = new CountingDelegate(list);
    list->setItemDelegate(counting);

    QElapsedTimer clock;
    clock.start();
    co_await manager->findMiners(MinerScanRange::fromInterval(first, last));
    co_await delay(std::chrono::milliseconds(0));
    std::printf("fill: %lld miners listed in %.1f ms (scan with an instant probe, rows inserted one by one)\n",
                static_cast<long long>(list->model()->rowCount()), double(clock.nsecsElapsed()) / 1e6);

    // Scrolling: the whole list, one wheel step (three rows) at a time, each frame drawn at once.
    QScrollBar *bar = list->verticalScrollBar();
    const int rowHeight = list->sizeHintForRow(0);
    const int step = 3 * rowHeight;
    std::vector<double> frames;
    counting->reset();
    clock.restart();
    for (int value = 0; value <= bar->maximum(); value += step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    const double scrollMs = double(clock.nsecsElapsed()) / 1e6;
    std::sort(frames.begin(), frames.end());
    std::printf("scroll: %zu frames through %d rows (%d px, viewport %d px) in %.1f ms; frame median %.2f ms, "
                "95th %.2f ms, max %.2f ms; %lld rows painted, %.3f ms per row\n",
                frames.size(), FleetSize, bar->maximum() + list->viewport()->height(), list->viewport()->height(),
                scrollMs, frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.back(),
                static_cast<long long>(counting->rows), double(counting->nanoseconds) / 1e6 / double(counting->rows));

    // One miner's change: which rows are painted again.
    bar->setValue(0);
    list->viewport()->repaint();
    co_await delay(std::chrono::milliseconds(50));
    counting->reset();
    QRegion painted;
    struct Recorder final : QObject {
        QRegion *region;
        explicit Recorder(QRegion *r) : region(r) {}
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                *region += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } recorder(&painted);
    list->viewport()->installEventFilter(&recorder);
    miners[3]->setProgress(0.5, true);
    co_await delay(std::chrono::milliseconds(50));
    std::printf("one change: %lld row(s) painted, repainted area %d x %d px (a row is %d px high), %.3f ms\n",
                static_cast<long long>(counting->rows), painted.boundingRect().width(), painted.boundingRect().height(),
                rowHeight, double(counting->nanoseconds) / 1e6);
    list->viewport()->removeEventFilter(&recorder);

    // Statuses changing at a steady rate, the view at the top: first anywhere in the fleet (most
    // changes out of sight), then only among the rows on screen (every change drawn).
    const int visibleRows = list->viewport()->height() / rowHeight + 1;
    co_await steadyChanges(QStringLiteral("anywhere in the fleet"), miners, FleetSize, counting, changesPerSecond,
                           seconds);
    co_await steadyChanges(QStringLiteral("on screen"), miners, visibleRows, counting, changesPerSecond, seconds);
    window->close();
    QApplication::quit();
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // No periodic refresh during the measurement.
    PreferenceStore::instance().setValue(QStringLiteral("self_refresh_interval"), 0);

    QWidget window;
    auto *objects = new ApplicationObjects(&window);
    MinerManager &manager = objects->get<MinerManager>();
    auto *layout = new QVBoxLayout(&window);
    auto *view = new MinerKorvelOSView(&window);
    layout->addWidget(view);
    window.resize(1300, 800);
    window.show();
    if (!view->isLoaded()) {
        std::fprintf(stderr, "the fleet screen did not load its settings\n");
        return 1;
    }
    const int changesPerSecond = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QTimer::singleShot(0, &app, [&] { startDetached(run(&window, view, &manager, changesPerSecond, seconds)); });
    return QApplication::exec();
}
