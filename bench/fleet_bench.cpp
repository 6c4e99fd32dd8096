// Measures the fleet screen with 5,000 miners, offscreen: filling the list, scrolling through it (also
// with the MAC and labels columns shown), sorting by each column, filtering by words and by status, the summary line,
// what one miner's change repaints, and the cost of 100 status changes a second, plain and while sorted and filtered.
// Prints the figures; every frame is held against the 16 ms of a 60 Hz display.
//
// With --grab DIR it saves instead the screenshots of the fleet screen with 5,000 miners and a filter
// on, in the light and the dark theme, and of the event log page in Persian.
#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/miner/miner.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/preference_store.h"
#include "ui/app/application_objects.h"
#include "ui/app/main_window.h"
#include "ui/app/screen_texts.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/miner/column_title_button.h"
#include "ui/miner/fleet_summary.h"
#include "ui/miner/miner_column_header.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "ui/miner/miner_list_view.h"
#include "ui/miner/miner_row_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int FleetSize = 5000;
constexpr double FrameBudgetMs = 16.0;

const QStringList Models{QStringLiteral("KX19 Pro"), QStringLiteral("KX21"), QStringLiteral("KX9"),
                         QStringLiteral("KX19")};
const QStringList Firmware{QStringLiteral("2024.2.0"), QStringLiteral("2024.3.1"), QStringLiteral("2024.10.0"),
                           QStringLiteral("2023.12.5"), QStringLiteral("2024.9.2")};

// A miner with the information a refreshed one has, varied along the fleet; its status is set by the
// benchmark.
class BenchMiner final : public Miner {
public:
    BenchMiner(const QString &host, int number) : Miner(QUrl(QStringLiteral("http://") + host + QLatin1Char('/'))) {
        const QString &model = Models.at(number % Models.size());
        m_info = {model, number % 7 == 0 ? QStringLiteral("unknown") : QStringLiteral("aml"), QStringLiteral("nand"),
                  QStringLiteral("korvel-%1").arg(number % 13), QStringLiteral("rig-%1").arg(number)};
        m_fwVersion = Firmware.at((number / Models.size()) % Firmware.size());
        m_updates = {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.%1.1").arg(9 + number % 4),
                                  QStringLiteral("SorbexOS"), QStringLiteral("http://127.0.0.1/images/a.img")),
                     KorvelUpdate(QStringLiteral("stable"), QStringLiteral("2024.2.5"), QStringLiteral("SorbexOS"),
                                  QStringLiteral("http://127.0.0.1/images/b.img"))};
        if (model == QLatin1String("KX9"))
            m_updates.clear();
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

    void setProgress(double progress, bool determinate) {
        m_status.set(determinate, {.progress = progress});
        emit changed();
    }
    // How a finished update looks on screen: a full green ring, or an empty red one.
    void setOutcome(bool succeeded) {
        m_status.setStage(succeeded ? MinerStatus::Stage::Succeeded : MinerStatus::Stage::Failed);
        m_status.set(true, {.progress = succeeded ? 1.0 : 0.5, .hasSuccess = succeeded, .hasError = !succeeded});
        settleUpdate(
            MinerUpdateOutcome::of(succeeded ? MinerUpdateOutcome::Kind::Succeeded : MinerUpdateOutcome::Kind::Failed));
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
    MinerRowDelegate *inner() const { return m_inner; }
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

double msSince(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

const char *verdict(double ms) {
    return ms < FrameBudgetMs ? "within" : "OVER";
}

// Every miner with a MAC and most with labels, as a labelled farm has them, and a hundred miners of
// the inventory that the last scan found missing and that are not in the fleet.
void labelFarm(FleetOperations &operations, const std::vector<std::shared_ptr<BenchMiner>> &miners) {
    QHash<QString, MinerLabels> labels;
    for (size_t i = 0; i < miners.size(); ++i) {
        const QString mac = QStringLiteral("02:00:5e:%1:%2:%3")
                                .arg(i >> 16 & 0xff, 2, 16, QLatin1Char('0'))
                                .arg(i >> 8 & 0xff, 2, 16, QLatin1Char('0'))
                                .arg(i & 0xff, 2, 16, QLatin1Char('0'));
        miners[i]->setHardwareAddress(mac);
        if (i % 10 == 9)
            continue;
        MinerLabels label;
        label.site = i < miners.size() / 2 ? QStringLiteral("North") : QStringLiteral("South");
        label.rack = QStringLiteral("R%1").arg(i / 40);
        label.position = QString::number(i % 40 + 1);
        if (i % 3 == 0)
            label.tags = {QStringLiteral("new-psu"), QStringLiteral("fan-%1").arg(i % 4)};
        labels.insert(mac, label);
    }
    operations.noteLabels(labels);
    InventoryChanges changes;
    changes.since = QDateTime::currentDateTimeUtc().addDays(-1);
    changes.at = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 100; ++i) {
        InventoryEntry entry;
        entry.identity = entry.mac = QStringLiteral("02:00:5f:00:00:%1").arg(i, 2, 16, QLatin1Char('0'));
        entry.address = QStringLiteral("127.2.0.%1").arg(i + 1);
        entry.hostName = QStringLiteral("gone-%1").arg(i);
        entry.model = Models.at(i % Models.size());
        entry.fwVersion = Firmware.at(i % Firmware.size());
        entry.change = InventoryChange::Missing;
        changes.entries.push_back(entry);
    }
    operations.noteInventoryChanges(changes);
}

std::vector<std::shared_ptr<BenchMiner>> makeFleet(const QHostAddress &first) {
    std::vector<std::shared_ptr<BenchMiner>> miners;
    miners.reserve(FleetSize);
    for (int i = 0; i < FleetSize; ++i)
        miners.push_back(std::make_shared<BenchMiner>(QHostAddress(first.toIPv4Address() + quint32(i)).toString(), i));
    return miners;
}

// Adds up the region of every paint event of the object it filters.
struct PaintRecorder final : QObject {
    QRegion *region;
    explicit PaintRecorder(QRegion *r) : region(r) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            *region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Scans the fleet into the manager with a probe that answers at once, without any network.
QCoro::Task<> fill(MinerManager *manager, std::vector<std::shared_ptr<BenchMiner>> miners) {
    auto byHost = std::make_shared<QHash<QString, std::shared_ptr<BenchMiner>>>();
    for (const auto &miner : miners)
        byHost->insert(miner->name(), miner);
    // A lambda's parameter, not the coroutine's.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    manager->setProbe([byHost](const QString &host) -> QCoro::Task<MinerManager::MinerPtr> {
        return [](MinerManager::MinerPtr miner) -> QCoro::Task<MinerManager::MinerPtr> {
            co_return miner;
        }(byHost->value(host));
    });
    co_await manager->findMiners(
        MinerScanRange::fromInterval(QHostAddress(miners.front()->name()), QHostAddress(miners.back()->name())));
}

// Changes the status of random miners among the first `among` at a steady rate for a while, and prints
// what that cost.
QCoro::Task<> steadyChanges(QString label, std::vector<std::shared_ptr<BenchMiner>> miners, int among,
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
    const double worstGap = double(worstGapNs) / 1e6;
    std::printf("steady changes %s: %d status changes in %.2f s (%.0f/s) among %d miners; %lld rows painted "
                "(%.1f ms painting in all); process CPU %.1f%%; longest gap between changes %.1f ms (planned %d ms, "
                "%s a frame of lateness)\n",
                qPrintable(label), changes, wall, changes / wall, among, static_cast<long long>(counting->rows),
                double(counting->nanoseconds) / 1e6, 100.0 * cpu / wall, worstGap, 1000 / changesPerSecond,
                verdict(worstGap - 1000.0 / changesPerSecond));
}

// Scrolls the whole list one wheel step (three rows) at a time, each frame drawn at once.
void scrollThrough(const QString &label, MinerListView *list, CountingDelegate *counting) {
    QScrollBar *bar = list->verticalScrollBar();
    const int rowHeight = list->sizeHintForRow(0);
    std::vector<double> frames;
    counting->reset();
    QElapsedTimer clock;
    clock.start();
    for (int value = 0; value <= bar->maximum(); value += 3 * rowHeight) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.push_back(msSince(frame));
    }
    const double scrollMs = msSince(clock);
    // Where the slowest frame was: the first after a change of layout fills the caches.
    const auto slowest = std::max_element(frames.cbegin(), frames.cend()) - frames.cbegin();
    std::sort(frames.begin(), frames.end());
    std::printf("scroll %s: %zu frames through %d rows of %d px (%d px, viewport %d px) in %.1f ms; frame median "
                "%.2f ms, 95th %.2f ms, max %.2f ms at frame %td (%s 16 ms); %lld rows painted, %.3f ms per row\n",
                qPrintable(label), frames.size(), list->model()->rowCount(), rowHeight,
                bar->maximum() + list->viewport()->height(), list->viewport()->height(), scrollMs,
                frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.back(), slowest,
                verdict(frames.back()), static_cast<long long>(counting->rows),
                double(counting->nanoseconds) / 1e6 / double(counting->rows));
    bar->setValue(0);
}

QCoro::Task<> measure(QWidget *window, MinerKorvelOSView *view, MinerManager *manager, int changesPerSecond,
                      int seconds) {
    // Loopback addresses for names only: the probe answers without any network.
    const std::vector<std::shared_ptr<BenchMiner>> miners = makeFleet(QHostAddress(QStringLiteral("127.1.0.1")));
    auto *list = view->findChild<MinerListView *>(QStringLiteral("minerList"));
    auto *shown = qobject_cast<MinerFilterProxy *>(list->model());
    auto *filter = view->findChild<QLineEdit *>(QStringLiteral("fleetFilter"));
    auto *status = view->findChild<QComboBox *>(QStringLiteral("statusFilter"));
    auto *progress = view->findChild<QLabel *>(QStringLiteral("scanProgress"));
    auto *counting = new CountingDelegate(list);
    list->setItemDelegate(counting);

    // The scan's progress line is drawn a few times a second, not after every probe.
    int progressDrawn = 0;
    int probesEnded = 0;
    QString lastProgress;
    const auto watchProgress = QObject::connect(manager, &MinerManager::scanProgressChanged, [&] {
        ++probesEnded;
        if (progress->text() != lastProgress) {
            lastProgress = progress->text();
            ++progressDrawn;
        }
    });
    QElapsedTimer clock;
    clock.start();
    co_await fill(manager, miners);
    co_await delay(std::chrono::milliseconds(0));
    QObject::disconnect(watchProgress);
    std::printf("fill: %d miners listed in %.1f ms (scan with an instant probe, rows inserted one by one); the "
                "progress line changed %d times for %d ended probes\n",
                list->model()->rowCount(), msSince(clock), progressDrawn, probesEnded);
    clock.restart();
    labelFarm(FleetOperations::of(*manager), miners);
    std::printf("labels: MACs and labels of %d miners and 100 missing miners of the inventory told in %.1f ms; "
                "%d rows\n",
                FleetSize, msSince(clock), list->model()->rowCount());

    // The labels column is shown, the MAC column hidden, until the operator asks for it.
    scrollThrough(QStringLiteral("regular rows"), list, counting);
    counting->inner()->setDensity(MinerRowLayout::Density::Compact);
    list->setDensity(MinerRowLayout::Density::Compact);
    scrollThrough(QStringLiteral("compact rows"), list, counting);
    const MinerRowLayout::ExtraColumns both{.mac = true, .labels = true};
    counting->inner()->setExtraColumns(both);
    list->setExtraColumns(both);
    scrollThrough(QStringLiteral("compact rows with MAC and labels"), list, counting);
    counting->inner()->setDensity(MinerRowLayout::Density::Regular);
    list->setDensity(MinerRowLayout::Density::Regular);
    scrollThrough(QStringLiteral("regular rows with MAC and labels"), list, counting);

    // Sorting: a click on each title, ascending then descending, and the frame drawn at once.
    double worstSort = 0;
    QStringList sortFigures;
    for (int column = 0; column < MinerRowLayout::AllColumnCount; ++column) {
        for (int order = 0; order < 2; ++order) {
            QElapsedTimer frame;
            frame.start();
            list->header()->title(column)->click();
            list->viewport()->repaint();
            const double ms = msSince(frame);
            worstSort = std::max(worstSort, ms);
            sortFigures << QStringLiteral("%1%2 %3").arg(column).arg(order == 0 ? "+" : "-").arg(ms, 0, 'f', 1);
        }
        list->header()->title(column)->click();
    }
    std::printf("sort: 5,100 rows by each column, ms per click with its frame (column+ ascending, - descending): "
                "%s; worst %.1f ms (%s 16 ms)\n",
                qPrintable(sortFigures.join(QStringLiteral(", "))), worstSort, verdict(worstSort));

    // Filtering as typed: each key press filters again and draws the frame.
    double worstKey = 0;
    QStringList filterFigures;
    for (const QString &text :
         {QStringLiteral("kx21"), QStringLiteral("2024.10"), QStringLiteral("rig-42"), QStringLiteral("127.1.3."),
          QStringLiteral("kx19 pro korvel-3"), QStringLiteral("zz")}) {
        double worst = 0;
        double total = 0;
        double filtering = 0;
        for (qsizetype length = 1; length <= text.size(); ++length) {
            QElapsedTimer frame;
            frame.start();
            filter->setText(text.left(length));
            filtering += msSince(frame);
            list->viewport()->repaint();
            const double ms = msSince(frame);
            worst = std::max(worst, ms);
            total += ms;
        }
        worstKey = std::max(worstKey, worst);
        filterFigures << QStringLiteral("\"%1\" %2 rows, %3 ms a key of which %4 filtering (worst %5)")
                             .arg(text)
                             .arg(shown->rowCount())
                             .arg(total / double(text.size()), 0, 'f', 1)
                             .arg(filtering / double(text.size()), 0, 'f', 1)
                             .arg(worst, 0, 'f', 1);
        QElapsedTimer frame;
        frame.start();
        filter->clear();
        list->viewport()->repaint();
        worstKey = std::max(worstKey, msSince(frame));
    }
    std::printf("filter: typed into the filter box, each key with its frame: %s; worst %.1f ms (%s 16 ms)\n",
                qPrintable(filterFigures.join(QStringLiteral("; "))), worstKey, verdict(worstKey));

    // A few outcomes for the status filters, then each status with its frame.
    for (int i = 0; i < FleetSize; i += 7)
        miners[size_t(i)]->setOutcome(i % 3 != 0);
    double worstStatus = 0;
    QStringList statusFigures;
    for (int index = 1; index <= status->count(); ++index) {
        QElapsedTimer frame;
        frame.start();
        status->setCurrentIndex(index % status->count());
        list->viewport()->repaint();
        const double ms = msSince(frame);
        worstStatus = std::max(worstStatus, ms);
        statusFigures
            << QStringLiteral("%1 %2 rows %3 ms").arg(status->currentText()).arg(shown->rowCount()).arg(ms, 0, 'f', 1);
    }
    std::printf("status filter: %s; worst %.1f ms (%s 16 ms)\n", qPrintable(statusFigures.join(QStringLiteral(", "))),
                worstStatus, verdict(worstStatus));

    // The summary line over every row.
    const ScreenTexts texts(QStringLiteral("en"));
    QElapsedTimer summaryClock;
    summaryClock.start();
    constexpr int SummaryRuns = 20;
    QString summaryText;
    for (int i = 0; i < SummaryRuns; ++i)
        summaryText = FleetSummary::of(*shown).text(texts, MinerKorvelOSView::SummaryEntries);
    const double summaryMs = msSince(summaryClock) / SummaryRuns;
    std::printf("summary: %.2f ms over %d rows (%s 16 ms; drawn at most every %d ms): %s\n", summaryMs,
                shown->rowCount(), verdict(summaryMs), MinerKorvelOSView::SummaryIntervalMs, qPrintable(summaryText));

    // One miner's change: which rows are painted again, plain and while sorted.
    list->verticalScrollBar()->setValue(0);
    list->viewport()->repaint();
    co_await delay(std::chrono::milliseconds(50));
    QRegion painted;
    PaintRecorder recorder(&painted);
    list->viewport()->installEventFilter(&recorder);
    const int rowHeight = list->sizeHintForRow(0);
    for (const bool sorted : {false, true}) {
        if (sorted)
            list->header()->title(MinerFilterProxy::OffersColumn)->click();
        co_await delay(std::chrono::milliseconds(50));
        painted = QRegion();
        counting->reset();
        miners[size_t(shown->sourceRow(3))]->setProgress(0.5, true);
        co_await delay(std::chrono::milliseconds(50));
        std::printf("one change%s: %lld row(s) painted, repainted area %d x %d px (a row is %d px high), %.3f ms\n",
                    sorted ? " while sorted by offered version" : "", static_cast<long long>(counting->rows),
                    painted.boundingRect().width(), painted.boundingRect().height(), rowHeight,
                    double(counting->nanoseconds) / 1e6);
    }
    list->viewport()->removeEventFilter(&recorder);
    list->header()->title(MinerFilterProxy::OffersColumn)->click();
    list->header()->title(MinerFilterProxy::OffersColumn)->click();
    status->setCurrentIndex(0);

    // Statuses changing at a steady rate, the view at the top: first anywhere in the fleet (most
    // changes out of sight), then only among the rows on screen (every change drawn), then anywhere
    // while the rows are sorted by offered version and filtered.
    const int visibleRows = list->viewport()->height() / rowHeight + 1;
    co_await steadyChanges(QStringLiteral("anywhere in the fleet"), miners, FleetSize, counting, changesPerSecond,
                           seconds);
    co_await steadyChanges(QStringLiteral("on screen"), miners, visibleRows, counting, changesPerSecond, seconds);
    list->header()->title(MinerFilterProxy::OffersColumn)->click();
    filter->setText(QStringLiteral("kx"));
    co_await steadyChanges(QStringLiteral("anywhere, sorted and filtered"), miners, FleetSize, counting,
                           changesPerSecond, seconds);
    window->close();
    QApplication::quit();
}

// Saves the three screenshots into `folder`.
QCoro::Task<> grab(Tavro *root, QString folder) {
    MinerManager &manager = root->objects().get<MinerManager>();
    const std::vector<std::shared_ptr<BenchMiner>> miners = makeFleet(QHostAddress(QStringLiteral("127.1.0.1")));
    co_await fill(&manager, miners);
    // A fleet in the middle of a day's work: some miners selected, some updated, a few failed, some
    // updating.
    std::vector<MinerManager::MinerPtr> selected;
    for (int i = 0; i < FleetSize; ++i) {
        if (i % 9 == 0)
            miners[size_t(i)]->setOutcome(i % 27 != 0);
        else if (i % 11 == 0)
            miners[size_t(i)]->setProgress(0.37, true);
        if (i % 5 < 2)
            selected.push_back(miners[size_t(i)]);
    }
    manager.selectMiners(selected);
    MainWindow &window = root->mainWindow();
    window.resize(1400, 860);
    co_await delay(std::chrono::milliseconds(300));
    auto *view = window.findChild<MinerKorvelOSView *>();
    auto *list = view->findChild<MinerListView *>(QStringLiteral("minerList"));
    view->findChild<QLineEdit *>(QStringLiteral("fleetFilter"))->setText(QStringLiteral("kx21 2024.3"));
    list->header()->title(1)->click();
    list->header()->title(1)->click();
    // A lambda's parameter, not the coroutine's.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    const auto save = [&window, &folder](const QString &name) {
        const QString path = QDir(folder).filePath(name);
        window.grab().save(path);
        std::printf("saved %s\n", qPrintable(path));
    };
    co_await delay(std::chrono::milliseconds(MinerKorvelOSView::SummaryIntervalMs * 2));
    save(QStringLiteral("fleet-5000-filtered-light.png"));
    root->state().toggleTheme();
    co_await delay(std::chrono::milliseconds(2 * Tavro::ThemeFadeMs));
    save(QStringLiteral("fleet-5000-filtered-dark.png"));
    root->state().toggleTheme();
    // Compact rows, in Persian: the whole screen mirrored, the new controls with it.
    view->findChild<QToolButton *>(QStringLiteral("compactRowsButton"))->click();
    root->state().changeLanguage(QStringLiteral("fa"));
    co_await delay(std::chrono::milliseconds(2 * Tavro::ThemeFadeMs + MinerKorvelOSView::SummaryIntervalMs));
    save(QStringLiteral("fleet-5000-filtered-compact-persian.png"));

    EventLog &log = EventLog::instance();
    const qint64 sent = nowMicroseconds();
    const QString url = QStringLiteral("http://127.1.0.3/api/v1/info");
    log.httpRequest(sent, url, QStringLiteral("GET"), {{"Accept", "application/json"}});
    log.httpResponse(sent, 200, {{"Content-Type", "application/json"}},
                     QStringLiteral(R"({"model":"KX21","fw_version":"2024.3.1"})"), url);
    log.error(QStringLiteral("Update installation failed on Miner http://127.1.0.10/: Exception: * Login failed : "
                             "Wrong Password, server responded with: 403"));
    log.info(QStringLiteral("Bulk Update ended with errors."));
    root->state().navigateToPage(3);
    co_await delay(std::chrono::milliseconds(2 * Tavro::ThemeFadeMs));
    save(QStringLiteral("event-log-persian.png"));

    // The question before a range of more than 65,536 addresses is saved.
    root->state().navigateToPage(1);
    co_await delay(std::chrono::milliseconds(2 * Tavro::ThemeFadeMs));
    window.findChild<QLineEdit *>(QStringLiteral("interval_first"))->setText(QStringLiteral("10.0.0.1"));
    window.findChild<QLineEdit *>(QStringLiteral("interval_last"))->setText(QStringLiteral("10.3.255.254"));
    window.findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    co_await delay(std::chrono::milliseconds(2 * Tavro::ThemeFadeMs));
    save(QStringLiteral("settings-large-range-persian.png"));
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

    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String("--grab")) {
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        QTimer::singleShot(0, &app, [&] { startDetached(grab(root.get(), arguments.at(2))); });
        return QApplication::exec();
    }

    QWidget window;
    auto *objects = new ApplicationObjects(&window);
    MinerManager &manager = objects->get<MinerManager>();
    auto *layout = new QVBoxLayout(&window);
    auto *view = new MinerKorvelOSView(manager, &window);
    layout->addWidget(view);
    window.resize(1300, 800);
    window.show();
    if (!view->isLoaded()) {
        std::fprintf(stderr, "the fleet screen did not load its settings\n");
        return 1;
    }
    const int changesPerSecond = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QTimer::singleShot(0, &app, [&] { startDetached(measure(&window, view, &manager, changesPerSecond, seconds)); });
    return QApplication::exec();
}
