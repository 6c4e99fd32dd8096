/*
 * Drives the fleet page through its widgets, with mouse clicks and key presses, and reads the
 * result from the rows, the manager's selection, the event log and the stored preferences. Host
 * builds a window with the application objects and the page. Its miners come from FakeFleet, whose
 * probe makes a scan find in-process objects a test can alter directly, or from simulators on
 * loopback addresses that are scanned and updated over the network. A few tests start Tavro
 * instead, where navigation between pages or main-window dialogs matter. Preferences, log,
 * credential store, browser backend and restart watch are shared by the whole process, so init()
 * sets them before each test; a simulated farm is created before the Host that scans it.
 */
#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/async/uncaught_error_handler.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/settings/preference_store.h"
#include "fake_miner.h"
#include "memory_credential_store.h"
#include "miner_simulator.h"
#include "ui/app/application_objects.h"
#include "ui/app/main_window.h"
#include "ui/app/navigation_bar.h"
#include "ui/app/navigator.h"
#include "ui/app/page_view.h"
#include "ui/app/screen_texts.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/app/theme.h"
#include "ui/miner/column_title_button.h"
#include "ui/miner/miner_column_header.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "ui/miner/miner_list_model.h"
#include "ui/miner/miner_list_view.h"
#include "ui/miner/miner_row_layout.h"
#include "ui/widgets/browser_launcher.h"
#include "ui/widgets/busy_button.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using MinerPtr = MinerManager::MinerPtr;

namespace {
// How an update ended, with nothing more said.
MinerUpdateOutcome outcome(MinerUpdateOutcome::Kind kind) {
    MinerUpdateOutcome result;
    result.kind = kind;
    return result;
}

// Keeps the information and error records in the log's own order, so a test can compare the whole
// list at once. Records of other kinds are dropped here and have to be looked up in the records
// themselves.
QStringList messages() {
    QStringList result;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Information || record.kind == EventRecord::Kind::Error)
            result << record.message;
    }
    return result;
}

// Matches a whole message, not a part of one. The log is emptied by init() alone, so once this is
// true it stays true for the rest of the test. A test that waits for the same message a second
// time has to count it in messages() instead.
bool logged(const QString &message) {
    return messages().contains(message);
}

// The dialog of that name that is shown in the window now; a closed one may wait for its deletion.
QDialog *shownDialog(const QWidget &window, const QString &name) {
    for (QDialog *dialog : window.findChildren<QDialog *>(name)) {
        if (dialog->isVisible())
            return dialog;
    }
    // Null means that no such dialog is on screen; tests also use this to check that a dialog has
    // closed.
    return nullptr;
}

// The mode is chosen in the confirmation; once chosen it stays chosen for the next.
void confirmUpdate(const QWidget &window, bool reinstall = false, bool staged = false) {
    // A failed QVERIFY2 records the failure and leaves this helper, not the test that called it.
    // The lookup does not wait: the press of Update must have shown the dialog already.
    QDialog *dialog = shownDialog(window, QStringLiteral("updateConfirmDialog"));
    QVERIFY2(dialog, "Update asked for no confirmation");
    // Index 0 is "All at once" and index 1 "Staged". The mode has to be set before the confirm
    // button is pressed, because that press starts the update.
    if (staged)
        dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"))->setCurrentIndex(1);
    // A click toggles the box, so asking for a reinstall relies on the box being unticked when the
    // dialog opens.
    if (reinstall)
        QTest::mouseClick(dialog->findChild<QCheckBox *>(QStringLiteral("reinstallBox")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);
}

// The password source for a direct call of FleetOperations::update(), which bypasses the page and
// so has to bring its own. It is a coroutine that has its answer at once.
QCoro::Task<MinerPasswords> pelko() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

// Copies the manager's miners, in its order, into a list of their own, so a plan can be built from
// it without holding on to the manager's iterators.
std::vector<MinerPtr> fleetOf(const MinerManager &manager) {
    return {manager.begin(), manager.end()};
}

// Miners that a scan finds at their hosts, each after its own delay; other hosts answer nothing.
struct FakeFleet {
    // One host that answers. An Entry without a miner stands for a host where nothing is found,
    // which is also what looking up an unknown host gives.
    struct Entry {
        std::shared_ptr<FakeMiner> miner;
        int delayMs = 1;
    };
    QHash<QString, Entry> hosts;

    // The fleet and the caller share the returned miner, so a test can change it after the scan
    // and see the row follow. Hosts can also be added after probe() was handed out, because each
    // probe looks the host up when it is called.
    std::shared_ptr<FakeMiner> add(const QString &host, int delayMs = 1) {
        auto miner = FakeMiner::at(host);
        hosts.insert(host, {miner, delayMs});
        return miner;
    }
    // The probe keeps a pointer to this fleet. The fleet therefore has to live until the last scan
    // that uses the probe has ended, and must not be moved in between. The lambda itself is no
    // coroutine; it passes its data on to find() as arguments.
    MinerManager::Probe probe() {
        return [this](const QString &host) -> QCoro::Task<MinerPtr> { return find(this, host); };
    }
    // A static coroutine that takes the host by value, so the text is stored in the coroutine's
    // frame and survives the wait below. With a reference, or with captures of a lambda that was a
    // coroutine itself, the data could be gone when the coroutine resumes.
    static QCoro::Task<MinerPtr> find(FakeFleet *fleet, QString host) {
        // For a host that was not added, value() gives a default Entry with a null miner. The
        // entry is copied before the wait, so a later change of the hash does not affect a probe
        // already under way.
        const Entry entry = fleet->hosts.value(host);
        // A host without a miner waits 1 ms too, so each probe goes through the event loop before
        // it answers.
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
        // The first function tells whether an address can be launched, the second opens it. Both
        // capture this object, so it must stay where it is until the destructor has put the
        // previous backend back; the test class keeps it on the heap for that.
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
        // install() returns the handler that was in place, and the destructor restores it. Until
        // then the reports are gathered here instead of going to that handler, so the object has
        // to outlive the action whose error a test expects.
        previous = UncaughtErrorHandler::install([this](const QString &text) { reports << text; });
    }
    ~UncaughtErrors() { UncaughtErrorHandler::install(previous); }
};

// A window like the main one around the page: English, with the application-wide objects above it.
struct Host {
    QWidget window;
    // The window is the parent of these objects and deletes them. ~Host() closes the page first,
    // so the page is gone before the window takes down the manager that the page holds on to.
    ApplicationObjects *objects = new ApplicationObjects(&window);
    Navigator *navigator = new Navigator(&window);
    // Becomes null when the page is deleted. close() can therefore run in a test and again in
    // ~Host(): the second time it deletes a null pointer, which does nothing.
    QPointer<MinerKorvelOSView> view;

    explicit Host(const QString &language = QStringLiteral("en")) {
        // Set before open() builds the page, because child widgets inherit the locale and the
        // layout direction of their window. A test for another language passes it to this
        // constructor.
        window.setLocale(QLocale(language));
        window.setLayoutDirection(QLocale(language).textDirection());
        // Constructing the layout with the window as parent installs it there; open() relies on
        // window.layout() being set.
        new QVBoxLayout(&window);
        window.resize(1300, 700);
        window.show();
        open();
    }
    ~Host() { close(); }

    MinerManager &manager() const { return objects->get<MinerManager>(); }
    // Builds the page afresh, as the shell does when the user comes back to it.
    void open() {
        view = new MinerKorvelOSView(manager(), &window);
        window.layout()->addWidget(view);
        // The page finishes loading after its constructor has returned, so tests may rely on its
        // content only from here on. The window must also be exposed before clicks and grabbed
        // pictures mean anything.
        QTRY_VERIFY(view->isLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void close() { delete view; }

    // Searches all descendants of the window, so a name has to be unique in it. A missing widget
    // gives null, and the warning puts its name into the test output; most helpers below use the
    // result without a check.
    template <typename T = QWidget> T *find(const QString &name) const {
        T *widget = window.findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }
    MinerListView *list() const { return find<MinerListView>(QStringLiteral("minerList")); }
    // The list's model holds the rows as shown, after filter and sorting. A row number passed to
    // the helpers below is therefore a position on screen and need not be the miner's place in the
    // manager.
    QAbstractItemModel *model() const { return list()->model(); }
    QString counter() const { return find<QLabel>(QStringLiteral("selectionCounter"))->text(); }
    QCheckBox *selectAll() const { return find<QCheckBox>(QStringLiteral("selectAllBox")); }
    BusyButton *scanButton() const { return find<BusyButton>(QStringLiteral("scanButton")); }
    QPushButton *updateButton() const { return find<QPushButton>(QStringLiteral("updateButton")); }
    // The confirmation that Update opens, while it is shown.
    QDialog *confirmation() const { return shownDialog(window, QStringLiteral("updateConfirmDialog")); }
    // Presses Update and agrees to what the confirmation says.
    void pressUpdate(bool reinstall = false, bool staged = false) const {
        // The click shows the confirmation before it returns, which is why confirmUpdate() can
        // look for the dialog without waiting.
        QTest::mouseClick(updateButton(), Qt::LeftButton);
        confirmUpdate(window, reinstall, staged);
    }

    // Seven texts per row: current version, host name, model, platform, installation type, build
    // name and offered versions. The address is not among them; it is the row's display text,
    // although the header's column 0 is titled with it.
    QStringList cells(int row) const {
        return model()->index(row, 0).data(MinerListModel::CellTextsRole).toStringList();
    }
    bool ticked(int row) const { return model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; }
    // Works out the row's parts from the list's font, its direction, the row's rectangle and the
    // width of the address, in viewport coordinates, so tests can aim at the middle of a part.
    // Tests of compact rows and of the optional columns ask list()->rowLayout() instead, which
    // knows those settings.
    MinerRowLayout layout(int row) const {
        const QModelIndex index = model()->index(row, 0);
        const QFontMetrics metrics(list()->font());
        return MinerRowLayout(list()->visualRect(index), metrics, list()->layoutDirection(),
                              metrics.horizontalAdvance(index.data().toString()));
    }
    // Mouse events go to the viewport, since that is the widget that receives them in an item view
    // and the one the layout's coordinates refer to.
    void click(const QPoint &point) const { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, point); }
    void clickTitle(int row) const { click(layout(row).title.center()); }
    void clickTick(int row) const { click(layout(row).tickBox.center()); }
    void clickCell(int row, int column) const { click(layout(row).cell[size_t(column)].center()); }
    void clickRing(int row) const { click(layout(row).ring.center()); }
    QImage shown() const { return list()->viewport()->grab().toImage(); }

    QLineEdit *filter() const { return find<QLineEdit>(QStringLiteral("fleetFilter")); }
    QComboBox *status() const { return find<QComboBox>(QStringLiteral("statusFilter")); }
    QToolButton *compact() const { return find<QToolButton>(QStringLiteral("compactRowsButton")); }
    QToolButton *exportButton() const { return find<QToolButton>(QStringLiteral("exportButton")); }
    QPushButton *selectFailed() const { return find<QPushButton>(QStringLiteral("selectFailedButton")); }
    QPushButton *stopAfterRunning() const { return find<QPushButton>(QStringLiteral("stopAfterRunningButton")); }
    QLabel *summary() const { return find<QLabel>(QStringLiteral("fleetSummary")); }
    ColumnTitleButton *title(int column) const {
        return find<ColumnTitleButton>(QStringLiteral("columnTitle%1").arg(column));
    }
    // The addresses of the shown rows, top to bottom.
    QStringList shownAddresses() const {
        QStringList addresses;
        for (int row = 0; row < model()->rowCount(); ++row)
            addresses << model()->index(row, 0).data().toString();
        return addresses;
    }
    void setFilter(const QString &text) const {
        // keyClicks() types into what is already there, so the old text has to go first. The
        // filter is therefore empty for a moment and then narrows with each key.
        filter()->clear();
        QTest::keyClicks(filter(), text);
    }
    void setStatus(MinerFilterProxy::Status wanted) const {
        // Looks the entry up by the status stored with it, not by its text or place, so it works
        // in each language and whatever the order of the list.
        status()->setCurrentIndex(status()->findData(static_cast<int>(wanted)));
    }
    // Selects these miners in this order.
    void selectByAddress(const QStringList &addresses) const {
        std::vector<MinerPtr> chosen;
        for (const QString &address : addresses) {
            // The outer loop runs over the addresses, so the miners are selected in the order of
            // that list and not in the fleet's. An address that no miner has is passed over
            // without a warning.
            for (const MinerPtr &miner : manager()) {
                if (miner->name() == address)
                    chosen.push_back(miner);
            }
        }
        manager().selectMiners(chosen);
    }
    QStringList selectedAddresses() const {
        QStringList addresses;
        for (const MinerPtr &miner : manager().selection())
            addresses << miner->name();
        addresses.sort();
        return addresses;
    }
    // Chooses a file in the export dialog that the export button opens.
    void exportTo(const QString &path) const {
        QTest::mouseClick(exportButton(), Qt::LeftButton);
        // The file dialog may appear after the click has returned, so it is waited for. The file
        // is written after the dialog is accepted, and callers wait for it in turn.
        QTRY_VERIFY(window.findChild<QFileDialog *>(QStringLiteral("exportDialog")));
        auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("exportDialog"));
        dialog->selectFile(path);
        // QFileDialog declares accept() protected while QDialog has it public. The call through
        // the base class is allowed and, accept() being virtual, still runs the file dialog's own
        // version.
        static_cast<QDialog *>(dialog)->accept();
    }
};

// How far apart two colours are, channel by channel.
int distance(const QColor &a, const QColor &b) {
    // Gives the largest difference of a single channel and leaves transparency out: (10, 20, 30)
    // against (12, 15, 30) gives 5. Tests that sample drawn pixels allow a distance below 24,
    // since smoothed edges blend colours.
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

// The counterpart of Host::find() for tests that start the whole application, where the page
// belongs to the main window. It accepts a null page, which is what those tests get while another
// page is shown.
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

// Five simulated miners whose addresses, host names, models and versions read in another order as
// plain text than as numbers, and an update host that offers two of the three models a version.
struct SimulatedFarm {
    // One simulated miner; last is the final number of its address, so {2, ...} is the miner at
    // 127.0.1.2.
    struct Rig {
        int last;
        const char *model;
        const char *hostName;
        const char *firmware;
    };
    static constexpr Rig Rigs[] = {
        {2, "KX19 Pro", "rig-10", "2024.9.1"}, {3, "KX21", "rig-9", "2024.10.0"}, {9, "KX19 Pro", "rig-2", "2024.10.0"},
        {10, "KX9", "rig-11", "2024.9.1"},     {11, "KX21", "rig-1", "2024.9.1"},
    };
    static inline const QString First = QStringLiteral("127.0.1.1");
    static inline const QString Last = QStringLiteral("127.0.1.12");
    static inline const QString UploadPath = QStringLiteral("/api/v1/firmware/update");

    UpdateHostSimulator updateHost;
    MinerSimulator miners;

    SimulatedFarm() {
        // The address of the update host is asked for after listen(), and the environment variable
        // is set here in the constructor, so it is in place before a Host built afterwards scans
        // and asks for offers.
        updateHost.listen();
        qputenv("TAVRO_UPDATE_BASE_URL", updateHost.baseUrl().toString().toUtf8());
        UpdateHostSimulator::Image image;
        image.size = qint64{64} * 1024;
        const QUrl url = updateHost.addImage(QStringLiteral("sorbexos.img"), image);
        // Each offer built here points at the same image, whichever version it names. A test that
        // checks which version a miner reports after an update adds an image for each version and
        // sets the catalogues again.
        const auto offer = [&url](const char *channel, const char *version) {
            return QJsonObject{{QStringLiteral("channel"), QLatin1String(channel)},
                               {QStringLiteral("version"), QLatin1String(version)},
                               {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                               {QStringLiteral("url"), url.toString()}};
        };
        updateHost.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"),
                                QJsonArray{offer("latest", "2024.10.2")});
        updateHost.setCatalogue(QStringLiteral("KX21"), QStringLiteral("aml"), QStringLiteral("nand"),
                                QJsonArray{offer("latest", "2024.9.5"), offer("stable", "2024.9.1")});
        for (const Rig &rig : Rigs) {
            QJsonObject info = SimulatedMiner::defaultInfo(QLatin1String(rig.model), QLatin1String(rig.hostName));
            info.insert(QStringLiteral("fw_version"), QLatin1String(rig.firmware));
            miners.addMiner(address(rig.last)).info = info;
        }
        // Replaces the range that init() stored, so that the scan button covers the whole farm.
        setPreference(QStringLiteral("scan_interval_first"), First);
        setPreference(QStringLiteral("scan_interval_last"), Last);
    }
    // Takes the address of the update host out of the environment again, so that later tests do
    // not ask a host that is gone.
    ~SimulatedFarm() { qunsetenv("TAVRO_UPDATE_BASE_URL"); }

    static QHostAddress address(int last) { return QHostAddress(QStringLiteral("127.0.1.%1").arg(last)); }
    SimulatedMiner &miner(int last) { return miners.miner(address(last)); }

    // Scans the farm from the screen and waits until every miner has told its information and offers.
    static void scan(Host &host) {
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Network scan ended successfully.")), 15000);
        // Five rows, one for each rig; the seven other addresses of the range hold no miner and
        // must not leave a row behind.
        QCOMPARE(host.model()->rowCount(), 5);
        runTask(host.manager().waitForFirstRefreshes());
    }

    // What the real tavro-cli prints for `scan <range> --format csv` against this farm.
    QString cliCsv() const {
        // The program gets directories of its own for home, configuration, cache and data, so it
        // neither reads nor changes the settings of the user or of this test run. They are deleted
        // when the function returns.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("TAVRO_UPDATE_BASE_URL"), updateHost.baseUrl().toString());
        QProcess cli;
        cli.setProcessEnvironment(environment);
        // The spy is connected before the program starts, so its end cannot be missed. Its wait()
        // runs an event loop; a blocking wait on the process would stop the simulated miners,
        // which live in this thread, and the program would get no answers.
        QSignalSpy finished(&cli, &QProcess::finished);
        cli.start(QStringLiteral(TAVRO_CLI_PROGRAM), {QStringLiteral("scan"), First + QLatin1Char('-') + Last,
                                                      QStringLiteral("--format"), QStringLiteral("csv")});
        // The simulated miners answer on this thread's event loop while the program runs.
        if (!finished.wait(60000))
            cli.kill();
        if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
            qWarning() << "tavro-cli failed:" << cli.readAllStandardError();
        return QString::fromUtf8(cli.readAllStandardOutput());
    }
};

// Closes a notice of the screen with its button, as the user does.
void closeNotice(const Host &host, const QString &name) {
    QTRY_VERIFY(host.window.findChild<QWidget *>(name));
    auto *notice = host.window.findChild<QWidget *>(name);
    QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("noticeButton")), Qt::LeftButton);
    // A closed notice is still found by name until it has been deleted. Waiting for that keeps the
    // next notice of the same name from being mistaken for this one.
    QTRY_VERIFY(!host.window.findChild<QWidget *>(name));
}

QString fileText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
} // namespace

// Qt Test runs each private slot as a test, apart from init(), cleanup() and the slots ending in
// _data, which fill the table for the slot they are named after. init() and cleanup() run around
// each row of such a table, so rows do not share a page or a log.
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
        // A new store for each test, so one that a test has made fail its reads does not reach the
        // next test.
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        EventLog::instance().clear();
        Theme::apply(false);
        m_browser = std::make_unique<FakeBrowser>();
        // A simulated miner is back with its new version at once: it is asked again within
        // milliseconds, not after the seconds a real one needs to restart.
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
    }
    // Runs once the test's own objects are gone and restores the browser backend that was in place
    // before init(). Each fake is removed before the next is installed, so the chain of previous
    // backends does not grow.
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
        // The header lists nine titles, the MAC and the labels included, even though those two
        // columns are hidden until they are chosen.
        QCOMPARE(
            host.list()->header()->titles(),
            QStringList({QStringLiteral("IP Address"), QStringLiteral("Host Name"), QStringLiteral("Miner Model"),
                         QStringLiteral("Platform"), QStringLiteral("Installation Type"), QStringLiteral("Build Name"),
                         QStringLiteral("Available Version"), QStringLiteral("MAC"), QStringLiteral("Labels")}));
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
            // Header and viewport have different origins, so the left edges are compared in the
            // window's coordinates; the widths need no such step.
            const QPoint headerLeft = header->mapTo(&host.window, columns[i].topLeft());
            const QPoint cellLeft = host.list()->viewport()->mapTo(&host.window, row.cell[i].topLeft());
            QCOMPARE(headerLeft.x(), cellLeft.x());
            QCOMPARE(columns[i].width(), row.cell[i].width());
        }
        QVERIFY(header->geometry().bottom() < host.list()->viewport()->geometry().top());
    }

    void cells_data() {
        // The information is listed as model, platform, installation type, build name and host
        // name, and may stop early, which leaves the remaining cells empty. The expected cells
        // stand in another order: the host name moves up to second place, after the version.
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
        // Stored before the page is built, so the offers are picked from this channel as soon as
        // the row is first asked for its cells.
        setPreference(QStringLiteral("software_channel"), channel);
        Host host;
        FakeFleet fleet;
        const auto miner = fill(host, fleet, 1).first();
        const QString url = QStringLiteral("http://127.0.0.1/images/x.img");
        // The two "latest" entries stand around a "stable" one. The expected "v-2024.3.1,
        // 2024.3.0" therefore shows both that other channels are left out and that the catalogue's
        // order is kept.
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
        // The percentage is cut off, not rounded: 99.9 reads 99%, so 100% appears only for an
        // update that is done.
        QTest::newRow("almost done") << true << 0.999 << QStringLiteral("99%");
        // As a double, 0.29 * 100 is 28.999999999999996, which plain cutting would turn into 28.
        // The row guards the correction that is needed on top of the cutting.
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
        // One pixel in from the right edge, at mid-height, is taken to be on the ring's stroke.
        // The tolerance allows for the blending of its smoothed edge.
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
            // Sampled three pixels in from the cell's corner, away from where its text stands, so
            // the pixel is the bare ground and can be compared exactly.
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

        // A click on a cell toggles the row just as its tick box does. Row 1 was ticked above, so
        // this click unticks it and leaves the selection empty.
        host.clickCell(1, 4);
        QVERIFY(!host.ticked(1));
        QVERIFY(!host.updateButton()->isEnabled());
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);

        // The ring, a cell and the tick box each select their row here, one kind of click per row,
        // which fills the selection.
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
        // All three rows were ticked before Space took row 0 out.
        QCOMPARE(host.manager().selection().size(), size_t(2));
    }

    void titleThatCannotBeOpened() {
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 1);
        // Declared after the host, so it is destroyed first and the previous handler is back
        // before the page and the window are taken down.
        UncaughtErrors errors;
        m_browser->canLaunch = false;
        // The log is remembered to show that the failure goes to the handler of uncaught errors
        // and leaves no record in the event log.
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

        // What the click does depends on the selection and not on the order in which a three-state
        // QCheckBox would step. With one of three rows ticked the box is partly ticked, and the
        // click clears it: 0 are left, where the box's own cycle would go on to ticked.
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
        // The preference counts seconds and the timer milliseconds: 7 becomes 7000.
        QCOMPARE(host.manager().refreshTimer().interval(), 7000ms);
        // A new interval reaches the manager with the next drawing of the page.
        setPreference(QStringLiteral("self_refresh_interval"), 11);
        // The click is here to make the page draw itself again. The fleet is empty, so it selects
        // nothing and has no other effect.
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.manager().refreshTimer().interval(), 11000ms);
        setPreference(QStringLiteral("self_refresh_interval"), 0);
        host.close();
        host.open();
        // Zero turns the periodic refresh off: the interval reads zero and the timer must not be
        // pending, since a running timer with no interval would fire without pause.
        QCOMPARE(host.manager().refreshTimer().interval(), 0ms);
        QVERIFY(!host.manager().refreshTimer().isPending());
    }

    void oneMinerChangeRepaintsItsRowOnly() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 5);
        // Lets the paint events that the scan caused run out before the recorder is installed;
        // otherwise they would be counted as if the change below had caused them.
        QTest::qWait(50);
        QRegion painted;
        struct Recorder : QObject {
            QRegion *region;
            explicit Recorder(QRegion *r) : region(r) {}
            bool eventFilter(QObject *, QEvent *event) override {
                if (event->type() == QEvent::Paint)
                    *region += static_cast<QPaintEvent *>(event)->region();
                // False lets the event go on to the viewport, so the list still paints itself
                // while it is being watched.
                return false;
            }
        } recorder(&painted);
        host.list()->viewport()->installEventFilter(&recorder);
        miners[2]->changeStatus(true, {.progress = 0.5});
        QTRY_VERIFY(!painted.isEmpty());
        // The bounding rectangle of all the painted regions has to fit into row 2. A repaint of
        // the whole viewport, or of a neighbouring row, would stretch it beyond.
        QVERIFY2(host.list()->visualRect(host.model()->index(2, 0)).contains(painted.boundingRect()),
                 "a repaint reached beyond the changed row");
        host.list()->viewport()->removeEventFilter(&recorder);
    }

    void aFailedScanIsLoggedAndTheButtonComesBack() {
        Host host;
        // A lambda's parameter, not the coroutine's.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        host.manager().setProbe([](const QString &) -> QCoro::Task<MinerPtr> {
            // The inner lambda is a coroutine that is called on the spot, so the exception is
            // thrown inside the coroutine and reaches the scan when it awaits the probe, not when
            // it calls it. The lambda captures nothing, so it does not matter that the lambda
            // object itself is gone afterwards.
            return []() -> QCoro::Task<MinerPtr> {
                throw Failure::withMessage(QStringLiteral("the probe broke"));
                // Not reached. A co_return is still needed, because without one the lambda would
                // be an ordinary function and would throw at the call.
                co_return MinerPtr();
            }();
        });
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!host.view->isScanning());
        // The comparison is of the whole log: a single failure line, although the probe would
        // break for each of the eight addresses of the range, and no line that says the scan ended
        // well.
        QCOMPARE(messages(), QStringList({QStringLiteral("Network scan started."),
                                          QStringLiteral("Network scan failed: Exception: the probe broke")}));
        QVERIFY(host.scanButton()->isEnabled());
    }

    void duringABulkUpdate() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 3);
        // Offered an update, so that the plan flashes them.
        for (const auto &miner : miners)
            miner->offer(QStringLiteral("latest"));
        // Long enough for the checks below to run while the update is under way; with an instant
        // update they would look at a fleet that is idle again.
        for (const auto &miner : miners)
            miner->updateDuration = 600ms;
        host.clickTick(0);
        host.clickTick(1);
        const QRect tick = host.layout(2).tickBox;
        // The picture of an untouched tick box. It is compared during the update, when the box
        // must look different, and again after the end, when it must look exactly the same.
        const QImage enabledTick = host.shown().copy(tick);

        host.pressUpdate();
        // No wait is needed here: the update counts as running by the time the click on the
        // confirm button returns.
        QVERIFY(host.view->isUpdating());
        QVERIFY(!host.updateButton()->isEnabled());
        QVERIFY(logged(QStringLiteral("Bulk Update started for selected miners.")));
        // The rows' selection controls do nothing, and their tick boxes look disabled.
        host.clickTick(2);
        host.clickCell(0, 2);
        host.clickRing(1);
        QVERIFY(host.ticked(0) && host.ticked(1) && !host.ticked(2));
        QVERIFY(host.shown().copy(tick) != enabledTick);
        // The title and the select-all box still work; the fleet does one thing at a time, so no
        // scan starts while it updates.
        host.clickTitle(1);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.3")});
        QVERIFY(!host.scanButton()->isEnabled());
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QVERIFY(!host.view->isScanning());
        QVERIFY(!logged(QStringLiteral("Network scan started.")));
        // Two of three rows are ticked, so the box is partly ticked and the click clears the
        // selection. The running update keeps the miners it started with.
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.counter(), QStringLiteral("( 0 / 3 ) Select All"));
        QVERIFY(host.view->isUpdating());

        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 10000);
        QVERIFY(!host.view->isUpdating());
        QVERIFY(host.scanButton()->isEnabled());
        // Two updates, for the miners ticked at the start, although the selection was emptied in
        // the meantime and row 2 was clicked.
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
        // Offered an update, so that the plan flashes them.
        for (const auto &miner : miners)
            miner->offer(QStringLiteral("latest"));
        miners[1]->updateResult = false;
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        host.pressUpdate();
        // One failure of two is enough for the ending with errors, and the message of a clean
        // ending must then be absent.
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
        // Replaces the store that init() installed, and does so before the application is built,
        // so that no part of it has got hold of the other one.
        CredentialStore::setInstance(store);
        // Says that a password was saved, so the update has to read it from the store. The read
        // fails, and that must not be treated as if no password had been saved.
        setPreference(QStringLiteral("miner_password_saved"), true);
        // The whole application is started here, because the dialog that reports the failure is
        // looked for in the main window and not on the page.
        auto root = std::make_unique<Tavro>();
        // Puts a coroutine that ends at once in place of the update check, so that the start asks
        // no update host. It has to be set before start().
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        FakeFleet fleet;
        const auto miner = fleet.add(QStringLiteral("127.0.1.2"), 1);
        miner->offer(QStringLiteral("latest"));
        MinerManager &manager = root->objects().get<MinerManager>();
        manager.setProbe(fleet.probe());
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.0.1.2")),
                                                                QHostAddress(QStringLiteral("127.0.1.2")))));
        manager.selectAll();
        // Asks for the current page on each call, since navigation replaces the page object. The
        // cast gives null while a page of another kind is shown, which the callers test first.
        const auto page = [&root] {
            return qobject_cast<MinerKorvelOSView *>(root->mainWindow().pageView()->currentPage());
        };
        QTRY_VERIFY(page() && page()->isLoaded());
        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("updateButton")), Qt::LeftButton);
        confirmUpdate(root->mainWindow());
        QTRY_VERIFY(logged(QStringLiteral("Bulk Update ended with errors.")));
        // The run ended with errors without any attempt at the miner: the count of updates stays
        // at zero.
        QCOMPARE(miner->updates, 0);
        QVERIFY(logged(FleetOperations::PasswordFailedPrefix + MemoryCredentialStore::FailureText));
        QTRY_VERIFY(root->mainWindow().findChild<QWidget *>(QStringLiteral("passwordFailureDialog")));
        QVERIFY(!FleetOperations::of(manager).isUpdating());
    }

    // The bulk update belongs to the manager: a page built afresh while it runs shows it running, and
    // no second press, from that page or by calling the manager, flashes a miner twice.
    void leavingThePageDuringABulkUpdate() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 3);
        // Offered an update, so that the plan flashes them.
        for (const auto &miner : miners)
            miner->offer(QStringLiteral("latest"));
        // Half a second for each miner, so that the update is still running when the page has been
        // closed, built again and checked.
        for (const auto &miner : miners)
            miner->updateDuration = 500ms;
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        host.pressUpdate();
        QVERIFY(FleetOperations::of(host.manager()).isUpdating());

        host.close();
        host.open();
        QVERIFY(host.view->isUpdating());
        QVERIFY(!host.updateButton()->isEnabled());
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        // Goes past the page, whose button is disabled, to the operation itself. The refusal comes
        // back as a result with started false and the reason Busy, and a message is logged. The
        // limit of 3 would otherwise allow all three miners at once.
        const BulkUpdateResult second = runTask(
            FleetOperations::of(host.manager())
                .update(UpdatePlan::of(fleetOf(host.manager()), {.channel = QStringLiteral("latest"), .limit = 3}),
                        &pelko));
        QVERIFY(!second.started);
        QCOMPARE(second.refusal, Refusal::Busy);
        QVERIFY(logged(FleetOperations::UpdateAlreadyRunningMessage));

        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 10000);
        QVERIFY(!host.view->isUpdating());
        QVERIFY(host.updateButton()->isEnabled());
        // Exactly one update for each miner proves that neither the press on the new page nor the
        // direct call has queued a second round.
        for (const auto &miner : miners)
            QCOMPARE(miner->updates, 1);
        QCOMPARE(messages().count(QStringLiteral("Bulk Update started for selected miners.")), 1);
    }

    // Leaving the page during a scan and coming back: the scan is the fleet's, so the new page shows
    // it running and a second press starts no second scan; its counter reads the manager's numbers,
    // not counts of its own that would start at 0 / 0.
    void leavingThePageDuringAScan() {
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        FakeFleet fleet;
        fleet.add(QStringLiteral("127.0.1.2"), 1);
        // The first miner answers after 1 ms and this one after 800 ms. Everything between the
        // first found miner and the check on the rebuilt page has to happen within that gap, while
        // the scan is still running with one miner found.
        fleet.add(QStringLiteral("127.0.1.5"), 800);
        MinerManager &manager = root->objects().get<MinerManager>();
        manager.setProbe(fleet.probe());
        const auto page = [&root] {
            return qobject_cast<MinerKorvelOSView *>(root->mainWindow().pageView()->currentPage());
        };
        QTRY_VERIFY(page() && page()->isLoaded());

        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("scanButton")), Qt::LeftButton);
        QTRY_COMPARE(manager.size(), 1);
        // Selected while the scan runs, so that the new page has a selection to show as well as a
        // count.
        manager.select(manager.at(0));
        QVERIFY(page()->isScanning());

        // Page 3 is another kind of page, so page() gives null; page 0 is the fleet page and is
        // built anew on the way back.
        root->state().navigateToPage(3);
        QVERIFY(!page());
        root->state().navigateToPage(0);
        QTRY_VERIFY(page() && page()->isLoaded());
        QVERIFY(page()->isScanning());
        QVERIFY(!childOf<QPushButton>(page(), QStringLiteral("scanButton"))->isEnabled());
        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("scanButton")), Qt::LeftButton);
        QCOMPARE(messages().count(QStringLiteral("Network scan started.")), 1);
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
        // Mirrored, the ring stands to the right of the cells, the tick box to their left, and the
        // first cell to the right of the last. The clicks below aim at these mirrored places.
        QVERIFY(row.ring.left() > row.cells.right());
        QVERIFY(row.tickBox.right() < row.cells.left());
        QVERIFY(row.cell[0].left() > row.cell[6].right());
        host.clickTick(0);
        QVERIFY(host.ticked(0));
        host.clickTitle(0);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.2")});
        // The counter keeps the digits 0 to 9 in Persian and only its words are translated, unlike
        // the summary line, which persianTexts() expects with Persian digits.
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
        image.size = qint64{256} * 1024;
        const QUrl url = updateHost.addImage(QStringLiteral("sorbexos-2024.3.1.img"), image);
        updateHost.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"),
                                QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("latest")},
                                                       {QStringLiteral("version"), QStringLiteral("2024.3.1")},
                                                       {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                                                       {QStringLiteral("url"), url.toString()}}});
        MinerSimulator farm;
        farm.addMiners(QHostAddress(QStringLiteral("127.0.1.2")), 3);
        // The catalogue above is set for this model alone, so miners of another model would be
        // offered nothing and the update would skip them.
        for (SimulatedMiner *miner : farm.miners())
            miner->info.insert(QStringLiteral("model"), QStringLiteral("KX19 Pro"));
        // A web server that is no miner: it answers the scan's requests but must not get a row.
        // The count of three below checks that.
        farm.addWebHost(QHostAddress(QStringLiteral("127.0.1.5")), "<html>printer</html>");
        // The login of the middle miner, row 1, answers with status 500; the other two must still
        // be updated.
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
        // The offers arrive after the scan has ended, when each miner has told its model and the
        // catalogue has been asked, so they are waited for row by row.
        for (int row = 0; row < 3; ++row)
            QTRY_COMPARE(host.cells(row).last(), QStringLiteral("v-2024.3.1"));
        QCOMPARE(host.cells(0).first(), QStringLiteral("Current:2024.2.0"));
        QCOMPARE(host.cells(0).at(2), QStringLiteral("KX19 Pro"));

        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        host.pressUpdate();
        const QString ended = failingLogin ? QStringLiteral("Bulk Update ended with errors.")
                                           : QStringLiteral("Bulk Update ended without errors.");
        QTRY_VERIFY_WITH_TIMEOUT(logged(ended), 20000);
        const QStringList log = messages();
        QVERIFY(log.indexOf(QStringLiteral("Network scan started.")) <
                log.indexOf(QStringLiteral("Network scan ended successfully.")));
        QVERIFY(log.indexOf(QStringLiteral("Network scan ended successfully.")) <
                log.indexOf(QStringLiteral("Bulk Update started for selected miners.")));
        // Together with the two checks before it this fixes the order of the log: scan started,
        // scan ended, update started, update ended.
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

    // While a scan runs the screen tells how many addresses have been checked of how many, and how
    // many miners were found; the line goes when the scan ends.
    void scanProgress() {
        Host host;
        FakeFleet fleet;
        fleet.add(QStringLiteral("127.0.1.2"), 1);
        // Seven of the eight addresses are done within a few milliseconds and this one takes 900
        // ms. The line therefore rests at "7 of 8" with one miner found, long enough to be read.
        fleet.add(QStringLiteral("127.0.1.5"), 900);
        host.manager().setProbe(fleet.probe());
        auto *progress = host.find<QLabel>(QStringLiteral("scanProgress"));
        auto *bar = host.find<QProgressBar>(QStringLiteral("scanProgressBar"));
        QVERIFY(!progress->isVisible());
        QTest::mouseClick(host.scanButton(), Qt::LeftButton);
        QTRY_COMPARE(progress->text(), QStringLiteral("Checked 7 of 8 addresses · miners found: 1"));
        QVERIFY(progress->isVisible());
        // The bar follows the same count as the text, scaled to its own maximum.
        QCOMPARE(bar->value(), bar->maximum() * 7 / 8);
        QTRY_VERIFY(logged(QStringLiteral("Network scan ended successfully.")));
        QVERIFY(!progress->isVisible());
        QVERIFY(!bar->isVisible());
    }

    // Each column title sorts: addresses by number, names by their numbers, versions in version
    // order with miners offered nothing last; a third click gives the fleet's order back.
    void sortByColumnTitles_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("address") << 0 << QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.9", "127.0.1.10", "127.0.1.11"}
                                 << QStringList{"127.0.1.11", "127.0.1.10", "127.0.1.9", "127.0.1.3", "127.0.1.2"};
        // By number the names run rig-1, rig-2, rig-9, rig-10, rig-11, which gives the addresses
        // .11, .9, .3, .2 and .10. As text, rig-10 and rig-11 would come before rig-2.
        QTest::newRow("host name") << 1
                                   << QStringList{"127.0.1.11", "127.0.1.9", "127.0.1.3", "127.0.1.2", "127.0.1.10"}
                                   << QStringList{"127.0.1.10", "127.0.1.2", "127.0.1.3", "127.0.1.9", "127.0.1.11"};
        // KX9 comes before KX19 Pro and KX21, as the numbers are compared. Miners of the same
        // model keep the fleet's order in both directions: .2 before .9 and .3 before .11, also
        // when the models run backwards.
        QTest::newRow("model") << 2 << QStringList{"127.0.1.10", "127.0.1.2", "127.0.1.9", "127.0.1.3", "127.0.1.11"}
                               << QStringList{"127.0.1.3", "127.0.1.11", "127.0.1.2", "127.0.1.9", "127.0.1.10"};
        QTest::newRow("offered version") << 6
                                         << QStringList{"127.0.1.3", "127.0.1.11", "127.0.1.2", "127.0.1.9",
                                                        "127.0.1.10"}
                                         << QStringList{"127.0.1.2", "127.0.1.9", "127.0.1.3", "127.0.1.11",
                                                        "127.0.1.10"};
    }
    void sortByColumnTitles() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        SimulatedFarm farm;
        Host host;
        SimulatedFarm::scan(host);
        const QStringList fleetOrder{"127.0.1.2", "127.0.1.3", "127.0.1.9", "127.0.1.10", "127.0.1.11"};
        QCOMPARE(host.shownAddresses(), fleetOrder);

        // Three presses go through the cycle: ascending, descending, then no sorting. Each step
        // checks the rows and the order the title reports, which is empty in the third state.
        QTest::mouseClick(host.title(column), Qt::LeftButton);
        QCOMPARE(host.shownAddresses(), ascending);
        QCOMPARE(host.title(column)->sortOrder(), std::optional(Qt::AscendingOrder));
        QCOMPARE(host.title(column)->accessibleDescription(), QStringLiteral("sorted ascending"));
        // From the keyboard as well: the title takes the focus and Space or Enter press it.
        host.title(column)->setFocus();
        QTest::keyClick(host.title(column), Qt::Key_Space);
        QCOMPARE(host.shownAddresses(), descending);
        QCOMPARE(host.title(column)->sortOrder(), std::optional(Qt::DescendingOrder));
        QTest::keyClick(host.title(column), Qt::Key_Return);
        QTRY_COMPARE(host.shownAddresses(), fleetOrder);
        QCOMPARE(host.title(column)->sortOrder(), std::nullopt);

        // A click on a row of the sorted list acts on the miner drawn there.
        QTest::mouseClick(host.title(column), Qt::LeftButton);
        host.clickTick(0);
        QCOMPARE(host.selectedAddresses(), QStringList{ascending.first()});
        host.clickTitle(4);
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://") + ascending.last()});
    }

    // Words narrow the rows to the miners whose address, host name, model, platform, build or
    // versions hold them all; the status list narrows them further. While a filter is on, the
    // select-all box selects and clears the shown rows only.
    void filterAndSelectTheShownRows() {
        SimulatedFarm farm;
        Host host;
        SimulatedFarm::scan(host);
        QCOMPARE(host.filter()->placeholderText(),
                 QStringLiteral("Filter: address, host, model, platform, build, version"));

        // Written in small letters although the model is KX21, as the filter ignores case.
        host.setFilter(QStringLiteral("kx21"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.3", "127.0.1.11"}));
        host.setFilter(QStringLiteral("2024.10"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.9"}));
        // A word may match a part of a text: RIG-1 finds rig-10, rig-11 and rig-1.
        host.setFilter(QStringLiteral("RIG-1"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.10", "127.0.1.11"}));
        host.setFilter(QStringLiteral("rig-1 kx19"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2"}));
        host.setFilter(QStringLiteral("127.0.1.1"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.10", "127.0.1.11"}));
        // In the summary a name is followed by its count, so "2024.9.1 2" reads as version
        // 2024.9.1 on two miners. Only the shown rows are counted, and the line is updated a
        // little later than the rows, hence the wait.
        QTRY_COMPARE(host.summary()->text(),
                     QStringLiteral("Shown: 2 of 5 miners · Models: KX9 1, KX21 1 · Firmware: 2024.9.1 2 · Failed: 0"));

        host.setFilter(QStringLiteral("kx21"));
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.selectedAddresses(), (QStringList{"127.0.1.11", "127.0.1.3"}));
        QCOMPARE(host.selectAll()->checkState(), Qt::Checked);
        // The counter relates the selection to the whole fleet, 2 of 5, while the box is ticked
        // because both shown rows are selected.
        QCOMPARE(host.counter(), QStringLiteral("( 2 / 5 ) Select All"));
        QVERIFY(logged(QStringLiteral("Added 2 Miners to selection.")));

        // Without the filter the same selection is a part of the fleet.
        host.filter()->clear();
        QCOMPARE(host.shownAddresses().size(), 5);
        QCOMPARE(host.selectAll()->checkState(), Qt::PartiallyChecked);

        host.setStatus(MinerFilterProxy::Status::UpdateAvailable);
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.9", "127.0.1.11"}));
        QCOMPARE(host.selectAll()->checkState(), Qt::PartiallyChecked);
        // A partly ticked box clears the shown rows: 127.0.1.3 is not shown and stays selected.
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QCOMPARE(host.selectedAddresses(), QStringList{"127.0.1.3"});
        QCOMPARE(host.selectAll()->checkState(), Qt::Unchecked);

        host.setStatus(MinerFilterProxy::Status::Selected);
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.3"});
        // Unticking takes the miner out of the selection, and with it the row out of the list at
        // once.
        host.clickTick(0);
        QCOMPARE(host.shownAddresses(), QStringList());
        // With no rows the parts for models and firmware are left out; the count of failures
        // stays.
        QTRY_COMPARE(host.summary()->text(), QStringLiteral("Shown: 0 of 5 miners · Failed: 0"));
        // Nothing shown: the box has nothing to act on.
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QVERIFY(host.manager().isSelectionEmpty());
        host.setStatus(MinerFilterProxy::Status::All);
        QTRY_COMPARE(host.summary()->text(),
                     QStringLiteral("Shown: 5 of 5 miners · Models: KX19 Pro 2, KX21 2, KX9 1 · "
                                    "Firmware: 2024.9.1 3, 2024.10.0 2 · Failed: 0"));
    }

    // A staged rollout chosen beside the update button: the summary line names the wave and, once a
    // miner of the second wave does not come back with its new version, why the rollout halted;
    // the miners after it wait until the operator resumes. The halt outlives the page.
    void aStagedRolloutHaltsAndResumes() {
        const MinerKorvelOS::RestartWatch usual = MinerKorvelOS::restartWatch();
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
        SimulatedFarm farm;
        // Each model its own image, so that each reports its own version once installed.
        const QUrl kx21 = farm.updateHost.addImage(QStringLiteral("kx21.img"), {.size = qint64{32} * 1024});
        farm.updateHost.setCatalogue(
            QStringLiteral("KX21"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2024.9.5"}, {"label", "SorbexOS"}, {"url", kx21.toString()}}});
        // Links the digest of an image to the version a simulated miner reports once it has
        // installed that image. Both images are registered, since two models are updated in the
        // same rollout.
        farm.miners.setImageVersion(farm.updateHost.imageSha256(QStringLiteral("sorbexos.img")),
                                    QStringLiteral("2024.10.2"));
        farm.miners.setImageVersion(farm.updateHost.imageSha256(QStringLiteral("kx21.img")),
                                    QStringLiteral("2024.9.5"));
        farm.miner(3).faults.insert(SimulatedFarm::UploadPath, HttpFault::fromRule(QStringLiteral("keep-version")));
        // Waves of 1, 2 and 2: 127.0.1.2; 127.0.1.3 and 127.0.1.9; 127.0.1.10 and 127.0.1.11.
        setPreference(QStringLiteral("rollout_canary"), QStringLiteral("1"));
        // The shortest wait the settings take.
        setPreference(QStringLiteral("rollout_health_wait"), 10);
        // Two at once also makes the waves after the first two miners wide, which gives the split
        // of 1, 2 and 2.
        setPreference(QStringLiteral("max_parallel_updates"), 2);
        Host host;
        SimulatedFarm::scan(host);
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QDialog *dialog = shownDialog(host.window, QStringLiteral("updateConfirmDialog"));
        // The dialog is handled by hand here, rather than with pressUpdate(), because its rows and
        // names are checked before it is confirmed.
        QVERIFY(dialog);
        auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("updateModeBox"));
        QCOMPARE(mode->currentText(), QStringLiteral("All at once"));
        QCOMPARE(mode->accessibleName(), QStringLiteral("Update mode"));
        QVERIFY(mode->focusPolicy() & Qt::TabFocus);
        // The staged rows only show for a staged rollout.
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("canaryField"))->isVisible());
        // Chosen from the keyboard.
        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Down);
        QCOMPARE(mode->currentText(), QStringLiteral("Staged"));
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("canaryField"))->isVisible());
        QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("haltShareBox"))->accessibleName(),
                 QStringLiteral("Halt when more than this percentage failed"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);
        const QString halted = QStringLiteral("Wave 2 of 3 · Halted: 127.0.1.3 did not come back with version 2024.9.5 "
                                              "within 10 s · ");
        // The rollout has to wait the full 10 s for the miner before it halts, so the time allowed
        // here is well above that. The reason is compared up to the separator, since the counts
        // that follow it are not the subject.
        QTRY_VERIFY_WITH_TIMEOUT(host.summary()->text().startsWith(halted), 30000);
        QVERIFY(host.summary()->accessibleName().startsWith(halted));
        auto *resume = host.find<QPushButton>(QStringLiteral("resumeRolloutButton"));
        auto *retry = host.find<QPushButton>(QStringLiteral("retryRolloutButton"));
        auto *stop = host.find<QPushButton>(QStringLiteral("stopRolloutButton"));
        QVERIFY(resume->isVisible() && resume->isEnabled());
        QVERIFY(retry->isVisible() && retry->isEnabled());
        QVERIFY(stop->isVisible() && stop->isEnabled());
        QVERIFY(!host.updateButton()->isEnabled());
        QCOMPARE(farm.miner(9).updatesInstalled, 1);
        QVERIFY(farm.miners.imagesReceived(SimulatedFarm::address(11)).isEmpty());

        // A page built afresh shows the same halt.
        host.close();
        host.open();
        // The buttons were deleted together with the old page, so the pointer is fetched again;
        // stop and retry are not used after this point.
        resume = host.find<QPushButton>(QStringLiteral("resumeRolloutButton"));
        QVERIFY(host.summary()->text().startsWith(halted));
        // The layout shows a page added to a shown window on its next turn.
        QTRY_VERIFY(resume->isVisible());
        resume->setFocus();
        QTest::keyClick(resume, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Staged rollout completed.")), 20000);
        QCOMPARE(farm.miner(11).updatesInstalled, 1);
        // The halted rollout has become a finished one: its wave leaves the summary, and its
        // buttons hide again.
        QTRY_VERIFY(!host.summary()->text().contains(QStringLiteral("Wave")));
        QVERIFY(!host.find<QPushButton>(QStringLiteral("resumeRolloutButton"))->isVisible());
        QTRY_VERIFY(host.updateButton()->isEnabled());
        MinerKorvelOS::setRestartWatch(usual);
    }

    // A rollout another process left unfinished (it died between waves) is offered on the fleet
    // screen once a scan has found its miners, and goes on from where it stood when resumed.
    void anInterruptedRolloutIsOfferedAfterAScanAndResumes() {
        SimulatedFarm farm;
        farm.miners.setImageVersion(farm.updateHost.imageSha256(QStringLiteral("sorbexos.img")),
                                    QStringLiteral("2024.10.2"));
        // The KX19 Pro miners: 127.0.1.2 was updated in the first wave, 127.0.1.9 waits for the second.
        farm.miner(2).info.insert(QStringLiteral("fw_version"), QStringLiteral("2024.10.2"));
        // The record is composed by hand, as an earlier process would have left it between two
        // waves, so no rollout has to be broken off for this test.
        RolloutRecord kept;
        kept.id = QStringLiteral("20261218T100000Z-5e1f00");
        kept.startedAt = QDateTime::currentDateTimeUtc();
        // The computer's name and the process number belong to neither this computer's name nor
        // this test's run on purpose, so that the record counts as left behind and not as a
        // rollout of this process.
        kept.host = QStringLiteral("another-computer");
        kept.pid = 4242;
        UpdateChoices choices;
        choices.channel = QStringLiteral("latest");
        choices.staged = true;
        choices.confirmWait = 10s;
        kept.choices = choices.toJson();
        // The waves hold positions in the list of entries, counted from zero. Entry 0 makes up the
        // first wave and entry 1 the second, and nextWave 1 says that the second is still to come.
        kept.position.waves = {{0}, {1}};
        kept.position.nextWave = 1;
        for (const int last : {2, 9}) {
            RolloutRecord::Entry entry;
            // Read before the entry is appended, so the entries get the positions 0 and 1 that the
            // waves refer to.
            entry.position = int(kept.entries.size());
            entry.address = entry.identity = SimulatedFarm::address(last).toString();
            entry.model = QStringLiteral("KX19 Pro");
            entry.from = last == 2 ? QStringLiteral("2024.9.1") : QStringLiteral("2024.10.0");
            entry.to = QStringLiteral("2024.10.2");
            entry.action = QStringLiteral("upgrade");
            kept.entries.push_back(entry);
        }
        // The first miner is marked as ended with success, which leaves 1 of 2 not ended, the
        // numbers the screen shows below.
        kept.entries[0].progress = RolloutRecord::Progress::Ended;
        kept.entries[0].outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        {
            // The history has a scope of its own: the record is flushed and this object gone
            // before the application is built and opens the history itself.
            UpdateHistory history;
            history.submitRollout(kept);
            QVERIFY(runTask(history.flush(10s)));
        }

        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        const auto page = [&root] {
            return qobject_cast<MinerKorvelOSView *>(root->mainWindow().pageView()->currentPage());
        };
        QTRY_VERIFY(page() && page()->isLoaded());
        auto *interrupted = childOf<QLabel>(page(), QStringLiteral("interruptedRollout"));
        auto *resume = childOf<QPushButton>(page(), QStringLiteral("resumeInterruptedButton"));
        auto *stop = childOf<QPushButton>(page(), QStringLiteral("abandonInterruptedButton"));
        // Before a scan the fleet is empty and the miners of the record are not known, so nothing
        // is offered yet.
        QVERIFY(!interrupted->isVisible());
        QTest::mouseClick(childOf<QPushButton>(page(), QStringLiteral("scanButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(interrupted->isVisible(), 20000);
        QCOMPARE(interrupted->text(),
                 QStringLiteral("Rollout 20261218T100000Z-5e1f00 was interrupted: 1 of 2 miners had not ended"));
        QVERIFY(resume->isVisible() && resume->isEnabled());
        QCOMPARE(resume->text(), QStringLiteral("Resume"));
        QVERIFY(stop->isVisible() && stop->isEnabled());
        QCOMPARE(stop->text(), QStringLiteral("Stop rollout"));

        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Staged rollout completed.")), 20000);
        QCOMPARE(farm.miner(9).updatesInstalled, 1);
        QCOMPARE(farm.miner(2).updatesInstalled, 0);
        QTRY_VERIFY(!interrupted->isVisible());
        QVERIFY(!resume->isVisible());
        const std::optional<RolloutRecord> done = root->objects().get<UpdateHistory>().rollout(kept.id);
        QVERIFY(done);
        // Read again on each try, because the completed state may reach the history after the
        // message has reached the log; the copy taken above would not change.
        QTRY_COMPARE(root->objects().get<UpdateHistory>().rollout(kept.id)->position.state,
                     RolloutRecord::State::Completed);
    }

    // After a bulk update with a failure, one press selects the failed miners alone, ready for the
    // update button; once they have been updated there is nothing left to retry.
    void retryTheFailedMiners() {
        SimulatedFarm farm;
        farm.miner(9).faults[QStringLiteral("/api/v1/unlock")].status = 500;
        Host host;
        SimulatedFarm::scan(host);
        QVERIFY(!host.selectFailed()->isEnabled());
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        host.pressUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended with errors.")), 20000);
        QTRY_VERIFY(host.selectFailed()->isEnabled());
        QTRY_VERIFY(host.summary()->text().endsWith(QStringLiteral("Failed: 1")));
        host.setStatus(MinerFilterProxy::Status::Failed);
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.9"});
        host.setStatus(MinerFilterProxy::Status::Updated);
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.11"}));
        host.setStatus(MinerFilterProxy::Status::All);

        QTest::mouseClick(host.selectFailed(), Qt::LeftButton);
        QCOMPARE(host.selectedAddresses(), QStringList{"127.0.1.9"});
        QCOMPARE(host.counter(), QStringLiteral("( 1 / 5 ) Select All"));

        // The miner answers normally again, so the second update of it alone can succeed. The wait
        // below is for the message of a clean ending, which the first run did not log.
        farm.miner(9).faults.clear();
        host.pressUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 20000);
        QCOMPARE(farm.miner(9).updatesInstalled, 1);
        QCOMPARE(farm.miner(2).updatesInstalled, 1);
        QTRY_VERIFY(!host.selectFailed()->isEnabled());
        host.setStatus(MinerFilterProxy::Status::Failed);
        QCOMPARE(host.shownAddresses(), QStringList());
    }

    // The stop lets the update that runs finish and starts none of the miners still waiting.
    void stopAfterTheRunningUpdates() {
        SimulatedFarm farm;
        // Each upload takes at least 1.5 s, which leaves time to press Stop while the first one is
        // running. Any of the three may come first, so all get the delay.
        for (const int last : {2, 9, 11})
            farm.miner(last).faults[SimulatedFarm::UploadPath].delayMs = 1500;
        setPreference(QStringLiteral("max_parallel_updates"), 1);
        Host host;
        SimulatedFarm::scan(host);
        // Each word alone finds miners, but no miner has both versions, so nothing is shown: words
        // are combined with "and".
        host.setFilter(QStringLiteral("2024.10.2 2024.9.5"));
        QCOMPARE(host.shownAddresses(), QStringList());
        host.setFilter(QStringLiteral("kx"));
        host.setStatus(MinerFilterProxy::Status::UpdateAvailable);
        for (int row = 0; row < 3; ++row)
            host.clickTick(row);
        QCOMPARE(host.selectedAddresses(), (QStringList{"127.0.1.11", "127.0.1.2", "127.0.1.9"}));
        QVERIFY(!host.stopAfterRunning()->isEnabled());

        host.pressUpdate();
        QVERIFY(host.stopAfterRunning()->isEnabled());
        // Waits until an upload has reached a miner. Stop is then pressed while an update is truly
        // under way and not before its login.
        QTRY_VERIFY_WITH_TIMEOUT(!farm.miners.requestsTo(SimulatedFarm::UploadPath).isEmpty(), 15000);
        QTest::mouseClick(host.stopAfterRunning(), Qt::LeftButton);
        QVERIFY(!host.stopAfterRunning()->isEnabled());
        QVERIFY(logged(FleetOperations::StopMessage));
        // A run that was stopped with miners left over ends "with errors", even though the one
        // update that ran succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended with errors.")), 20000);
        int installed = 0;
        int logins = 0;
        for (const int last : {2, 9, 11}) {
            installed += farm.miner(last).updatesInstalled;
            logins += farm.miner(last).hits.value(QStringLiteral("/api/v1/unlock"));
        }
        // One installation and one login in all: the two waiting miners were not contacted for the
        // update at all.
        QCOMPARE(installed, 1);
        QCOMPARE(logins, 1);
        QVERIFY(!host.stopAfterRunning()->isEnabled());
        // A stopped bulk update leaves no failure behind, only miners still to do.
        QVERIFY(!host.selectFailed()->isEnabled());
    }

    // Stop during a staged rollout ends it: the update that runs finishes, and no miner of a later
    // wave is even logged into.
    void stopDuringAStagedRollout() {
        SimulatedFarm farm;
        // Any miner may be the first to upload, so the delay is set for each of the five.
        for (const SimulatedFarm::Rig &rig : SimulatedFarm::Rigs)
            farm.miner(rig.last).faults[SimulatedFarm::UploadPath].delayMs = 1500;
        setPreference(QStringLiteral("rollout_canary"), QStringLiteral("1"));
        setPreference(QStringLiteral("max_parallel_updates"), 1);
        Host host;
        SimulatedFarm::scan(host);
        QTest::mouseClick(host.selectAll(), Qt::LeftButton);
        host.pressUpdate(false, true);
        QTRY_VERIFY_WITH_TIMEOUT(!farm.miners.requestsTo(SimulatedFarm::UploadPath).isEmpty(), 15000);
        QVERIFY(host.stopAfterRunning()->isEnabled());
        QTest::mouseClick(host.stopAfterRunning(), Qt::LeftButton);
        QVERIFY(logged(FleetOperations::StopMessage));
        QTRY_VERIFY_WITH_TIMEOUT(logged(StagedRollout::StoppedMessage), 20000);
        // With a first wave of one and one update at a time, each of the five miners is a wave of
        // its own. The message for wave 2 of 5 with 1 miner must therefore be missing.
        QVERIFY(!logged(StagedRollout::WaveStartedMessage.arg(2).arg(5).arg(1)));
        int logins = 0;
        for (const SimulatedFarm::Rig &rig : SimulatedFarm::Rigs)
            logins += farm.miner(rig.last).hits.value(QStringLiteral("/api/v1/unlock"));
        QCOMPARE(logins, 1);
        QCOMPARE(farm.miners.requestsTo(SimulatedFarm::UploadPath).size(), 1);
        QTRY_VERIFY(host.updateButton()->isEnabled());
    }

    // After a stop, Cancel now cuts the upload that runs: the miner ends cancelled, as a failure to
    // look at again, and the fleet is free at once.
    void cancelNowDuringASlowUpload() {
        SimulatedFarm farm;
        // The upload would take 30 s. The end is expected in less than 10 s, so it can come from
        // the cancelling alone and not from the upload running out.
        farm.miner(2).faults[SimulatedFarm::UploadPath].delayMs = 30000;
        Host host;
        SimulatedFarm::scan(host);
        auto *cancelNow = host.find<QPushButton>(QStringLiteral("cancelNowButton"));
        QVERIFY(!cancelNow->isVisible());
        host.setFilter(QStringLiteral("rig-10"));
        host.clickTick(0);
        host.pressUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(!farm.miners.requestsTo(SimulatedFarm::UploadPath).isEmpty(), 15000);
        QTest::mouseClick(host.stopAfterRunning(), Qt::LeftButton);
        QTRY_VERIFY(cancelNow->isVisible());
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(cancelNow, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended with errors.")), 10000);
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(host.manager().at(0)->lastUpdate().kind, MinerUpdateOutcome::Kind::Cancelled);
        QVERIFY(!cancelNow->isVisible());
        QTRY_VERIFY(host.selectFailed()->isEnabled());
        QVERIFY(host.updateButton()->isEnabled());
    }

    // The confirmation says how many miners are flashed, from and to which versions, which are
    // skipped and how; Cancel sends nothing; a miner on the offered version is flashed only when
    // the box says so.
    void theConfirmationListsSkippedMiners() {
        SimulatedFarm farm;
        farm.miner(2).info.insert(QStringLiteral("fw_version"), QStringLiteral("2024.10.2"));
        Host host;
        SimulatedFarm::scan(host);
        host.setFilter(QStringLiteral("KX19"));
        host.clickTick(0);
        host.clickTick(1);
        QCOMPARE(host.selectedAddresses(), (QStringList{"127.0.1.2", "127.0.1.9"}));
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QDialog *dialog = host.confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), QStringLiteral("Update 1 miners?"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertContent"))->text(),
                 QStringLiteral("From 2024.10.0 to 2024.10.2\n"
                                "Already on the offered version, not flashed again: 1\nMode: All at once"));
        QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("reinstallBox"))->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
        QVERIFY(!host.confirmation());
        // Leaves time for a login that was sent in spite of the cancelling to arrive, so that the
        // empty list of requests below means something.
        QTest::qWait(200);
        QVERIFY(farm.miners.requestsTo(QStringLiteral("/api/v1/unlock")).isEmpty());
        QVERIFY(!host.view->isUpdating());

        // The selection has outlived the cancelled dialog, so a new press of Update plans the same
        // two miners.
        host.pressUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended without errors.")), 20000);
        QCOMPARE(farm.miner(2).updatesInstalled, 0);
        QCOMPARE(farm.miner(9).updatesInstalled, 1);

        host.pressUpdate(true);
        // The same message was logged by the run before, so the second one is waited for by
        // counting.
        QTRY_VERIFY_WITH_TIMEOUT(messages().count(QStringLiteral("Bulk Update ended without errors.")) == 2, 20000);
        QCOMPARE(farm.miner(2).updatesInstalled, 1);
        QCOMPARE(farm.miner(9).updatesInstalled, 2);
    }

    // The confirmation offers the versions that every selected miner with an offer is offered, says
    // who lacks the others and when the choice goes back to an older version; the miners then
    // install the version chosen. The KX19 Pro catalogue offers 2024.10.2, 2024.10.1 and 2024.9.1 in
    // "latest", the KX21 one 2024.10.2 and 2024.9.1, the KX9's nothing.
    void theConfirmationChoosesTheVersion_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("choice"); // presses of the down key in the version box
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("gaps");
        // What 127.0.1.2, .3 and .9 report after the update.
        QTest::addColumn<QStringList>("reported");
        // The selection is .2 on 2024.9.1, .3 and .9 on 2024.10.0, and .10 without any offer. The
        // first entry of each channel is 2024.10.2, so three miners are flashed and one is counted
        // as having no update.
        QTest::newRow("the channel's first entry")
            << "en" << 0 << "Update 3 miners?"
            << "From 2024.9.1, 2024.10.0 to 2024.10.2\nNo update in the channel: 1\nMode: All at once"
            << "2024.10.1 is not offered to: 127.0.1.3" << QStringList{"2024.10.2", "2024.10.2", "2024.10.2"};
        QTest::newRow("the first entry by its version")
            << "en" << 1 << "Update 3 miners?"
            << "From 2024.9.1, 2024.10.0 to 2024.10.2\nNo update in the channel: 1\nMode: All at once"
            << "2024.10.1 is not offered to: 127.0.1.3" << QStringList{"2024.10.2", "2024.10.2", "2024.10.2"};
        // For 2024.9.1, .3 and .9 go back from 2024.10.0, which makes two downgrades, while .2
        // already runs it and is skipped. The title counts the two that are flashed.
        QTest::newRow("an older version")
            << "en" << 2 << "Update 2 miners?"
            << "From 2024.10.0 to 2024.9.1\nDowngrade to an older version: 2\nAlready on the offered version, not "
               "flashed again: 1\nNo update in the channel: 1\nMode: All at once"
            << "2024.10.1 is not offered to: 127.0.1.3" << QStringList{"2024.9.1", "2024.9.1", "2024.9.1"};
        // The expected Persian texts are put together from ScreenTexts. The row checks that the
        // dialog picks and joins the right sentences in that language, not how they are worded.
        const ScreenTexts fa(QStringLiteral("fa"));
        QTest::newRow("an older version, in Persian")
            << "fa" << 2 << fa.confirmUpdateTitle(2)
            << QStringList{fa.confirmFromTo("2024.10.0", "2024.9.1"), fa.confirmDowngrade(2), fa.confirmSkipped(1),
                           fa.confirmNoOffer(1), fa.confirmMode(fa.allAtOnce())}
                   .join(QLatin1Char('\n'))
            << fa.versionLacking("2024.10.1", "127.0.1.3") << QStringList{"2024.9.1", "2024.9.1", "2024.9.1"};
    }
    void theConfirmationChoosesTheVersion() {
        QFETCH(QString, language);
        QFETCH(int, choice);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, gaps);
        QFETCH(QStringList, reported);
        SimulatedFarm farm;
        QJsonArray kx19;
        QJsonArray kx21;
        // On the three passes kx19.size() is 0, 1 and 2, so the images are 16384, 16385 and 16386
        // bytes long and differ from one another.
        for (const char *version : {"2024.10.2", "2024.10.1", "2024.9.1"}) {
            // Each version its own image, so that a miner reports the version it installed.
            const QUrl url = farm.updateHost.addImage(QStringLiteral("sorbexos-%1.img").arg(QLatin1String(version)),
                                                      {.size = qint64{16} * 1024 + kx19.size()});
            const QJsonObject offer{
                {"channel", "latest"}, {"version", version}, {"label", "SorbexOS"}, {"url", url.toString()}};
            kx19.append(offer);
            if (QLatin1String(version) != QLatin1String("2024.10.1"))
                kx21.append(offer);
        }
        // Replaces the catalogues that the farm set up, before the scan makes the page ask for
        // offers.
        farm.updateHost.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"), kx19);
        farm.updateHost.setCatalogue(QStringLiteral("KX21"), QStringLiteral("aml"), QStringLiteral("nand"), kx21);
        Host host(language);
        SimulatedFarm::scan(host);
        host.selectByAddress({"127.0.1.2", "127.0.1.3", "127.0.1.9", "127.0.1.10"});
        QCOMPARE(host.selectedAddresses(), (QStringList{"127.0.1.10", "127.0.1.2", "127.0.1.3", "127.0.1.9"}));
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QDialog *dialog = host.confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->isRightToLeft(), language == QLatin1String("fa"));
        auto *versions = dialog->findChild<QComboBox *>(QStringLiteral("versionBox"));
        QVERIFY(versions && versions->isVisible());
        const ScreenTexts texts(language);
        QCOMPARE(versions->accessibleName(), texts.versionChoice());
        QStringList items;
        for (int i = 0; i < versions->count(); ++i)
            items << versions->itemText(i);
        // Besides the entry for the channel's first version, the box lists what both models are
        // offered. 2024.10.1 is missing, as KX21 lacks it, and the KX9 without any offer does not
        // empty the list.
        QCOMPARE(items, (QStringList{texts.versionFirstEntry(), "2024.10.2", "2024.9.1"}));
        auto *gapLabel = dialog->findChild<QLabel *>(QStringLiteral("versionGapLabel"));
        QVERIFY(gapLabel->isVisible());
        QCOMPARE(gapLabel->text(), gaps);
        // Chosen from the keyboard; what the dialog says follows the choice.
        versions->setFocus();
        for (int i = 0; i < choice; ++i)
            QTest::keyClick(versions, Qt::Key_Down);
        QCOMPARE(versions->currentIndex(), choice);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), title);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertContent"))->text(), content);
        // The box for flashing again is of use only if a miner would be skipped for running the
        // chosen version, so it shows exactly when the content has that sentence.
        QCOMPARE(dialog->findChild<QCheckBox *>(QStringLiteral("reinstallBox"))->isVisible(),
                 content.contains(texts.confirmSkipped(1)));

        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateConfirmButton")), Qt::LeftButton);
        // Either ending stops the wait. If an update failed, the comparison of the versions below
        // then shows which miner, instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Bulk Update ended with errors.")) ||
                                     logged(QStringLiteral("Bulk Update ended without errors.")),
                                 20000);
        const QStringList after{farm.miner(2).info.value(QStringLiteral("fw_version")).toString(),
                                farm.miner(3).info.value(QStringLiteral("fw_version")).toString(),
                                farm.miner(9).info.value(QStringLiteral("fw_version")).toString()};
        QCOMPARE(after, reported);
        // The miner on the chosen version already was not flashed again; the KX9 was never asked.
        QCOMPARE(farm.miner(2).updatesInstalled, reported[0] == QLatin1String("2024.9.1") ? 0 : 1);
        QCOMPARE(farm.miner(10).updatesInstalled, 0);
    }

    // A selection whose miners share no version but the channel's first entries has nothing to choose.
    void noVersionChoiceWithoutACommonVersion() {
        SimulatedFarm farm;
        Host host;
        SimulatedFarm::scan(host);
        // KX19 Pro is offered 2024.10.2, KX21 2024.9.5 in "latest".
        host.selectByAddress({"127.0.1.2", "127.0.1.3"});
        QTest::mouseClick(host.updateButton(), Qt::LeftButton);
        QDialog *dialog = host.confirmation();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QComboBox *>(QStringLiteral("versionBox"))->isVisible());
        auto *gapLabel = dialog->findChild<QLabel *>(QStringLiteral("versionGapLabel"));
        // The gaps are told in both directions, each model's first entry against the other model.
        // KX21 is also offered 2024.9.1 in "stable", but that version is not listed, because only
        // the chosen channel is looked at.
        QCOMPARE(gapLabel->text(), QStringLiteral("2024.10.2 is not offered to: 127.0.1.3\n"
                                                  "2024.9.5 is not offered to: 127.0.1.2"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("updateCancelButton")), Qt::LeftButton);
        QVERIFY(!host.confirmation());
    }

    // The export holds the shown rows in the shown order, in the very format of tavro-cli scan
    // --format csv.
    void exportTheShownRowsAsTheCommandLineDoes() {
        SimulatedFarm farm;
        Host host;
        SimulatedFarm::scan(host);
        const QString cli = farm.cliCsv();
        const QStringList cliLines = cli.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The heading and one line for each of the five miners; this also catches a program that
        // ended without output.
        QCOMPARE(cliLines.size(), 6);
        QTemporaryDir folder;

        const QString whole = folder.filePath(QStringLiteral("fleet.csv"));
        host.exportTo(whole);
        QTRY_VERIFY(QFile::exists(whole));
        // The whole text is compared, so heading, quoting, line ends and order all have to agree
        // with the command line's output.
        QCOMPARE(fileText(whole), cli);
        QVERIFY(logged(MinerKorvelOSView::ExportedMessage.arg(QStringLiteral("5"), QDir::toNativeSeparators(whole))));
        closeNotice(host, QStringLiteral("exportedDialog"));

        host.setFilter(QStringLiteral("kx21"));
        QTest::mouseClick(host.title(1), Qt::LeftButton);
        QTest::mouseClick(host.title(1), Qt::LeftButton);
        const QString shown = folder.filePath(QStringLiteral("kx21.csv"));
        host.exportTo(shown);
        QTRY_VERIFY(QFile::exists(shown));
        const auto line = [&cliLines](const QString &address) {
            for (const QString &candidate : cliLines) {
                if (candidate.startsWith(address + QLatin1Char(',')))
                    return candidate;
            }
            return QString();
        };
        QCOMPARE(
            fileText(shown).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{cliLines.first(), line(QStringLiteral("127.0.1.3")), line(QStringLiteral("127.0.1.11"))}));

        // A file that cannot be written is said so, on the screen and in the log.
        const QString nowhere = folder.filePath(QStringLiteral("missing/fleet.csv"));
        host.exportTo(nowhere);
        closeNotice(host, QStringLiteral("exportFailedDialog"));
        const QString failure = MinerKorvelOSView::ExportFailedPrefix.arg(QDir::toNativeSeparators(nowhere));
        // Compared by its beginning, because the reason that follows comes from the system, and by
        // kind, because the record has to be an error.
        QVERIFY(std::any_of(EventLog::instance().records().cbegin(), EventLog::instance().records().cend(),
                            [&failure](const EventRecord &record) {
                                return record.kind == EventRecord::Kind::Error && record.message.startsWith(failure);
                            }));
        QVERIFY(!QFile::exists(nowhere));
    }

    // The rows of each status, and a miner leaving its status's list as soon as its outcome changes.
    void statusFilters() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 4);
        const QString url = QStringLiteral("http://127.0.0.1/images/x.img");
        const auto info = [](const char *model) {
            return QStringList{QLatin1String(model), QStringLiteral("aml"), QStringLiteral("nand"),
                               QStringLiteral("korvel"), QStringLiteral("rig")};
        };
        // The four miners cover the cases: 0 has a newer version in its channel, 1 runs the newest
        // and was updated, 2 has an offer in another channel only and no known version, and 3 gets
        // a failure below. Each filter must find its own one and leave miner 2 out.
        miners[0]->setInfo(info("KX19"), QStringLiteral("2024.2.0"),
                           {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.0"), {}, url)});
        miners[1]->setInfo(info("KX19"), QStringLiteral("2024.3.0"),
                           {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.0"), {}, url)});
        miners[2]->setInfo(info("KX21"), std::nullopt,
                           {KorvelUpdate(QStringLiteral("stable"), QStringLiteral("2024.3.0"), {}, url)});
        miners[1]->setLastUpdate(outcome(MinerUpdateOutcome::Kind::Succeeded));
        miners[1]->changeStatus(true, {.progress = 1.0, .hasSuccess = true}, MinerStatus::Stage::Succeeded);
        // An update whose result could not be read counts as failed for the filter, just like one
        // that ended with a failure.
        miners[3]->setLastUpdate(outcome(MinerUpdateOutcome::Kind::Unreadable));
        miners[3]->changeStatus(true);
        // Sets the filter and reads the rows straight away, so the list must have been narrowed
        // before setStatus() returns.
        const auto shownFor = [&host](MinerFilterProxy::Status status) {
            host.setStatus(status);
            return host.shownAddresses();
        };
        QCOMPARE(shownFor(MinerFilterProxy::Status::UpdateAvailable), QStringList{"127.0.1.2"});
        QCOMPARE(shownFor(MinerFilterProxy::Status::Updated), QStringList{"127.0.1.3"});
        QCOMPARE(shownFor(MinerFilterProxy::Status::Failed), QStringList{"127.0.1.5"});
        QVERIFY(host.selectFailed()->isEnabled());

        // An update of the failed miner that runs takes it off the list; its end decides again.
        miners[3]->openUpdate();
        miners[3]->changeStatus(false, {.progress = 0.0}, MinerStatus::Stage::LoggingIn);
        QCOMPARE(host.shownAddresses(), QStringList());
        // A transfer that failed is not the end yet: its outcome is.
        miners[3]->changeStatus(true, {.hasError = true}, MinerStatus::Stage::Failed);
        QCOMPARE(host.shownAddresses(), QStringList());
        miners[3]->setLastUpdate(outcome(MinerUpdateOutcome::Kind::Failed));
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.5"});
        QCOMPARE(host.status()->currentText(), QStringLiteral("Failed"));
    }

    // What the last scan changed in the farm inventory: the line under the rows, a filter for each
    // change, missing miners greyed and never ticked, and forgotten on request; labels and MACs are
    // found by the filter box.
    void inventoryChanges() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 4);
        // A miner with a MAC is known in the inventory by that MAC, the others by their address.
        // The changes and labels below name this one accordingly.
        miners[0]->setHardwareAddress(QStringLiteral("02:00:5e:00:00:02"));
        FleetOperations &operations = FleetOperations::of(host.manager());
        QLabel *line = host.find<QLabel>(QStringLiteral("inventoryChanges"));
        QVERIFY(line->isHidden());
        QStringList forgotten;
        // The test only notes which miners should be forgotten; nothing here removes them from an
        // inventory, so what the screen shows afterwards is its own doing.
        connect(&operations, &FleetOperations::forgetRequested, this,
                [&forgotten](const QStringList &identities) { forgotten << identities; });

        InventoryChanges changes;
        changes.since = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
        const auto change = [&changes](const QString &identity, InventoryChange kind) {
            InventoryEntry entry;
            entry.identity = identity;
            entry.change = kind;
            changes.entries.push_back(entry);
        };
        change(QStringLiteral("02:00:5e:00:00:02"), InventoryChange::Moved);
        change(QStringLiteral("127.0.1.3"), InventoryChange::New);
        change(QStringLiteral("127.0.1.4"), InventoryChange::New);
        change(QStringLiteral("127.0.1.5"), InventoryChange::Missing);
        change(QStringLiteral("127.0.9.9"), InventoryChange::Missing);
        operations.noteInventoryChanges(changes);
        QVERIFY(line->isVisible());
        QVERIFY2(line->text().startsWith(QStringLiteral("2 new \u00b7 2 missing \u00b7 1 moved since ")),
                 qPrintable(line->text()));

        host.setStatus(MinerFilterProxy::Status::New);
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.3", "127.0.1.4"}));
        host.setStatus(MinerFilterProxy::Status::Moved);
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.2"});
        host.setStatus(MinerFilterProxy::Status::Changed);
        QCOMPARE(host.shownAddresses(), QStringList());

        // All miners selected: the missing one stays out.
        host.setStatus(MinerFilterProxy::Status::All);
        host.selectAll()->click();
        QCOMPARE(host.manager().selection().size(), size_t(3));
        QVERIFY(!host.manager().isSelected(*miners[3]));
        host.setStatus(MinerFilterProxy::Status::Missing);
        // The one that is not in the fleet is known from the inventory alone, after the fleet's rows.
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.5", "127.0.9.9"}));
        QVERIFY(host.model()->index(0, 0).data(MinerListModel::MissingRole).toBool());
        host.list()->setFocus();
        host.list()->setCurrentIndex(host.model()->index(0, 0));
        QTest::keyClick(host.list(), Qt::Key_Space);
        QVERIFY(!host.manager().isSelected(*miners[3]));

        auto *forget = host.find<QPushButton>(QStringLiteral("forgetMissingButton"));
        QVERIFY(forget->isVisible());
        QCOMPARE(forget->text(), QStringLiteral("Forget missing"));
        forget->click();
        QCOMPARE(forgotten, (QStringList{"127.0.1.5", "127.0.9.9"}));
        // The rows go as soon as the request is made, without waiting for new inventory changes.
        QCOMPARE(host.shownAddresses(), QStringList());
        // A change with a count of zero has no part in the line: "missing" drops out and the other
        // two stay.
        QVERIFY2(line->text().startsWith(QStringLiteral("2 new \u00b7 1 moved since ")), qPrintable(line->text()));
        host.setStatus(MinerFilterProxy::Status::All);
        QVERIFY(forget->isHidden());

        MinerLabels rack;
        rack.rack = QStringLiteral("B3");
        rack.tags = {QStringLiteral("new-psu")};
        operations.noteLabels({{QStringLiteral("127.0.1.3"), rack}, {QStringLiteral("02:00:5e:00:00:02"), rack}});
        host.setFilter(QStringLiteral("b3 new-psu"));
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3"}));
        // The MAC is found by its beginning and in capital letters, although it was set in small
        // ones.
        host.setFilter(QStringLiteral("02:00:5E"));
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.2"});

        // Relabelled: the old rack is no longer found, the new one is, the other miner keeps its own.
        MinerLabels moved = rack;
        moved.rack = QStringLiteral("C1");
        operations.noteLabels({{QStringLiteral("127.0.1.3"), moved}, {QStringLiteral("02:00:5e:00:00:02"), rack}});
        host.setFilter(QStringLiteral("b3 new-psu"));
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.2"});
        host.setFilter(QStringLiteral("c1"));
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.3"});
    }

    // The MAC and labels columns after the seven: the labels shown and the MAC hidden at first, each
    // shown or hidden from the header's menu (reached from the keyboard), sorted like the others, read
    // to screen readers, and the choice kept for the next visit.
    void macAndLabelsColumns() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 4);
        // As hex digits: 09 before 0a before 10; a miner without a MAC comes last.
        miners[0]->setHardwareAddress(QStringLiteral("02:00:5e:00:00:10"));
        miners[1]->setHardwareAddress(QStringLiteral("02:00:5e:00:00:0a"));
        miners[2]->setHardwareAddress(QStringLiteral("02:00:5e:00:00:09"));
        FleetOperations &operations = FleetOperations::of(host.manager());
        MinerLabels b10;
        b10.site = QStringLiteral("A");
        b10.rack = QStringLiteral("B10");
        b10.position = QStringLiteral("12");
        b10.tags = {QStringLiteral("new-psu"), QStringLiteral("fan")};
        MinerLabels b9;
        b9.site = QStringLiteral("A");
        b9.rack = QStringLiteral("B9");
        operations.noteLabels({{QStringLiteral("02:00:5e:00:00:10"), b10}, {QStringLiteral("127.0.1.5"), b9}});

        // A plain QModelIndex, not a persistent one: it is used only until the rows are sorted,
        // and must not be used after the page has been built again.
        const QModelIndex first = host.model()->index(0, 0);
        QCOMPARE(first.data(MinerListModel::LabelsRole).toString(),
                 QStringLiteral("site A \u00b7 rack B10 \u00b7 pos 12 \u00b7 new-psu, fan"));
        QCOMPARE(host.model()->index(3, 0).data(MinerListModel::LabelsRole).toString(),
                 QStringLiteral("site A \u00b7 rack B9"));
        QCOMPARE(first.data(MinerListModel::MacRole).toString(), QStringLiteral("02:00:5e:00:00:10"));
        // The seven cells stay as they are.
        QCOMPARE(host.cells(0).size(), 7);

        // Both hidden at first, so the seven columns keep the width they had: no room, no title,
        // nothing read of them.
        for (const int column : {MinerRowLayout::MacColumn, MinerRowLayout::LabelsColumn}) {
            QVERIFY(host.title(column)->isHidden());
            // A hidden column has an empty cell in the layout, so it takes no room from the seven
            // others and nothing can be clicked there.
            QVERIFY(host.list()->rowLayout(first).cell[size_t(column)].isEmpty());
        }
        QVERIFY(!first.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("02:00:5e")));
        QVERIFY(!first.data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("Labels:")));

        // The menu key on a title opens the menu; its first entry shows the MAC.
        host.window.activateWindow();
        // Key presses and focus work reliably only in an active window, and the menu is opened
        // from the focused title.
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        host.title(0)->setFocus();
        QMenu *menu = host.list()->header()->columnsMenu();
        // Shift+F10 stands for the menu key. It reaches the title that has the focus, and the menu
        // belongs to the header as a whole.
        QTest::keyClick(host.title(0), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("MAC"));
        QVERIFY(!menu->actions().at(0)->isChecked());
        QVERIFY(!menu->actions().at(1)->isChecked());
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(host.title(MinerRowLayout::MacColumn)->isVisible());
        QCOMPARE(host.title(MinerRowLayout::MacColumn)->text(), QStringLiteral("MAC"));
        // The choice is stored as the names of the shown columns, separated by commas: first
        // "mac", then "mac,labels" once the second is switched on.
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_columns")).toString(),
                     QStringLiteral("mac"));
        host.list()->header()->columnsMenu()->actions().at(1)->trigger();
        QTRY_VERIFY(host.title(MinerRowLayout::LabelsColumn)->isVisible());
        QCOMPARE(host.title(MinerRowLayout::LabelsColumn)->text(), QStringLiteral("Labels"));
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_columns")).toString(),
                     QStringLiteral("mac,labels"));
        QVERIFY2(first.data(Qt::AccessibleDescriptionRole)
                     .toString()
                     .contains(QStringLiteral("Labels: site A \u00b7 rack B10")),
                 qPrintable(first.data(Qt::AccessibleDescriptionRole).toString()));
        QVERIFY(first.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("02:00:5e:00:00:10")));
        QVERIFY(
            first.data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("MAC: 02:00:5e:00:00:10")));

        // Every shown title stands over its cells, the two new ones too, in regular and compact rows.
        const auto titlesOverCells = [&host] {
            // Waits for the layout first, since a title just shown, or moved by a change of the
            // row height, has no final width yet. The row's layout is taken after that, so both
            // sides come from the same state.
            QTRY_VERIFY(host.title(MinerRowLayout::LabelsColumn)->width() > 0);
            const MinerRowLayout row = host.list()->rowLayout(host.model()->index(0, 0));
            for (int i = 0; i < MinerRowLayout::AllColumnCount; ++i) {
                const QWidget *title = host.title(i);
                QCOMPARE(title->mapTo(&host.window, QPoint(0, 0)).x(),
                         host.list()->viewport()->mapTo(&host.window, row.cell[size_t(i)].topLeft()).x());
                QCOMPARE(title->width(), row.cell[size_t(i)].width());
            }
        };
        titlesOverCells();
        QTest::mouseClick(host.compact(), Qt::LeftButton);
        titlesOverCells();
        QTest::mouseClick(host.compact(), Qt::LeftButton);

        // Sorting by MAC, then by labels (rack B9 before B10; rows without labels last).
        host.title(MinerRowLayout::MacColumn)->click();
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.4", "127.0.1.3", "127.0.1.2", "127.0.1.5"}));
        host.title(MinerRowLayout::MacColumn)->click();
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"}));
        host.title(MinerRowLayout::LabelsColumn)->click();
        // Rack B9 comes before B10, as the numbers are compared. The miners without labels follow
        // in the fleet's order, and choosing this column ends the sorting by MAC.
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.5", "127.0.1.2", "127.0.1.3", "127.0.1.4"}));

        // A page built afresh shows the columns as chosen; hiding the column sorted by returns the
        // rows to the fleet's order.
        host.close();
        host.open();
        QTRY_VERIFY(host.title(MinerRowLayout::MacColumn)->isVisible());
        host.title(MinerRowLayout::MacColumn)->click();
        QCOMPARE(host.shownAddresses().first(), QStringLiteral("127.0.1.4"));
        host.list()->header()->columnsMenu()->actions().at(0)->trigger();
        QVERIFY(host.title(MinerRowLayout::MacColumn)->isHidden());
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"}));
        // Hiding the sorted column has also cleared its order. Otherwise the rows would stay
        // sorted by something that nobody can see or change.
        QVERIFY(!host.title(MinerRowLayout::MacColumn)->sortOrder());
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_columns")).toString(),
                     QStringLiteral("labels"));
        host.list()->header()->columnsMenu()->actions().at(1)->trigger();
        QVERIFY(host.title(MinerRowLayout::LabelsColumn)->isHidden());
        QVERIFY(!host.model()
                     ->index(0, 0)
                     .data(Qt::AccessibleDescriptionRole)
                     .toString()
                     .contains(QStringLiteral("Labels:")));
        // With both columns hidden the word "none" is stored, so a choice of no columns is kept as
        // a value of its own.
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_columns")).toString(),
                     QStringLiteral("none"));
    }

    // The two optional columns' titles and the labels' words in each language, mirrored in Persian.
    void optionalColumnsInEveryLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ru", "fa", "zh", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void optionalColumnsInEveryLanguage() {
        QFETCH(QString, language);
        // Stored before the page is built, so both columns are there from the start and no menu
        // has to be opened in each language.
        setPreference(QStringLiteral("fleet_columns"), QStringLiteral("mac,labels"));
        Host host(language);
        FakeFleet fleet;
        fill(host, fleet, 1);
        MinerLabels labels;
        labels.site = QStringLiteral("A");
        labels.position = QStringLiteral("7");
        FleetOperations::of(host.manager()).noteLabels({{QStringLiteral("127.0.1.2"), labels}});
        const ScreenTexts texts(language);
        QTRY_VERIFY(host.title(MinerRowLayout::MacColumn)->isVisible());
        QCOMPARE(host.title(MinerRowLayout::MacColumn)->text(), texts.macColumn());
        QCOMPARE(host.title(MinerRowLayout::LabelsColumn)->text(), texts.labelsColumn());
        QCOMPARE(host.list()->header()->columnsMenu()->actions().at(1)->text(), texts.labelsColumn());
        // A label that is not set, here the rack, leaves neither a word nor a separator behind:
        // site and position stand directly next to each other.
        QCOMPARE(host.model()->index(0, 0).data(MinerListModel::LabelsRole).toString(),
                 texts.siteLabel().arg(QStringLiteral("A")) + QStringLiteral(" \u00b7 ") +
                     texts.positionLabel().arg(QStringLiteral("7")));
        // A language without a translation of its own would pass the comparisons above, since both
        // sides would read the same text; this check tells the difference.
        if (language != QStringLiteral("en"))
            QVERIFY(texts.labelsColumn() != ScreenTexts(QStringLiteral("en")).labelsColumn());
        // The optional columns follow the seven on the reading side.
        const int labelsX = host.title(MinerRowLayout::LabelsColumn)->x();
        const int offersX = host.title(MinerFilterProxy::OffersColumn)->x();
        // In Persian the row runs from right to left, so the column that follows the offers lies
        // at a smaller x.
        QVERIFY(language == QStringLiteral("fa") ? labelsX < offersX : labelsX > offersX);
    }

    // Miners that the last scan recorded in the inventory found missing and that are not in the fleet
    // at all (a fresh start): greyed rows after the fleet's, never selected, found by the Missing
    // filter, gone when found again, no longer reported missing, or forgotten from the screen.
    void missingMinersKnownOnlyFromTheInventory() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 2);
        FleetOperations &operations = FleetOperations::of(host.manager());
        QStringList forgotten;
        connect(&operations, &FleetOperations::forgetRequested, this,
                [&forgotten](const QStringList &identities) { forgotten << identities; });

        InventoryChanges changes;
        changes.since = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
        InventoryEntry dead;
        dead.identity = dead.mac = QStringLiteral("02:00:5e:00:00:99");
        dead.address = QStringLiteral("127.0.1.9");
        dead.hostName = QStringLiteral("rig-9");
        dead.model = QStringLiteral("KX21");
        dead.platform = QStringLiteral("aml");
        dead.fwVersion = QStringLiteral("2024.9.1");
        dead.labels.rack = QStringLiteral("B3");
        dead.change = InventoryChange::Missing;
        InventoryEntry quiet;
        quiet.identity = quiet.address = QStringLiteral("127.0.1.3");
        quiet.change = InventoryChange::Missing;
        changes.entries = {quiet, dead};
        operations.noteInventoryChanges(changes);

        // Three rows for two miners: the extra row exists in the list's model, and the manager's
        // count stays as it was.
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.9"}));
        QCOMPARE(host.manager().size(), qsizetype(2));
        // The inventory entry tells no installation type or build name, so those cells are empty,
        // and a miner that cannot be reached has no offers.
        QCOMPARE(host.cells(2), (QStringList{"Current:2024.9.1", "rig-9", "KX21", "aml", "", "", "v-"}));
        const QModelIndex row = host.model()->index(2, 0);
        QVERIFY(row.data(MinerListModel::MissingRole).toBool());
        QVERIFY(row.data(MinerListModel::InventoryOnlyRole).toBool());
        QCOMPARE(row.data(MinerListModel::MacRole).toString(), dead.mac);
        QCOMPARE(row.data(MinerListModel::LabelsRole).toString(), QStringLiteral("rack B3"));
        QVERIFY(row.data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("127.0.1.9, Current:2024.9.1")));

        // Greyed: its cells drawn fainter than those of a miner of the fleet.
        // The rows are laid out once the list has handled their insertion.
        const auto lightness = [&host](int row) {
            return host.shown().pixelColor(host.layout(row).cell[4].center()).lightness();
        };
        // Waits until the first row has really been painted in the middle of its cell; before that
        // the picture may still show bare background, and the comparison with the greyed row would
        // prove nothing.
        QTRY_VERIFY(lightness(0) < 240);
        QVERIFY2(lightness(2) > lightness(0) + 8,
                 qPrintable(QStringLiteral("%1 %2").arg(lightness(2)).arg(lightness(0))));

        // Nothing selects it: its tick box, its cells, Space, nor Select all.
        host.clickTick(2);
        host.clickCell(2, 1);
        host.list()->setFocus();
        host.list()->setCurrentIndex(row);
        QTest::keyClick(host.list(), Qt::Key_Space);
        QVERIFY(host.manager().isSelectionEmpty());
        QVERIFY(!host.ticked(2));
        host.selectAll()->click();
        QCOMPARE(host.selectedAddresses(), QStringList{"127.0.1.2"});
        host.manager().deselectAll();
        // Under a filter the box speaks for the shown rows that can be selected.
        host.setFilter(QStringLiteral("127.0.1"));
        QCOMPARE(host.model()->rowCount(), 3);
        host.selectAll()->click();
        QCOMPARE(host.selectedAddresses(), QStringList{"127.0.1.2"});
        // The box is ticked with one of three shown rows selected, because the two others cannot
        // be selected and do not count against it.
        QCOMPARE(host.selectAll()->checkState(), Qt::Checked);
        host.filter()->clear();
        host.manager().deselectAll();

        // Counted with the missing miners, found by the Missing filter and sorted with the others.
        host.setStatus(MinerFilterProxy::Status::Missing);
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.3", "127.0.1.9"}));
        // The total counts the row from the inventory too: 2 shown of 3, while the manager holds
        // two miners.
        QTRY_VERIFY2(host.summary()->text().startsWith(QStringLiteral("Shown: 2 of 3 miners")),
                     qPrintable(host.summary()->text()));
        host.selectAll()->click();
        QVERIFY(host.manager().isSelectionEmpty());
        host.setStatus(MinerFilterProxy::Status::All);
        host.title(MinerRowLayout::LabelsColumn)->click();
        QCOMPARE(host.shownAddresses().first(), QStringLiteral("127.0.1.9"));
        host.title(MinerFilterProxy::AddressColumn)->click();
        host.title(MinerFilterProxy::AddressColumn)->click();
        QCOMPARE(host.shownAddresses(), (QStringList{"127.0.1.9", "127.0.1.3", "127.0.1.2"}));

        // A scan finds a miner at its address: taken for it until its MAC is read. Another MAC
        // brings the row back; its own takes it away.
        auto again = fleet.add(QStringLiteral("127.0.1.9"));
        // The fleet's probe is still installed and looks hosts up when asked, so this scan of a
        // single address finds the miner that was just added.
        runTask(host.manager().findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.0.1.9")),
                                                                       QHostAddress(QStringLiteral("127.0.1.9")))));
        QCOMPARE(host.model()->rowCount(), 3);
        QVERIFY(!host.model()->index(0, 0).data(MinerListModel::InventoryOnlyRole).toBool());
        again->setHardwareAddress(QStringLiteral("02:00:5e:00:00:42"));
        // A different MAC at the same address means a different machine: the missing miner's row
        // returns beside the new one, so the address appears twice.
        QCOMPARE(host.model()->rowCount(), 4);
        QCOMPARE(host.shownAddresses().count(QStringLiteral("127.0.1.9")), 2);
        again->setHardwareAddress(dead.mac);
        QCOMPARE(host.model()->rowCount(), 3);

        // Forgotten from the screen, with the fleet's missing miner shown beside it.
        Host fresh;
        FakeFleet otherFleet;
        fill(fresh, otherFleet, 2);
        FleetOperations &freshOperations = FleetOperations::of(fresh.manager());
        connect(&freshOperations, &FleetOperations::forgetRequested, this,
                [&forgotten](const QStringList &identities) { forgotten << identities; });
        freshOperations.noteInventoryChanges(changes);
        QCOMPARE(fresh.model()->rowCount(), 3);
        fresh.setStatus(MinerFilterProxy::Status::Missing);
        auto *forget = fresh.find<QPushButton>(QStringLiteral("forgetMissingButton"));
        QVERIFY(forget->isVisible());
        forget->click();
        // The request names both missing miners in one go, each by its identity: the address of
        // the one in the fleet and the MAC of the other. The first page was never asked to forget,
        // so the list holds nothing else.
        QCOMPARE(forgotten, (QStringList{"127.0.1.3", dead.mac}));
        QCOMPARE(fresh.shownAddresses(), QStringList());
        fresh.setStatus(MinerFilterProxy::Status::All);
        QCOMPARE(fresh.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3"}));

        // A later scan that no longer reports it missing takes it away too.
        InventoryChanges later = changes;
        later.entries = {dead};
        freshOperations.noteInventoryChanges(later);
        // A new report replaces the old one as a whole. It names the forgotten miner again, and
        // its row comes back: forgetting lasts only until an inventory report says otherwise.
        QCOMPARE(fresh.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3", "127.0.1.9"}));
        later.entries.clear();
        freshOperations.noteInventoryChanges(later);
        QCOMPARE(fresh.shownAddresses(), (QStringList{"127.0.1.2", "127.0.1.3"}));
    }

    // Labels for the selected miners at once, from a dialog the keyboard can fill in.
    void labelTheSelectedMiners() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 3);
        // Gives the second miner a MAC and leaves the first without, so the request below has to
        // name one by its address and the other by its MAC.
        miners[1]->setHardwareAddress(QStringLiteral("02:00:5e:00:00:03"));
        FleetOperations &operations = FleetOperations::of(host.manager());
        QStringList labelled;
        LabelChange asked;
        connect(&operations, &FleetOperations::labelsRequested, this,
                [&labelled, &asked](const QStringList &identities, const LabelChange &change) {
                    labelled = identities;
                    asked = change;
                });
        auto *button = host.find<QPushButton>(QStringLiteral("labelSelectedButton"));
        QCOMPARE(button->text(), QStringLiteral("Label selected"));
        // The button depends on the selection: it is disabled without one and enabled as soon as
        // miners are selected.
        QVERIFY(!button->isEnabled());
        host.selectByAddress({QStringLiteral("127.0.1.2"), QStringLiteral("127.0.1.3")});
        QVERIFY(button->isEnabled());
        button->click();
        QDialog *dialog = shownDialog(host.window, QStringLiteral("labelDialog"));
        QVERIFY(dialog);
        // The first field has the focus; the rest are reached with Tab.
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("labelSiteField"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("labelRackField"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" B3 "));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The second Tab passes over the field between rack and tags without typing, so its value
        // is left as it is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("labelAddTagsField"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new-psu, fan"));
        dialog->findChild<QPushButton *>(QStringLiteral("labelApplyButton"))->click();
        // The identities follow the order of the selection.
        QCOMPARE(labelled, (QStringList{"127.0.1.2", "02:00:5e:00:00:03"}));
        // An untouched field gives no value at all, which differs from an empty text: the labels
        // of these miners in that field stay as they are. The spaces typed around the rack are
        // trimmed.
        QVERIFY(!asked.site);
        QCOMPARE(asked.rack, std::optional<QString>(QStringLiteral("B3")));
        QVERIFY(!asked.position);
        QCOMPARE(asked.addTags, (QStringList{"new-psu", "fan"}));
        QVERIFY(asked.removeTags.isEmpty());
    }

    // Compact rows are one line high, keep the header over the cells and the clicks on their parts,
    // and stay compact on the next visit and after a restart: the choice is a preference.
    void compactRows() {
        Host host;
        FakeFleet fleet;
        fill(host, fleet, 3);
        const int regular = host.list()->visualRect(host.model()->index(0, 0)).height();
        QVERIFY(!host.compact()->isChecked());
        QTest::mouseClick(host.compact(), Qt::LeftButton);
        QVERIFY(host.compact()->isChecked());
        const int compact = host.list()->visualRect(host.model()->index(0, 0)).height();
        // In whole numbers: a compact row must be lower than two thirds of a regular one, for
        // instance below 40 pixels for a regular height of 60.
        QVERIFY2(compact * 3 < regular * 2, qPrintable(QStringLiteral("%1 against %2").arg(compact).arg(regular)));
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_compact_rows")).toBool(), true);

        const auto check = [&host] {
            // A page built afresh takes its size when the window lays it out.
            QTRY_VERIFY(host.list()->viewport()->width() > 600 && host.title(6)->width() > 0);
            const MinerColumnHeader *header = host.list()->header();
            QTRY_COMPARE(header->width(), host.list()->viewport()->width());
            // Taken from the list itself, since the compact form places the address beside the
            // cells and not above them. Row 1 is used because the clicks below act on it.
            const MinerRowLayout row = host.list()->rowLayout(host.model()->index(1, 0));
            for (int i = 0; i < MinerRowLayout::ColumnCount; ++i) {
                const QWidget *title = host.title(i);
                QCOMPARE(title->mapTo(&host.window, QPoint(0, 0)).x(),
                         host.list()->viewport()->mapTo(&host.window, row.cell[size_t(i)].topLeft()).x());
                QCOMPARE(title->width(), row.cell[size_t(i)].width());
            }
            QVERIFY(header->geometry().bottom() < host.list()->viewport()->geometry().top());
            // The address stands before the cells, on the cells' line.
            QVERIFY(row.title.top() >= row.cells.top() && row.title.bottom() <= row.cells.bottom());
            QVERIFY(row.title.right() < row.cells.left());
            host.click(row.tickBox.center());
            QVERIFY(host.ticked(1));
            // Opens the page of row 1, but the lambda does not check it; after its first call the
            // test looks at what the browser was asked to open.
            host.click(row.title.center());
        };
        check();
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.3")});

        host.close();
        host.open();
        QVERIFY(host.compact()->isChecked());
        QCOMPARE(host.list()->visualRect(host.model()->index(0, 0)).height(), compact);
        // check() clicks the tick box of row 1 and expects it to be ticked afterwards. The
        // selection has outlived the page, so without this the second call would untick the row.
        host.manager().deselectAll();
        check();

        QTest::mouseClick(host.compact(), Qt::LeftButton);
        QCOMPARE(host.list()->visualRect(host.model()->index(0, 0)).height(), regular);
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("fleet_compact_rows")).toBool(), false);
    }

    // Every new control is reached with Tab in reading order, named for screen readers and used from
    // the keyboard alone.
    void keyboardReachesEveryNewControl() {
        Host host;
        FakeFleet fleet;
        const auto miners = fill(host, fleet, 2);
        // Labelling and updating are enabled only with a selection, and a disabled button is
        // passed over by Tab.
        host.manager().select(host.manager().at(0));
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        const auto chain = [&host] {
            // Each walk starts in the filter field, so the first name noted is the control after
            // it. Eighteen steps are more than the longest expected order needs, and the callers
            // compare just the beginning.
            host.filter()->setFocus();
            QStringList names;
            for (int i = 0; i < 18; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                names << QApplication::focusWidget()->objectName();
            }
            return names;
        };
        QStringList expected{"statusFilter", "compactRowsButton", "exportButton"};
        // The MAC and labels columns are hidden at first: their titles are not in the order.
        for (int column = 0; column < 7; ++column)
            expected << QStringLiteral("columnTitle%1").arg(column);
        // Labelling joins it while miners are selected.
        expected << "minerList"
                 << "labelSelectedButton"
                 << "scanButton"
                 << "updateButton"
                 << "selectAllBox";
        // Fifteen names: three controls beside the filter, seven titles, the list and four below
        // it. Where the focus goes after these is left open.
        QCOMPARE(chain().mid(0, expected.size()), expected);
        // The two bulk-update actions join the order once they can be used.
        miners[1]->setLastUpdate(outcome(MinerUpdateOutcome::Kind::Unreadable));
        miners[1]->changeStatus(true);
        QVERIFY(host.selectFailed()->isEnabled());
        // The button for failed miners has just been enabled and stands before the scan button.
        // Inserting it into the expected order also shows that nothing else has moved.
        expected.insert(expected.indexOf(QStringLiteral("scanButton")), QStringLiteral("selectFailedButton"));
        QCOMPARE(chain().mid(0, expected.size()), expected);

        // Labelling, named and explained as its neighbours are.
        auto *label = host.find<QPushButton>(QStringLiteral("labelSelectedButton"));
        QVERIFY(!label->toolTip().isEmpty());
        for (QWidget *button : {static_cast<QWidget *>(host.compact()), static_cast<QWidget *>(host.exportButton())}) {
            QVERIFY(!button->accessibleName().isEmpty());
            QCOMPARE(button->toolTip(), button->accessibleName());
        }
        QCOMPARE(host.title(1)->toolTip(), QStringLiteral("Sort by Host Name"));
        QCOMPARE(host.title(1)->text(), QStringLiteral("Host Name"));

        host.filter()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(".3"));
        QCOMPARE(host.shownAddresses(), QStringList{"127.0.1.3"});
        host.status()->setFocus();
        QTest::keyClick(host.status(), Qt::Key_Down);
        QCOMPARE(host.status()->currentData().toInt(), int(MinerFilterProxy::Status::Selected));
        QCOMPARE(host.shownAddresses(), QStringList());
        host.compact()->setFocus();
        QTest::keyClick(host.compact(), Qt::Key_Space);
        QVERIFY(host.compact()->isChecked());
        host.selectFailed()->setFocus();
        QTest::keyClick(host.selectFailed(), Qt::Key_Space);
        // The failed miner takes the place of the earlier selection instead of joining it.
        QCOMPARE(host.selectedAddresses(), QStringList{"127.0.1.3"});
        host.exportButton()->setFocus();
        QTest::keyClick(host.exportButton(), Qt::Key_Space);
        QTRY_VERIFY(host.window.findChild<QFileDialog *>(QStringLiteral("exportDialog")));
        host.window.findChild<QFileDialog *>(QStringLiteral("exportDialog"))->reject();
    }

    // In Persian the new texts are Persian and the numbers Persian digits.
    void persianTexts() {
        Host host(QStringLiteral("fa"));
        FakeFleet fleet;
        fill(host, fleet, 2);
        // Neither miner has told its model or version yet. Such miners are counted together under
        // a text of their own, so both parts of the line show a single item with the count of two.
        QTRY_COMPARE(
            host.summary()->text(),
            QString::fromUtf16(u"نمایش: ۲ از ۲ ماینر · مدل‌ها: گزارش نشده ۲ · "
                               u"فریمور: گزارش نشده ۲ · ناموفق: ۰"));
        QCOMPARE(host.compact()->toolTip(), QString::fromUtf16(u"ردیف‌های فشرده"));
        QCOMPARE(host.status()->itemText(0), QString::fromUtf16(u"همه ماینرها"));
    }
};

// The test class is declared in a source file and has Q_OBJECT, so the code that moc generates for
// it has to be included after the class; without that include the program would not link.
TAVRO_TEST_MAIN(TestMinerManagerView)
#include "test_miner_manager_view.moc"
