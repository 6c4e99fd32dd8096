/*
 * Drives the application's main window with key presses and checks where the focus lands, what is
 * disabled behind a dialog or menu, and what the accessibility interface tells. Each test builds
 * its own Tavro through startRoot(), which also waits for the first page; tests that need miners
 * then call fillFleet(), which scans through probes answered from a table in memory. Key presses
 * go to whichever widget has the focus at that moment, so a wrong focus shows up as a failed step.
 * The fake miners are made once for the whole run, while preferences, credentials, event log and
 * browser backend are renewed before each test.
 */
#include "core/async/delay.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "fake_miner.h"
#include "memory_credential_store.h"
#include "ui/app/app_bar.h"
#include "ui/app/application_objects.h"
#include "ui/app/language_dialog.h"
#include "ui/app/main_window.h"
#include "ui/app/navigator.h"
#include "ui/app/no_update_dialog.h"
#include "ui/app/page_view.h"
#include "ui/app/screen_texts.h"
#include "ui/app/side_menu.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/app/update_dialog.h"
#include "ui/miner/miner_korvel_os_view.h"
#include "ui/miner/miner_list_model.h"
#include "ui/widgets/browser_launcher.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/notice_dialog.h"
#include "widget_test_main.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QHostAddress>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

using MinerPtr = MinerManager::MinerPtr;

namespace {
// Miners that a scan finds at their hosts; other hosts answer nothing. No network is touched.
struct FakeFleet {
    // Keyed by the address text the scan asks for. QHash::value() gives a null pointer for a host
    // that has no entry, and that null is how the fleet says that nothing answered.
    QHash<QString, std::shared_ptr<FakeMiner>> hosts;

    // The returned function keeps a pointer to this fleet, so the fleet has to outlive any manager
    // that holds the probe. The lambda is no coroutine itself; it only passes its arguments on to
    // find().
    MinerManager::Probe probe() {
        return [this](const QString &host) -> QCoro::Task<MinerPtr> { return find(this, host); };
    }
    // Static, with the host taken by value: the coroutine suspends before it looks the host up,
    // and a reference to the caller's string might be dangling by then.
    static QCoro::Task<MinerPtr> find(FakeFleet *fleet, QString host) {
        // Suspends before answering, so the scan meets a result that arrives later from the event
        // loop and not within the call.
        co_await delay(std::chrono::milliseconds(1));
        co_return fleet->hosts.value(host);
    }
};

// Stands in for the system's browser.
struct FakeBrowser {
    // The addresses handed to the opening function, in order, for a test to compare.
    QStringList opened;
    // What was installed before this object, put back by the destructor.
    BrowserLauncher::Backend previous;

    FakeBrowser() {
        // install() hands back the backend it replaces. The new one captures `this`, so the object
        // must stay at its address while installed; the test class therefore keeps it behind a
        // pointer.
        previous = BrowserLauncher::install({[](const QUrl &) { return true; },
                                             [this](const QUrl &url) {
                                                 opened << url.toString();
                                                 return true;
                                             }});
    }
    ~FakeBrowser() { BrowserLauncher::install(previous); }
};

// The five texts given to FakeMiner::setInfo(). The last is derived from the model: "KX19" gives
// "rig-kx19".
QStringList rowInfo(const QString &model) {
    return {model, QStringLiteral("zynq-bitmain"), QStringLiteral("nand"), QStringLiteral("KB-2024"),
            QStringLiteral("rig-") + model.toLower()};
}

// A widget without an accessibility interface yields an empty name, so a check for a non-empty
// name fails on it instead of crashing.
QString accessibleName(QWidget *widget) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Text for failure messages. Null is allowed, because the focus widget is null when nothing has
// the keyboard.
QString describe(const QWidget *widget) {
    return widget ? QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                                  QString::fromLatin1(widget->metaObject()->className()))
                  : QStringLiteral("nothing");
}

// The open dialogs a test can show, each made for the window.
using DialogMaker = std::function<QDialog *(TavroState &, QWidget *)>;
} // namespace

// Lets a test's data table carry a DialogMaker in a column. The macro has to stand at global
// scope, hence outside the anonymous namespace that holds the type.
Q_DECLARE_METATYPE(DialogMaker)

class TestKeyboardAccess : public QObject {
    Q_OBJECT

    FakeFleet m_fleet;
    // Same miners as in m_fleet, by position: index i is the miner at 127.0.1.(i + 2).
    QList<std::shared_ptr<FakeMiner>> m_miners;
    // Lives from init() to cleanup(), so each test starts with an empty list of opened addresses.
    std::unique_ptr<FakeBrowser> m_browser;

    // Returns a started application whose window has been asked to become active and whose fleet
    // page has been waited for. The caller owns it, and its destruction ends the application
    // objects of that test.
    std::unique_ptr<Tavro> startRoot() {
        auto root = std::make_unique<Tavro>();
        // Replaced before start(), so that start already finds a check that completes at once
        // without asking anyone.
        root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
        root->start();
        MainWindow &window = root->mainWindow();
        window.activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active. The
        // warning explains the focus failures that would follow.
        if (!QTest::qWaitForWindowActive(&window))
            qWarning() << "the main window did not become active";
        waitForPage(*root, 0);
        return root;
    }

    // The page shown has finished loading: its main controls exist.
    static void waitForPage(const Tavro &root, int index) {
        // Indexed by page number: a page counts as loaded once the widget named here exists in its
        // view. A new page needs an entry, or at() would be out of range.
        static const QStringList marks{QStringLiteral("minerList"), QStringLiteral("saveButton"),
                                       QStringLiteral("pingButton"), QStringLiteral("eventLogList")};
        const QString &mark = marks.at(index);
        // A time-out is recorded as a failure of the running test, but the macro returns from this
        // helper alone and the caller goes on.
        QTRY_VERIFY(root.mainWindow().pageView()->findChild<QWidget *>(mark));
    }

    // Three miners in the application's fleet, found by a scan on fake probes.
    void fillFleet(Tavro &root) {
        MinerManager &manager = root.objects().get<MinerManager>();
        manager.setProbe(m_fleet.probe());
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.0.1.2")),
                                                                QHostAddress(QStringLiteral("127.0.1.4")))));
        QCOMPARE(int(manager.size()), 3);
    }

    // Looks below the main window for a widget of type T with this object name. Null is returned
    // when there is none or it is of another type, with a warning that names what was sought.
    template <typename T = QWidget> static T *find(const Tavro &root, const QString &name) {
        auto *widget = root.mainWindow().findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }

    static QWidget *focused() { return QApplication::focusWidget(); }

    // Presses a key where the keyboard is, as the user does.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The target is asked for at each press and not remembered, since the previous key may
        // have moved the focus. With no focus the failure is recorded and no key is sent.
        QWidget *target = focused();
        QVERIFY2(target, "nothing has the keyboard focus");
        QTest::keyClick(target, key, modifiers);
    }

    // Gives the focus the way Tab does: the reason and the window attribute both mark it as moved
    // by keyboard. The wait at the end ensures that a following press() reaches this widget.
    static void focusByKeyboard(QWidget *widget) {
        widget->setFocus(Qt::TabFocusReason);
        widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        QTRY_COMPARE(focused(), widget);
    }

    // The controls that Tab reaches from the focus, in order, once round.
    static QList<QWidget *> tabRound(int limit = 120) {
        // The starting widget is not part of the result, so a caller that wants it adds it. The
        // walk ends when the focus returns to the start, is lost, or after `limit` presses, which
        // covers a Tab cycle that never comes back to the start.
        QList<QWidget *> seen;
        QWidget *start = focused();
        for (int i = 0; i < limit; ++i) {
            press(Qt::Key_Tab);
            QWidget *now = focused();
            if (!now || now == start)
                break;
            seen << now;
        }
        return seen;
    }

private slots:
    // Runs once, before the first test. The third miner gets no setInfo() call, which makes it the
    // miner "not read yet" in fleetRowsSpeakTheirCells().
    void initTestCase() {
        for (int i = 0; i < 3; ++i) {
            const QString host = QStringLiteral("127.0.1.%1").arg(i + 2);
            auto miner = FakeMiner::at(host);
            m_fleet.hosts.insert(host, miner);
            m_miners << miner;
        }
        // Of the three miners just this one has an update to offer; its version 2024.3.1 is what
        // the row's description is later searched for. The second has a model but neither a
        // version nor updates.
        m_miners[0]->setInfo(
            rowInfo(QStringLiteral("KX19")), QStringLiteral("2024.2.0"),
            {KorvelUpdate(QStringLiteral("latest"), QStringLiteral("2024.3.1"), QStringLiteral("S"), QString())});
        m_miners[1]->setInfo(rowInfo(QStringLiteral("KX21")), std::nullopt, {});
    }

    void init() {
        // Clearing comes first, or it would wipe the interval set next. The stores are
        // process-wide, so without this a theme or language changed by one test would carry over
        // into the next.
        PreferenceStore::instance().clear();
        PreferenceStore::instance().setValue(QStringLiteral("self_refresh_interval"), 0);
        CredentialStore::setInstance(std::make_shared<MemoryCredentialStore>());
        EventLog::instance().clear();
        m_browser = std::make_unique<FakeBrowser>();
    }
    // Must happen before the next init(). Otherwise a new fake would be installed while the old
    // one still exists, and the old one's destructor, run by the assignment, would put the
    // original backend back over the new fake.
    void cleanup() { m_browser.reset(); }

    void tabStaysInsideDialog_data() {
        QTest::addColumn<DialogMaker>("make");
        // How many Tab stops the dialog has. It sets the number of presses as well as the expected
        // count, so a control added to a dialog needs its row changed here.
        QTest::addColumn<int>("controls");
        QTest::newRow("language") << DialogMaker([](TavroState &state, QWidget *window) {
            return new LanguageDialog(state, window);
        }) << 5;
        QTest::newRow("no update") << DialogMaker([](TavroState &, QWidget *window) {
            return new NoUpdateDialog(window);
        }) << 1;
        QTest::newRow("update") << DialogMaker([](TavroState &, QWidget *window) {
            return new UpdateDialog(QStringLiteral("0.0.30"), window);
        }) << 2;
        QTest::newRow("notice") << DialogMaker([](TavroState &, QWidget *window) {
            auto *dialog = new NoticeDialog(NoticeDialog::Kind::Success, QStringLiteral("Done"), QString(),
                                            QStringLiteral("OK"), window);
            dialog->setObjectName(QStringLiteral("noticeDialog"));
            return dialog;
        }) << 1;
    }
    // Shows one dialog over a filled fleet and checks three things in turn: Tab stays in it, the
    // window behind ignores keys and clicks, and Escape gives the focus back to the box that had
    // it before.
    void tabStaysInsideDialog() {
        QFETCH(DialogMaker, make);
        QFETCH(int, controls);
        const auto root = startRoot();
        fillFleet(*root);
        auto *selectAll = find<QCheckBox>(*root, QStringLiteral("selectAllBox"));
        focusByKeyboard(selectAll);
        MinerManager &manager = root->objects().get<MinerManager>();
        QVERIFY(manager.isSelectionEmpty());

        QDialog *dialog = make(root->state(), &root->mainWindow());
        // Shown through the navigator, which also disables the window's content and remembers the
        // focus; the checks below rest on both.
        root->navigator().showDialog(dialog);
        QVERIFY2(dialog->isAncestorOf(focused()), qPrintable(describe(focused())));

        // Round and round both ways: every stop is one of the dialog's controls, and each is met.
        QSet<QWidget *> met;
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            // Three full rounds and two stops more: 17 presses for the five controls of the
            // language dialog, 5 for a dialog with one. Going past the last control several times
            // is what would reveal a way out.
            for (int i = 0; i < 3 * controls + 2; ++i) {
                press(Qt::Key_Tab, modifiers);
                QVERIFY2(dialog->isAncestorOf(focused()), qPrintable(describe(focused())));
                met.insert(focused());
            }
        }
        // The set gathers stops from both directions. Together with the containment check at each
        // press, an equal count means that no control was passed over.
        QCOMPARE(met.size(), controls);

        // What is behind cannot be worked: Space on the select-all box and Enter on the scan button
        // change nothing.
        QVERIFY(!selectAll->isEnabled());
        // Sent straight to the widget and not to the focus, so what is tested is that the disabled
        // box ignores input, even input that is aimed at it.
        QTest::keyClick(selectAll, Qt::Key_Space);
        QTest::mouseClick(selectAll, Qt::LeftButton);
        auto *scan = find<QPushButton>(*root, QStringLiteral("scanButton"));
        QTest::keyClick(scan, Qt::Key_Return);
        QTest::keyClick(scan, Qt::Key_Space);
        QVERIFY(manager.isSelectionEmpty());
        QCOMPARE(selectAll->checkState(), Qt::Unchecked);
        QVERIFY(!FleetOperations::of(manager).isScanning());

        // Escape closes it as Cancel does, and the keyboard is back where it was.
        QSignalSpy finished(dialog, &QDialog::finished);
        // The spy has to be connected before this key. Afterwards the result is read from the spy
        // and the dialog pointer is not used again, since closing may end the dialog's life.
        press(Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        // The navigator may drop the dialog in a later turn of the event loop, so this waits; the
        // enabled state and the focus are checked after it.
        QTRY_VERIFY(root->navigator().dialogs().isEmpty());
        QVERIFY(selectAll->isEnabled());
        QCOMPARE(focused(), selectAll);
        // The same key that did nothing a moment ago now selects the whole fleet, which shows that
        // the box was blocked by the dialog and not dead for another reason.
        press(Qt::Key_Space);
        QVERIFY(manager.isSelectionFull());
    }

    // Stacks two dialogs and closes them in the wrong order, the lower one first. The focus must
    // end on the theme button, which had it before either dialog, and not on a control of the
    // lower dialog.
    void dialogsOverOneAnother() {
        const auto root = startRoot();
        auto *themeButton = find<QWidget>(*root, QStringLiteral("themeButton"));
        focusByKeyboard(themeButton);
        auto *lower = new NoUpdateDialog(&root->mainWindow());
        root->navigator().showDialog(lower);
        auto *upper = new UpdateDialog(QStringLiteral("0.0.30"), &root->mainWindow());
        root->navigator().showDialog(upper);
        QVERIFY(upper->isAncestorOf(focused()));
        // The update dialog has two controls, so six presses are three rounds.
        for (int i = 0; i < 6; ++i) {
            press(Qt::Key_Tab);
            QVERIFY2(upper->isAncestorOf(focused()), qPrintable(describe(focused())));
        }
        QVERIFY(!lower->isEnabled());

        // The lower one closes first: nothing comes back until the upper one has closed too.
        lower->reject();
        // With one dialog still open the window stays disabled, and closing the lower dialog must
        // not pull the focus out of the upper one.
        QVERIFY(!themeButton->isEnabled());
        QVERIFY(upper->isAncestorOf(focused()));
        press(Qt::Key_Escape);
        QTRY_VERIFY(root->navigator().dialogs().isEmpty());
        QVERIFY(themeButton->isEnabled());
        QCOMPARE(focused(), themeButton);
    }

    // Opens the menu, walks round it, stacks a dialog on it, peels both off with Escape, then
    // opens it again to go to a page.
    void sideMenuByKeyboard() {
        const auto root = startRoot();
        SideMenu *menu = root->mainWindow().sideMenu();
        auto *menuButton = find<QWidget>(*root, QStringLiteral("menuButton"));
        focusByKeyboard(menuButton);
        press(Qt::Key_Space);
        QVERIFY(menu->isOpen());
        // Opening moves the focus into the menu by itself, to its first entry.
        QCOMPARE(focused(), find<QWidget>(*root, QStringLiteral("sideMenuPage0")));

        // Tab goes round the menu's seven entries, top to bottom, and no further.
        QStringList met;
        // Two rounds of the seven entries, so the step from the last entry back to the first is
        // taken twice.
        for (int i = 0; i < 14; ++i) {
            press(Qt::Key_Tab);
            QVERIFY2(menu->isAncestorOf(focused()), qPrintable(describe(focused())));
            met << focused()->objectName();
        }
        // Begins with page 1 because page 0 already has the focus when the first Tab is pressed;
        // page 0 therefore closes each round.
        const QStringList entries{QStringLiteral("sideMenuPage1"),          QStringLiteral("sideMenuPage2"),
                                  QStringLiteral("sideMenuPage3"),          QStringLiteral("sideMenuPage4"),
                                  QStringLiteral("sideMenuChangeLanguage"), QStringLiteral("sideMenuCheckForUpdates"),
                                  QStringLiteral("sideMenuPage0")};
        QCOMPARE(met, entries + entries);
        QVERIFY(!find<QWidget>(*root, QStringLiteral("minerList"))->isEnabled());

        // The language dialog opens over the menu; Escape closes the dialog, then the menu.
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("sideMenuChangeLanguage")));
        press(Qt::Key_Return);
        QCOMPARE(root->navigator().dialogs().size(), 1);
        QDialog *dialog = root->navigator().dialogs().first();
        // The focus starts on the language in use, which is English after init() has cleared the
        // preferences.
        QCOMPARE(focused(), dialog->findChild<QWidget *>(QStringLiteral("language_en")));
        // Moves the focus to Russian without choosing it. Escape then has to leave the locale at
        // "en", so a dialog that applied the language on each arrow key would fail here.
        press(Qt::Key_Down);
        QCOMPARE(focused(), dialog->findChild<QWidget *>(QStringLiteral("language_ru")));
        press(Qt::Key_Escape);
        QTRY_VERIFY(root->navigator().dialogs().isEmpty());
        QCOMPARE(root->state().locale(), QStringLiteral("en"));
        QVERIFY(menu->isOpen());
        QCOMPARE(focused(), find<QWidget>(*root, QStringLiteral("sideMenuChangeLanguage")));
        press(Qt::Key_Escape);
        QVERIFY(!menu->isOpen());
        // The focus is back on the menu button, and the next press relies on it: Return opens the
        // menu again with no focus set by the test.
        QCOMPARE(focused(), menuButton);
        QVERIFY(find<QWidget>(*root, QStringLiteral("minerList"))->isEnabled());

        // Enter on an entry goes to its page and closes the menu.
        press(Qt::Key_Return);
        QVERIFY(menu->isOpen());
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("sideMenuPage2")));
        press(Qt::Key_Return);
        QVERIFY(!menu->isOpen());
        QCOMPARE(root->state().selectedIndex(), 2);
    }

    void iconButtonsAreNamed_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
        QTest::newRow("Persian") << QStringLiteral("fa");
    }
    // Checks names and tool tips of the two window buttons in the row's language, then goes
    // through the pages looking for icon buttons that say nothing.
    void iconButtonsAreNamed() {
        QFETCH(QString, language);
        const auto root = startRoot();
        root->state().changeLanguage(language);
        const ScreenTexts texts(language);
        const ScreenTexts english(QStringLiteral("en"));
        auto *menuButton = find<IconButton>(*root, QStringLiteral("menuButton"));
        auto *themeButton = find<IconButton>(*root, QStringLiteral("themeButton"));
        // Waits, because the texts may follow the language change only in a later turn of the
        // event loop. Once this name has changed, the others are compared directly.
        QTRY_COMPARE(accessibleName(menuButton), texts.openMenu());
        QCOMPARE(menuButton->toolTip(), texts.openMenu());
        QCOMPARE(accessibleName(themeButton), texts.switchToDark());
        QCOMPARE(themeButton->toolTip(), texts.switchToDark());
        // Without this a language whose texts are missing and fall back to English would pass, as
        // both sides of the comparisons above would be the same English text.
        if (language != QStringLiteral("en")) {
            QVERIFY(texts.openMenu() != english.openMenu());
            QVERIFY(texts.switchToDark() != english.switchToDark());
        }
        // The name follows what a press does.
        QTest::mouseClick(themeButton, Qt::LeftButton);
        // The application starts in light mode, so the button first offers dark. After one click
        // it is dark, and the name must offer light.
        QCOMPARE(accessibleName(themeButton), texts.switchToLight());

        // Every button without a text on every page says what it is.
        for (int page = 0; page < 4; ++page) {
            // A page's buttons exist once the page has loaded, hence the navigation and the wait
            // before each search.
            root->state().navigateToPage(page);
            waitForPage(*root, page);
            for (QAbstractButton *button : root->mainWindow().findChildren<QAbstractButton *>()) {
                // Left out are buttons not shown on this page, buttons whose own text names them,
                // and buttons that the keyboard cannot reach.
                if (!button->isVisibleTo(&root->mainWindow()) || !button->text().isEmpty() ||
                    button->focusPolicy() == Qt::NoFocus)
                    continue;
                QVERIFY2(!accessibleName(button).isEmpty(), qPrintable(describe(button)));
                QVERIFY2(!button->toolTip().isEmpty(), qPrintable(describe(button)));
            }
        }
    }

    // Reads a row as a screen reader does, through the table interface of the list, and compares
    // it with the cell texts the model gives. Afterwards the row is selected and opened by
    // keyboard.
    void fleetRowsSpeakTheirCells() {
        const auto root = startRoot();
        fillFleet(*root);
        auto *list = find<QListView>(*root, QStringLiteral("minerList"));
        // The rows may appear some time after the scan has ended, so the count is waited for
        // before an index is taken.
        QTRY_COMPARE(list->model()->rowCount(), 3);
        const QModelIndex first = list->model()->index(0, 0);
        const QStringList cells = first.data(MinerListModel::CellTextsRole).toStringList();
        QCOMPARE(cells.at(2), QStringLiteral("KX19"));

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
        QVERIFY(iface);
        QVERIFY(iface->tableInterface());
        QAccessibleInterface *cell = iface->tableInterface()->cellAt(0, 0);
        QVERIFY(cell);
        const QString name = cell->text(QAccessible::Name);
        QVERIFY2(name.startsWith(QStringLiteral("127.0.1.2")), qPrintable(name));
        for (const QString &text : cells) {
            // Empty cells are skipped, since every text contains the empty string and the check
            // would say nothing.
            if (!text.isEmpty())
                QVERIFY2(name.contains(text), qPrintable(text + QStringLiteral(" not in ") + name));
        }
        const QString description = cell->text(QAccessible::Description);
        QVERIFY2(description.contains(QStringLiteral("Miner Model: KX19")), qPrintable(description));
        QVERIFY2(description.contains(QStringLiteral("Available Version: v-2024.3.1")), qPrintable(description));
        QVERIFY2(description.endsWith(ScreenTexts(QStringLiteral("en")).rowNotSelected()), qPrintable(description));

        // A miner not read yet: its name and the two fixed cells, no empty ones.
        const QModelIndex third = list->model()->index(2, 0);
        // Says that empty cells are left out of the spoken name instead of leaving bare commas:
        // only the address and the two texts that exist without data remain.
        QCOMPARE(third.data(Qt::AccessibleTextRole).toString(), QStringLiteral("127.0.1.4, Current:unknown, v-"));

        // Selecting by keyboard is told too, and in the window's language.
        focusByKeyboard(list);
        // Space and Return act on the current row, so one must be set; focusing the list is not
        // relied on to choose it.
        list->setCurrentIndex(first);
        press(Qt::Key_Space);
        QVERIFY(root->objects().get<MinerManager>().isSelected(*m_miners[0]));
        // Asked for again and not reused, so the description is read from a cell fetched after the
        // selection changed.
        cell = iface->tableInterface()->cellAt(0, 0);
        QVERIFY(cell->text(QAccessible::Description).endsWith(ScreenTexts(QStringLiteral("en")).rowSelected()));
        root->state().changeLanguage(QStringLiteral("es"));
        QTRY_VERIFY(first.data(Qt::AccessibleDescriptionRole)
                        .toString()
                        .endsWith(ScreenTexts(QStringLiteral("es")).rowSelected()));

        // Enter opens the miner's page, as a click on the address does.
        press(Qt::Key_Return);
        // The list must hold exactly this one address, so it also shows that the Space pressed
        // earlier opened nothing.
        QTRY_COMPARE(m_browser->opened, QStringList{QStringLiteral("http://127.0.1.2")});
    }

    void pagesReachableByTab_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("controls");
        // The window's own six controls, expected on each page in addition to the page's controls.
        const QStringList window{QStringLiteral("menuButton"),      QStringLiteral("themeButton"),
                                 QStringLiteral("navigationItem0"), QStringLiteral("navigationItem1"),
                                 QStringLiteral("navigationItem2"), QStringLiteral("navigationItem3")};
        QTest::newRow("fleet") << 0
                               << window +
                                      QStringList{QStringLiteral("fleetFilter"),       QStringLiteral("statusFilter"),
                                                  QStringLiteral("compactRowsButton"), QStringLiteral("exportButton"),
                                                  QStringLiteral("columnTitle0"),      QStringLiteral("columnTitle6"),
                                                  QStringLiteral("minerList"),         QStringLiteral("scanButton"),
                                                  QStringLiteral("updateButton"),      QStringLiteral("selectAllBox")};
        QTest::newRow("settings") << 1 << window + QStringList{QStringLiteral("interval_first"),
                                                               QStringLiteral("interval_last"),
                                                               QStringLiteral("scan_ranges"),
                                                               QStringLiteral("password"),
                                                               QStringLiteral("passwordList"),
                                                               QStringLiteral("passwordAdd"),
                                                               QStringLiteral("channel_latest"),
                                                               QStringLiteral("self_refresh_interval"),
                                                               QStringLiteral("max_parallel_updates"),
                                                               QStringLiteral("rollout_canary"),
                                                               QStringLiteral("rollout_halt_percent"),
                                                               QStringLiteral("rollout_health_wait"),
                                                               QStringLiteral("saveButton")};
        QTest::newRow("network tools")
            << 2 << window + QStringList{QStringLiteral("poolAddress"),       QStringLiteral("port"),
                                         QStringLiteral("customPoolAddress"), QStringLiteral("customPort"),
                                         QStringLiteral("pingTypeStratum"),   QStringLiteral("pingButton"),
                                         QStringLiteral("flushDnsButton"),    QStringLiteral("ipConfigButton")};
        QTest::newRow("event log") << 3
                                   << window + QStringList{QStringLiteral("eventSearch"),
                                                           QStringLiteral("errorsOnlyBox"),
                                                           QStringLiteral("exportEventsButton"),
                                                           QStringLiteral("eventLogList")};
    }
    // Starts on the menu button, takes one round with Tab and looks for each expected name among
    // the stops. Order and extra stops are not checked here, just that the controls can be
    // reached.
    void pagesReachableByTab() {
        QFETCH(int, page);
        QFETCH(QStringList, controls);
        const auto root = startRoot();
        fillFleet(*root);
        // One miner selected, so that the update button is there to be reached.
        MinerManager &manager = root->objects().get<MinerManager>();
        manager.select(manager.at(0));
        root->state().navigateToPage(page);
        waitForPage(*root, page);
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("menuButton")));
        // tabRound() leaves out the widget it starts from, so the menu button is entered by hand;
        // it is itself among the expected controls.
        QStringList reached{QStringLiteral("menuButton")};
        for (QWidget *widget : tabRound())
            reached << widget->objectName();
        // The message lists all names reached, so a failure shows where the round ended or what it
        // passed over.
        for (const QString &control : controls)
            QVERIFY2(reached.contains(control),
                     qPrintable(control + QStringLiteral(" not in ") + reached.join(QLatin1Char(' '))));
        manager.deselectAll();
    }

    // Return and Space are both tried on navigation items, as a Qt button by itself answers to
    // Space while Return needs support of its own.
    void navigationByKeyboard() {
        const auto root = startRoot();
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("navigationItem3")));
        press(Qt::Key_Return);
        QCOMPARE(root->state().selectedIndex(), 3);
        waitForPage(*root, 3);
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("navigationItem1")));
        press(Qt::Key_Space);
        QCOMPARE(root->state().selectedIndex(), 1);
        focusByKeyboard(find<QWidget>(*root, QStringLiteral("themeButton")));
        press(Qt::Key_Return);
        QVERIFY(root->state().isDarkMode());
    }
};

TAVRO_TEST_MAIN(TestKeyboardAccess)
#include "test_keyboard_access.moc"
