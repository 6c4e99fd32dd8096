#include "app/application_objects.h"
#include "app/main_window.h"
#include "app/navigation_bar.h"
#include "app/page_view.h"
#include "app/tavro.h"
#include "app/tavro_state.h"
#include "app/theme.h"
#include "async/delay.h"
#include "async/failure.h"
#include "async/uncaught_error_handler.h"
#include "eventlog/event_log.h"
#include "fake_miner.h"
#include "memory_credential_store.h"
#include "miner/miner_column_header.h"
#include "miner/miner_list_model.h"
#include "miner/miner_list_view.h"
#include "miner/miner_manager.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_row_layout.h"
#include "miner_simulator.h"
#include "settings/preference_store.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"
#include "widgets/browser_launcher.h"
#include "widgets/busy_button.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using MinerPtr = MinerManager::MinerPtr;

namespace {
QStringList messages() {
    QStringList result;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Information || record.kind == EventRecord::Kind::Error)
            result << record.message;
    }
    return result;
}

bool logged(const QString &message) {
    return messages().contains(message);
}

// Miners that a scan finds at their hosts, each after its own delay; other hosts answer nothing.
struct FakeFleet {
    struct Entry {
        std::shared_ptr<FakeMiner> miner;
        int delayMs = 1;
    };
    QHash<QString, Entry> hosts;

    std::shared_ptr<FakeMiner> add(const QString &host, int delayMs = 1) {
        auto miner = FakeMiner::at(host);
        hosts.insert(host, {miner, delayMs});
        return miner;
    }
    MinerManager::Probe probe() {
        return [this](const QString &host) -> QCoro::Task<MinerPtr> { return find(this, host); };
    }
    static QCoro::Task<MinerPtr> find(FakeFleet *fleet, QString host) {
        const Entry entry = fleet->hosts.value(host);
        co_await delay(std::chrono::milliseconds(entry.miner ? entry.delayMs : 1));
        co_return entry.miner;
    }
};

// Stands in for the system's browser: records what it was asked to open, or refuses everything.
struct FakeBrowser {
    QStringList opened;
    bool canLaunch = true;
    BrowserLauncher::Backend previous;

    FakeBrowser() {
        previous = BrowserLauncher::install({[this](const QUrl &) { return canLaunch; },
                                             [this](const QUrl &url) {
                                                 opened << url.toString();
                                                 return true;
                                             }});
    }
    ~FakeBrowser() { BrowserLauncher::install(previous); }
};

// Collects what reaches the handler of uncaught errors.
struct UncaughtErrors {
    QStringList reports;
    UncaughtErrorHandler::Handler previous;
    UncaughtErrors() {
        previous = UncaughtErrorHandler::install([this](const QString &text) { reports << text; });
    }
    ~UncaughtErrors() { UncaughtErrorHandler::install(previous); }
};

// A window like the main one around the page: English, with the application-wide objects above it.
struct Host {
    QWidget window;
    ApplicationObjects *objects = new ApplicationObjects(&window);
    QPointer<MinerKorvelOSView> view;

    explicit Host(const QString &language = QStringLiteral("en")) {
        window.setLocale(QLocale(language));
        window.setLayoutDirection(QLocale(language).textDirection());
        new QVBoxLayout(&window);
        window.resize(1300, 700);
        window.show();
        open();
    }
    ~Host() { close(); }

    MinerManager &manager() const { return objects->get<MinerManager>(); }
    // Builds the page afresh, as the shell does when the user comes back to it.
    void open() {
        view = new MinerKorvelOSView(&window);
        window.layout()->addWidget(view);
        QTRY_VERIFY(view->isLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void close() { delete view; }

    template <typename T = QWidget> T *find(const QString &name) const {
        T *widget = window.findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }
    MinerListView *list() const { return find<MinerListView>(QStringLiteral("minerList")); }
    QAbstractItemModel *model() const { return list()->model(); }
    QString counter() const { return find<QLabel>(QStringLiteral("selectionCounter"))->text(); }
    QCheckBox *selectAll() const { return find<QCheckBox>(QStringLiteral("selectAllBox")); }
    BusyButton *scanButton() const { return find<BusyButton>(QStringLiteral("scanButton")); }
    QPushButton *updateButton() const { return find<QPushButton>(QStringLiteral("updateButton")); }

    QStringList cells(int row) const {
        return model()->index(row, 0).data(MinerListModel::CellTextsRole).toStringList();
    }
    bool ticked(int row) const { return model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; }
    MinerRowLayout layout(int row) const {
        const QModelIndex index = model()->index(row, 0);
        const QFontMetrics metrics(list()->font());
        return MinerRowLayout(list()->visualRect(index), metrics, list()->layoutDirection(),
                              metrics.horizontalAdvance(index.data().toString()));
    }
    void click(const QPoint &point) const { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, point); }
    void clickTitle(int row) const { click(layout(row).title.center()); }
    void clickTick(int row) const { click(layout(row).tickBox.center()); }
    void clickCell(int row, int column) const { click(layout(row).cell[size_t(column)].center()); }
    void clickRing(int row) const { click(layout(row).ring.center()); }
    QImage shown() const { return list()->viewport()->grab().toImage(); }
};

// How far apart two colours are, channel by channel.
int distance(const QColor &a, const QColor &b) {
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

template <typename T> T *childOf(const QWidget *page, const QString &name) {
    T *widget = page ? page->findChild<T *>(name) : nullptr;
    if (!widget)
        qWarning() << "no widget named" << name;
    return widget;
}

void setPreference(const QString &key, const QVariant &value) {
    PreferenceStore::instance().setValue(key, value);
    PreferenceStore::instance().sync();
}
} // namespace

class TestMinerManagerView : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBrowser> m_browser;

    // A manager that already holds fake miners at 127.0.1.2 upward, found by a scan of an earlier page.
    static QList<std::shared_ptr<FakeMiner>> fill(Host &host, FakeFleet &fleet, int count) {
        QList<std::shared_ptr<FakeMiner>> miners;
        for (int i = 0; i < count; ++i)
            miners << fleet.add(QStringLiteral("127.0.1.%1").arg(i + 2));
        host.manager().setProbe(fleet.probe());
        runTask(host.manager().findMiners(MinerScanRange::fromInterval(
            QHostAddress(QStringLiteral("127.0.1.2")), QHostAddress(QStringLiteral("127.0.1.%1").arg(count + 1)))));
        return miners;
    }

private slots:
    void init() {
        PreferenceStore::instance().clear();
        // No periodic refresh unless a test asks for one.
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        setPreference(QStringLiteral("scan_interval_first"), QStringLiteral("127.0.1.1"));
        setPreference(QStringLiteral("scan_interval_last"), QStringLiteral("127.0.1.8"));
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        EventLog::instance().clear();
        Theme::apply(false);
        m_browser = std::make_unique<FakeBrowser>();
    }
    void cleanup() { m_browser.reset(); }

    void emptyFleet() {
        Host host;
        QCOMPARE(host.model()->rowCount(), 0);
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);
        QVERIFY(host.selectAll()->isEnabled());
        QVERIFY(!host.updateButton()->isEnabled());
        QVERIFY(host.scanButton()->isEnabled());
        QCOMPARE(host.counter(), QStringLiteral("( 0 / 0 ) Select All"));
        QCOMPARE(host.scanButton()->text(), QStringLiteral("Scan Network"));
        QCOMPARE(host.list()->header()->titles(),
                 QStringList({QStringLiteral("IP Address"), QStringLiteral("Host Name"), QStringLiteral("Miner Model"),
                              QStringLiteral("Platform"), QStringLiteral("Installation Type"),
                              QStringLiteral("Build Name"), QStringLiteral("Available Version")}));
        // A click on the box of an empty fleet selects nothing, so it stays unticked.
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);
        QVERIFY(!host.updateButton()->isEnabled());
    }

    void headerStandsOverTheCells() {
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 1);
        const MinerColumnHeader *header = host.list()->header();
        const auto columns = MinerRowLayout::columns(header->rect(), header->layoutDirection());
        const MinerRowLayout row = host.layout(0);
        for (size_t i = 0; i < columns.size(); ++i) {
            const QPoint headerLeft = header->mapTo(&host.window, columns[i].topLeft());
            const QPoint cellLeft = host.list()->viewport()->mapTo(&host.window, row.cell[i].topLeft());
            QCOMPARE(headerLeft.x(), cellLeft.x());
            QCOMPARE(columns[i].width(), row.cell[i].width());
        }
        QVERIFY(header->geometry().bottom() < host.list()->viewport()->geometry().top());
    }

    void cells_data() {
        QTest::addColumn<QStringList>("info");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("before the first refresh")
            << QStringList() << QString() << QStringLiteral("latest")
            << QStringList({QStringLiteral("Current:unknown"), {}, {}, {}, {}, {}, QStringLiteral("v-")});
        QTest::newRow("full information, two versions in the channel")
            << QStringList({QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"),
                            QStringLiteral("korvel"), QStringLiteral("rig-07")})
            << QStringLiteral("2024.2.0") << QStringLiteral("latest")
            << QStringList({QStringLiteral("Current:2024.2.0"), QStringLiteral("rig-07"), QStringLiteral("KX19 Pro"),
                            QStringLiteral("aml"), QStringLiteral("nand"), QStringLiteral("korvel"),
                            QStringLiteral("v-2024.3.1, 2024.3.0")});
        QTest::newRow("unknown platform and installation type, other channel")
            << QStringList({QStringLiteral("KX21"), QStringLiteral("unknown"), QStringLiteral("unknown"),
                            QStringLiteral("build-9"), QStringLiteral("rig-12")})
            << QString() << QStringLiteral("stable")
            << QStringList({QStringLiteral("Current:unknown"), QStringLiteral("rig-12"), QStringLiteral("KX21"),
                            QStringLiteral("unknown"), QStringLiteral("unknown"), QStringLiteral("build-9"),
                            QStringLiteral("v-2024.2.5")});
        QTest::newRow("no version in the channel") << QStringList({QStringLiteral("KX19"), QStringLiteral("aml")})
                                                   << QStringLiteral("2024.1.0") << QStringLiteral("beta")
                                                   << QStringList({QStringLiteral("Current:2024.1.0"),
                                                                   {},
                                                                   QStringLiteral("KX19"),
                                                                   QStringLiteral("aml"),
                                                                   {},
                                                                   {},
                                                                   QStringLiteral("v-")});
    }
    void cells() {
        QFETCH(QStringList, info);
        QFETCH(QString, version);
        QFETCH(QString, channel);
        QFETCH(QStringList, expected);
        setPreference(QStringLiteral("software_channel"), channel);
        Host host;
        FakeFleet fleet;
        const auto miner = fill(host, fleet, 1).first();
        const QString url = QStringLiteral("http://127.0.0.1/images/x.img");
        const QList<KorvelUpdate> offered{
            KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.1"), QStringLiteral("S"), url),
            KorvelUpdate(QStringLiteral("stable"), QStringLiteral("2024.2.5"), QStringLiteral("S"), url),
            KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.0"), QStringLiteral("S"), url)};
        // The catalogue is asked only once the information has arrived.
        miner->setInfo(info, version.isNull() ? std::nullopt : std::optional(version),
                       info.isEmpty() ? QList<KorvelUpdate>() : offered);
        QCOMPARE(host.cells(0), expected);
        QCOMPARE(host.model()->index(0, 0).data().toString(), QStringLiteral("127.0.1.2"));
    }

    void percentage_data() {
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("expected");
        QTest::newRow("start") << true << 0.0 << QStringLiteral("0%");
        QTest::newRow("three quarters") << true << 0.75 << QStringLiteral("75%");
        QTest::newRow("almost done") << true << 0.999 << QStringLiteral("99%");
        QTest::newRow("binary fraction") << true << 0.29 << QStringLiteral("29%");
        QTest::newRow("done") << true << 1.0 << QStringLiteral("100%");
        QTest::newRow("spinning keeps the last percentage") << false << 0.42 << QStringLiteral("42%");
    }
    void percentage() {
        QFETCH(bool, hasProgress);
        QFETCH(double, progress);
        QFETCH(QString, expected);
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 1).first()->changeStatus(hasProgress, {.progress = progress});
        QCOMPARE(host.model()->index(0, 0).data(MinerListModel::PercentTextRole).toString(), expected);
    }

    void ringColours_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("hasSuccess");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<QString>("expected");
        QTest::newRow("light, running") << false << false << false << QStringLiteral("text");
        QTest::newRow("light, success") << false << true << false << QStringLiteral("success");
        QTest::newRow("light, error") << false << false << true << QStringLiteral("error");
        QTest::newRow("error wins over success") << false << true << true << QStringLiteral("error");
        QTest::newRow("dark, running") << true << false << false << QStringLiteral("text");
        QTest::newRow("dark, success") << true << true << false << QStringLiteral("success");
    }
    void ringColours() {
        QFETCH(bool, dark);
        QFETCH(bool, hasSuccess);
        QFETCH(bool, hasError);
        QFETCH(QString, expected);
        Theme::apply(dark);
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 1)
            .first()
            ->changeStatus(true, {.progress = 0.5, .hasSuccess = hasSuccess, .hasError = hasError});
        const QPalette palette = Theme::palette(dark);
        const QColor want = expected == QLatin1String("success") ? Theme::successColour(palette)
                            : expected == QLatin1String("error") ? Theme::errorColour(palette)
                                                                 : palette.color(QPalette::Text);
        // Half a turn clockwise from twelve o'clock passes three o'clock.
        const QRect ring = host.layout(0).ring;
        QVERIFY2(distance(host.shown().pixelColor(ring.right() - 1, ring.center().y()), want) < 24,
                 qPrintable(host.shown().pixelColor(ring.right() - 1, ring.center().y()).name()));
    }

    void selectionColours_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("selectedGround");
        QTest::addColumn<QColor>("unselectedGround");
        QTest::newRow("light") << false << QColor(0xFF6CAB68u) << QColor(0xFFE0E0E0u);
        QTest::newRow("dark") << true << QColor(0xFF4B9C44u) << QColor(0xFF424242u);
    }
    void selectionColours() {
        QFETCH(bool, dark);
        QFETCH(QColor, selectedGround);
        QFETCH(QColor, unselectedGround);
        Theme::apply(dark);
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 2);
        host.clickTick(0);
        QVERIFY(host.ticked(0));
        const QImage image = host.shown();
        for (const int row : {0, 1}) {
            const QRect cell = host.layout(row).cell[3];
            const QColor ground = image.pixelColor(cell.left() + 3, cell.top() + 3);
            QCOMPARE(ground, row == 0 ? selectedGround : unselectedGround);
        }
    }

    void rowSelection() {
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 3);
        QCOMPARE(host.counter(), QStringLiteral("( 0 / 3 ) Select All"));

        host.clickTick(1);
        QVERIFY(host.ticked(1));
        QCOMPARE(host.counter(), QStringLiteral("( 1 / 3 ) Select All"));
        QCOMPARE(host.selectAll()->checkState(), Qt::PartiallyChecked);
        QVERIFY(host.updateButton()->isEnabled());

        host.clickCell(1, 4);
        QVERIFY(!host.ticked(1));
        QVERIFY(!host.updateButton()->isEnabled());
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);

        host.clickRing(2);
        host.clickCell(0, 0);
        host.clickTick(1);
        QVERIFY(host.ticked(0) && host.ticked(1) && host.ticked(2));
        QCOMPARE(host.selectAll()->checkState(), Qt::Checked);
        QCOMPARE(host.counter(), QStringLiteral("( 3 / 3 ) Select All"));

        // The title opens the page and leaves the selection alone.
        host.clickTitle(2);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.4")});
        QVERIFY(host.ticked(2));

        // Space on the current row toggles it as a click does.
        host.list()->setFocus();
        host.list()->setCurrentIndex(host.model()->index(0, 0));
        QTest::keyClick(host.list(), Qt::Key_Space);
        QVERIFY(!host.ticked(0));
        QCOMPARE(host.manager().selection().size(), size_t(2));
    }

    void titleThatCannotBeOpened() {
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 1);
        UncaughtErrors errors;
        m_browser->canLaunch = false;
        const QStringList before = messages();
        host.clickTitle(0);
        QTRY_COMPARE(errors.reports, QStringList{QStringLiteral("Could not launch http://127.0.1.2")});
        QVERIFY(m_browser->opened.isEmpty());
        QCOMPARE(messages(), before);
        QVERIFY(!host.ticked(0));
    }

    void selectAllCycle_data() {
        QTest::addColumn<QList<int>>("selectedRows");
        QTest::addColumn<Qt::CheckState>("shown");
        QTest::addColumn<int>("selectedAfter");
        QTest::newRow("unticked selects all") << QList<int>() << Qt::Unchecked << 3;
        QTest::newRow("ticked clears") << QList<int>({0, 1, 2}) << Qt::Checked << 0;
        QTest::newRow("partly ticked clears") << QList<int>({1}) << Qt::PartiallyChecked << 0;
    }
    void selectAllCycle() {
        QFETCH(QList<int>, selectedRows);
        QFETCH(Qt::CheckState, shown);
        QFETCH(int, selectedAfter);
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 3);
        for (const int row : selectedRows)
            host.clickTick(row);
        QCOMPARE(host.selectAll()->checkState(), shown);

        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.manager().selection().size(), size_t(selectedAfter));
        QCOMPARE(host.selectAll()->checkState(), selectedAfter ? Qt::Checked : Qt::Unchecked);
        QCOMPARE(host.counter(), QStringLiteral("( %1 / 3 ) Select All").arg(selectedAfter));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(host.ticked(row), selectedAfter > 0);
        QCOMPARE(host.updateButton()->isEnabled(), selectedAfter > 0);
    }

    void refreshIntervalFollowsTheSettings() {
        setPreference(QStringLiteral("self_refresh_interval"), 7);
        Host host;
        QCOMPARE(host.manager().refreshTimer().interval(), 7000ms);
        // A new interval reaches the manager with the next drawing of the page.
        setPreference(QStringLiteral("self_refresh_interval"), 11);
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.manager().refreshTimer().interval(), 11000ms);
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        host.close();
        host.open();
        QCOMPARE(host.manager().refreshTimer().interval(), 0ms);
        QVERIFY(!host.manager().refreshTimer().isPending());
    }

    void oneMinerChangeRepaintsItsRowOnly() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 5);
        QTest::qWait(50);
        QRegion painted;
        struct Recorder : QObject {
            QRegion *region;
            explicit Recorder(QRegion *r) : region(r) {}
            bool eventFilter(QObject *, QEvent *event) override {
                if (event->type() == QEvent::Paint)
                    *region += static_cast<QPaintEvent *>(event)->region();
                return false;
            }
        } recorder(&painted);
        host.list()->viewport()->installEventFilter(&recorder);
        miners[2]->changeStatus(true, {.progress = 0.5});
        QTRY_VERIFY(!painted.isEmpty());
        QVERIFY2(host.list()->visualRect(host.model()->index(2, 0)).contains(painted.boundingRect()),
                 "a repaint reached beyond the changed row");
        host.list()->viewport()->removeEventFilter(&recorder);
    }

    void aFailedScanIsLoggedAndTheButtonComesBack() {
        Host host;
        host.manager().setProbe([](const QString &) -> QCoro::Task<MinerPtr> {
            return []() -> QCoro::Task<MinerPtr> {
                throw Failure::withMessage(QStringLiteral("the probe broke"));
                co_return MinerPtr();
            }();
        });
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!host.view->isScanning());
        QCOMPARE(messages(), QStringList({QStringLiteral("Network scan started."),
                                          QStringLiteral("Network scan failed: Exception: the probe broke")}));
        QVERIFY(host.scanButton()->isEnabled());
    }

    void duringABulkUpdate() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 3);
        for (const auto &miner : miners)
            miner->updateDuration = 600ms;
        host.clickTick(0);
        host.clickTick(1);
        const QRect tick = host.layout(2).tickBox;
        const QImage enabledTick = host.shown().copy(tick);

        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QVERIFY(host.view->isUpdating());
        QVERIFY(!host.updateButton()->isEnabled());
        QVERIFY(logged(QStringLiteral("Bulk Update started for selected miners.")));
        // The rows' selection controls do nothing, and their tick boxes look disabled.
        host.clickTick(2);
        host.clickCell(0, 2);
        host.clickRing(1);
        QVERIFY(host.ticked(0) && host.ticked(1) && !host.ticked(2));
        QVERIFY(host.shown().copy(tick) != enabledTick);
        // The title, the scan button and the select-all box still work.
        host.clickTitle(1);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.3")});
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QVERIFY(host.scanButton()->isBusy());
        QVERIFY(!host.scanButton()->isEnabled());
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.counter(), QStringLiteral("( 0 / 3 ) Select All"));
        QTRY_VERIFY(logged(QStringLiteral("Network scan ended successfully.")));
        QVERIFY(host.scanButton()->isEnabled());
        QVERIFY(host.view->isUpdating());

        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 10000);
        QVERIFY(!host.view->isUpdating());
        QCOMPARE(miners[0]->updates + miners[1]->updates + miners[2]->updates, 2);
        QCOMPARE(miners[0]->lastPassword, QStringLiteral("pelko"));
        QCOMPARE(miners[0]->lastChannel, QStringLiteral("latest"));
        QCOMPARE(host.shown().copy(tick), enabledTick);
        host.clickTick(2);
        QVERIFY(host.ticked(2));
        QVERIFY(host.updateButton()->isEnabled());
    }

    void bulkUpdateWithAFailure() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 2);
        miners[1]->updateResult = false;
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QTRY_VERIFY(logged(QStringLiteral("Bulk Update ended with errors.")));
        QVERIFY(!logged(QStringLiteral("Bulk Update ended without errors.")));
        QVERIFY(!host.view->isUpdating());
        QVERIFY(host.updateButton()->isEnabled());
    }

    // A saved password the credential storage cannot give: no miner is sent the default, and the
    // screen says why as well as the log.
    void aPasswordThatCannotBeReadStopsTheBulkUpdate() {
        auto store = std::make_shared<MemoryCredentialStore>();
        store->failReads = true;
        CredentialStore::setInstance(store);
        setPreference(QStringLiteral("miner_password_saved"), true);
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        FakeFleet fleet;
        const auto miner = fleet.add(QStringLiteral("127.0.1.2"), 1);
        MinerManager &manager = root->objects().get<MinerManager>();
        manager.setProbe(fleet.probe());
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.0.1.2")),
                                                                QHostAddress(QStringLiteral("127.0.1.2")))));
        manager.selectAll();
        const auto page = [&root] {
            return qobject_cast<MinerKorvelOSView *>(root->mainWindow().pageView()->currentPage());
        };
        QTRY_VERIFY(page() && page()->isLoaded());
        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("updateButton")), Qt::LeftButton);
        QTRY_VERIFY(logged(QStringLiteral("Bulk Update ended with errors.")));
        QCOMPARE(miner->updates, 0);
        QVERIFY(logged(MinerManager::PasswordFailedPrefix + MemoryCredentialStore::FailureText));
        QTRY_VERIFY(root->mainWindow().findChild<QWidget *>(QStringLiteral("passwordFailureDialog")));
        QVERIFY(!manager.isUpdating());
    }

    // The bulk update belongs to the manager: a page built afresh while it runs shows it running, and
    // no second press, from that page or by calling the manager, flashes a miner twice.
    void leavingThePageDuringABulkUpdate() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 3);
        for (const auto &miner : miners)
            miner->updateDuration = 500ms;
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QVERIFY(host.manager().isUpdating());

        host.close();
        host.open();
        QVERIFY(host.view->isUpdating());
        QVERIFY(!host.updateButton()->isEnabled());
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QVERIFY(!runTask(host.manager().updateSelection(QStringLiteral("pelko"), QStringLiteral("latest"), 3)));
        QVERIFY(logged(MinerManager::UpdateAlreadyRunningMessage));

        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 10000);
        QVERIFY(!host.view->isUpdating());
        QVERIFY(host.updateButton()->isEnabled());
        for (const auto &miner : miners)
            QCOMPARE(miner->updates, 1);
        QCOMPARE(messages().count(QStringLiteral("Bulk Update started for selected miners.")), 1);
    }

    // Leaving the page during a scan and coming back: the new page can scan again at once, and its
    // counter reads the manager's numbers, not counts of its own that would start at 0 / 0.
    void leavingThePageDuringAScan() {
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        FakeFleet fleet;
        fleet.add(QStringLiteral("127.0.1.2"), 1);
        fleet.add(QStringLiteral("127.0.1.5"), 800);
        MinerManager &manager = root->objects().get<MinerManager>();
        manager.setProbe(fleet.probe());
        const auto page = [&root] {
            return qobject_cast<MinerKorvelOSView *>(root->mainWindow().pageView()->currentPage());
        };
        QTRY_VERIFY(page() && page()->isLoaded());

        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("scanButton")), Qt::LeftButton);
        QTRY_COMPARE(manager.size(), 1);
        manager.select(manager.at(0));
        QVERIFY(page()->isScanning());

        root->state().navigateToPage(3);
        QVERIFY(!page());
        root->state().navigateToPage(0);
        QTRY_VERIFY(page() && page()->isLoaded());
        QVERIFY(!page()->isScanning());
        QVERIFY(childOf<QPushButton>(page(), QStringLiteral("scanButton"))->isEnabled());
        QCOMPARE(childOf<QLabel>(page(), QStringLiteral("selectionCounter"))->text(),
                 QStringLiteral("( 1 / 1 ) Select All"));
        QCOMPARE(childOf<QCheckBox>(page(), QStringLiteral("selectAllBox"))->checkState(), Qt::Checked);
        auto *list = childOf<MinerListView>(page(), QStringLiteral("minerList"));
        QCOMPARE(list->model()->rowCount(), 1);

        // The first scan goes on in the manager and ends while the new page is shown.
        QTRY_VERIFY(logged(QStringLiteral("Network scan ended successfully.")));
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(childOf<QLabel>(page(), QStringLiteral("selectionCounter"))->text(),
                 QStringLiteral("( 1 / 2 ) Select All"));
        QCOMPARE(childOf<QCheckBox>(page(), QStringLiteral("selectAllBox"))->checkState(), Qt::PartiallyChecked);
        QCOMPARE(messages().count(QStringLiteral("Network scan started.")), 1);
    }

    void persianMirrorsTheRows() {
        Host host(QStringLiteral("fa"));
        FakeFleet fleet;
        fill(host, fleet, 1);
        const MinerRowLayout row = host.layout(0);
        QCOMPARE(host.list()->layoutDirection(), Qt::RightToLeft);
        QVERIFY(row.ring.left() > row.cells.right());
        QVERIFY(row.tickBox.right() < row.cells.left());
        QVERIFY(row.cell[0].left() > row.cell[6].right());
        host.clickTick(0);
        QVERIFY(host.ticked(0));
        host.clickTitle(0);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.2")});
        QVERIFY(host.counter().startsWith(QStringLiteral("( 1 / 1 ) ")));
        QVERIFY(!host.counter().endsWith(QStringLiteral("Select All")));
    }

    // The whole road against the simulated farm: scan, first reports, selection, bulk update.
    void scanAndUpdateTheSimulatedFarm_data() {
        QTest::addColumn<bool>("failingLogin");
        QTest::newRow("all succeed") << false;
        QTest::newRow("one refuses the login") << true;
    }
    void scanAndUpdateTheSimulatedFarm() {
        QFETCH(bool, failingLogin);
        UpdateHostSimulator updateHost;
        updateHost.listen();
        qputenv("TAVRO_UPDATE_BASE_URL", updateHost.baseUrl().toString().toUtf8());
        UpdateHostSimulator::Image image;
        image.size = 256 * 1024;
        const QUrl url = updateHost.addImage(QStringLiteral("sorbexos-2024.3.1.img"), image);
        updateHost.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"),
                                QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("latest")},
                                                       {QStringLiteral("version"), QStringLiteral("2024.3.1")},
                                                       {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                                                       {QStringLiteral("url"), url.toString()}}});
        MinerSimulator farm;
        farm.addMiners(QHostAddress(QStringLiteral("127.0.1.2")), 3);
        for (SimulatedMiner *miner : farm.miners())
            miner->info.insert(QStringLiteral("model"), QStringLiteral("KX19 Pro"));
        farm.addWebHost(QHostAddress(QStringLiteral("127.0.1.5")), "<html>printer</html>");
        if (failingLogin)
            farm.miner(QHostAddress(QStringLiteral("127.0.1.3"))).faults[QStringLiteral("/api/v1/unlock")].status = 500;
        setPreference(QStringLiteral("scan_interval_last"), QStringLiteral("127.0.1.6"));

        Host host;
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QVERIFY(host.scanButton()->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Network scan ended successfully.")), 15000);
        QVERIFY(!host.scanButton()->isBusy());
        QCOMPARE(host.model()->rowCount(), 3);
        QCOMPARE(host.counter(), QStringLiteral("( 0 / 3 ) Select All"));
        for (int row = 0; row < 3; ++row)
            QTRY_COMPARE(host.cells(row).last(), QStringLiteral("v-2024.3.1"));
        QCOMPARE(host.cells(0).first(), QStringLiteral("Current:2024.2.0"));
        QCOMPARE(host.cells(0).at(2), QStringLiteral("KX19 Pro"));

        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        const QString ended = failingLogin ? QStringLiteral("Bulk Update ended with errors.")
                                           : QStringLiteral("Bulk Update ended without errors.");
        QTRY_VERIFY_WITH_TIMEOUT(logged(ended), 20000);
        const QStringList log = messages();
        QVERIFY(log.indexOf(QStringLiteral("Network scan started.")) <
                log.indexOf(QStringLiteral("Network scan ended successfully.")));
        QVERIFY(log.indexOf(QStringLiteral("Network scan ended successfully.")) <
                log.indexOf(QStringLiteral("Bulk Update started for selected miners.")));
        QVERIFY(log.indexOf(QStringLiteral("Bulk Update started for selected miners.")) < log.indexOf(ended));
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = host.model()->index(row, 0);
            const bool fails = failingLogin && row == 1;
            QCOMPARE(index.data(MinerListModel::HasErrorRole).toBool(), fails);
            QCOMPARE(index.data(MinerListModel::HasSuccessRole).toBool(), !fails);
            // A success fills the ring in green; a refused login ends before any progress, so only
            // the ring's faint track shows, in red.
            const QRect ring = host.layout(row).ring;
            const QColor shown = host.shown().pixelColor(ring.right() - 1, ring.center().y());
            if (fails)
                QVERIFY2(shown.red() - shown.green() > 20, qPrintable(shown.name()));
            else
                QVERIFY2(distance(shown, Theme::successColour(Theme::light())) < 24, qPrintable(shown.name()));
        }
        QCOMPARE(farm.miner(QHostAddress(QStringLiteral("127.0.1.2"))).updatesInstalled, 1);
        qunsetenv("TAVRO_UPDATE_BASE_URL");
    }
};

TAVRO_TEST_MAIN(TestMinerManagerView)
#include "test_miner_manager_view.moc"
