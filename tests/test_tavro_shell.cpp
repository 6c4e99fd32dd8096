#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/history/update_history.h"
#include "core/settings/preference_store.h"
#include "ui/app/app_bar.h"
#include "ui/app/application_objects.h"
#include "ui/app/cross_fade.h"
#include "ui/app/main_window.h"
#include "ui/app/navigation_bar.h"
#include "ui/app/navigator.h"
#include "ui/app/page_view.h"
#include "ui/app/side_menu.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/app/theme.h"
#include "ui/widgets/icons.h"
#include "widget_test_main.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QToolButton>

namespace {
// Scans the whole log for exact message matches. An empty action accepts records with any route
// action, so Information records can be counted without one. Since init() clears the log, an
// expected count of 1 means "once in this test".
int countRecords(EventRecord::Kind kind, const QString &message, const QString &action = {}) {
    int count = 0;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == kind && record.message == message && (action.isEmpty() || record.routeAction == action))
            ++count;
    }
    return count;
}

// Samples one pixel at half the width, four rows down, where neither title nor buttons may paint.
// In a picture 800 pixels wide that is (400, 4).
QColor appBarGround(const MainWindow &window) {
    const QImage image = window.appBar()->grab().toImage();
    return image.pixelColor(image.width() / 2, 4);
}

// QIcon has no equality operator, so icons are rendered at one fixed size and compared pixel by
// pixel.
QImage iconImage(const QIcon &icon) {
    return icon.pixmap(QSize(24, 24)).toImage();
}

// Counts its instances, to see when the root creates and destroys what it provides.
struct Tracked {
    // Goes up in the constructor and down in the destructor, so 0 after a root has ended means
    // nothing was left behind.
    static inline int alive = 0;
    // Shared with OtherTracked so that one list shows the order of destruction across both types.
    // init() does not reset it; the test that uses it clears it first.
    static inline QStringList destroyed;
    Tracked() { ++alive; }
    ~Tracked() {
        --alive;
        destroyed << QStringLiteral("Tracked");
    }
};
// Keeps no count of its own, it just adds its name to the common list.
struct OtherTracked {
    ~OtherTracked() { Tracked::destroyed << QStringLiteral("OtherTracked"); }
};
} // namespace

// Qt Test runs the private slots as tests, calling init() before each one and taking rows from the
// slot with the _data suffix. A failed check returns from the test function, and the root held by
// the unique_ptr is then destroyed on the way out.
class TestTavroShell : public QObject {
    Q_OBJECT

    QList<bool> m_updateChecks;

    std::unique_ptr<Tavro> startRoot() {
        auto root = std::make_unique<Tavro>();
        root->state().setUpdateCheck([this](bool showNoUpdateNotification) -> QCoro::Task<> {
            m_updateChecks << showNoUpdateNotification;
            co_return;
        });
        root->start();
        return root;
    }
    // Searches all descendants of the main window by object name and type. The default type fits
    // buttons only, so labels and plain widgets need the template argument. A wrong name or type
    // gives null, and the warning tells which name it was.
    template <typename T = QAbstractButton> T *find(const Tavro &root, const QString &name) {
        auto *widget = root.mainWindow().findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }

private slots:
    // Runs before each data row too. Without it a language saved by one test would decide the
    // locale of the next, and old log records would spoil the counts.
    void init() {
        PreferenceStore::instance().clear();
        EventLog::instance().clear();
        m_updateChecks.clear();
    }

    void firstStart() {
        const auto root = startRoot();
        const MainWindow &window = root->mainWindow();
        QVERIFY(window.isVisible());
        QCOMPARE(root->state().locale(), QStringLiteral("en"));
        QCOMPARE(find<QLabel>(*root, QStringLiteral("appBarTitle"))->text(), QStringLiteral("Korvel Online Updater"));
        QCOMPARE(window.layoutDirection(), Qt::LeftToRight);
        QVERIFY(!root->state().isDarkMode());
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::light().color(QPalette::Window));
        // The bar's expected colour in the light theme: red 0x7A (122), green 0x86 (134), blue
        // 0xF6 (246).
        QCOMPARE(appBarGround(window), QColor(0xFF7A86F6u));
        QCOMPARE(window.pageView()->currentIndex(), 0);
        QCOMPARE(window.pageView()->currentPage()->objectName(), QStringLiteral("minerManagerView"));
        QVERIFY(find(*root, QStringLiteral("navigationItem0"))->isChecked());
        QCOMPARE(find(*root, QStringLiteral("navigationItem1"))->text(), QStringLiteral("Network Settings"));
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Application started.")), 1);
        QCOMPARE(countRecords(EventRecord::Kind::Route, QStringLiteral("/"), QStringLiteral("push")), 1);
        // Starting runs exactly one check, with the flag false, so an automatic check does not
        // announce that there is no update.
        QCOMPARE(m_updateChecks, QList<bool>{false});
        QCOMPARE(root->state().appVersion(), QStringLiteral("0.0.24"));
        QCOMPARE(root->state().latestVersion(), QString());
        QCOMPARE(find<QLabel>(*root, QStringLiteral("sideMenuFooter"))->text(), QStringLiteral("App Version: 0.0.24"));
    }

    void navigationBuildsPagesAfresh() {
        const auto root = startRoot();
        PageView *pages = root->mainWindow().pageView();
        QTest::mouseClick(find(*root, QStringLiteral("navigationItem1")), Qt::LeftButton);
        QCOMPARE(root->state().selectedIndex(), 1);
        QCOMPARE(pages->currentPage()->objectName(), QStringLiteral("settingsView"));
        QVERIFY(find(*root, QStringLiteral("navigationItem1"))->isChecked());
        QVERIFY(!find(*root, QStringLiteral("navigationItem0"))->isChecked());
        // A QPointer turns null when its widget is destroyed, which lets the test tell a deleted
        // page from a hidden one.
        QPointer<QWidget> firstVisit = pages->currentPage();

        QTest::mouseClick(find(*root, QStringLiteral("navigationItem3")), Qt::LeftButton);
        QCOMPARE(pages->currentPage()->objectName(), QStringLiteral("debugView"));
        // Checked without waiting: the page left behind has to be gone by the time the click
        // returns.
        QVERIFY(!firstVisit);
        // The search covers the whole window, so a page kept somewhere out of sight would be found
        // as well.
        QCOMPARE(root->mainWindow().findChildren<QWidget *>(QStringLiteral("settingsView")).size(), 0);

        QTest::mouseClick(find(*root, QStringLiteral("navigationItem1")), Qt::LeftButton);
        QCOMPARE(pages->currentPage()->objectName(), QStringLiteral("settingsView"));
        QCOMPARE(root->mainWindow().findChildren<QWidget *>(QStringLiteral("debugView")).size(), 0);
        // Exactly one after the second visit: the page was built again, and no copy of the first
        // visit remains.
        QCOMPARE(root->mainWindow().findChildren<QWidget *>(QStringLiteral("settingsView")).size(), 1);

        QTest::mouseClick(find(*root, QStringLiteral("navigationItem2")), Qt::LeftButton);
        QCOMPARE(pages->currentPage()->objectName(), QStringLiteral("pingToolPage"));
    }

    void themeToggles() {
        const auto root = startRoot();
        const MainWindow &window = root->mainWindow();
        auto *themeButton = find<QToolButton>(*root, QStringLiteral("themeButton"));
        // The button shows the mode a click leads to: dark_mode while the theme is light,
        // light_mode while it is dark.
        QCOMPARE(iconImage(themeButton->icon()), iconImage(Icons::icon(QStringLiteral("dark_mode"), Qt::white)));

        QTest::mouseClick(themeButton, Qt::LeftButton);
        QVERIFY(root->state().isDarkMode());
        // The old look fades out over the new one, then the picture is gone.
        QVERIFY(window.findChild<QLabel *>(QLatin1String(CrossFade::OverlayName)));
        // The palette has already changed while the old picture is still fading, so the fade only
        // covers a switch that is complete underneath.
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::dark().color(QPalette::Window));
        // The fade needs the event loop, which this macro keeps running for up to two seconds
        // while it polls.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QLabel *>(QLatin1String(CrossFade::OverlayName)), 2000);
        QCOMPARE(appBarGround(window), QColor(0xFF373737u));
        QCOMPARE(iconImage(themeButton->icon()), iconImage(Icons::icon(QStringLiteral("light_mode"), Qt::white)));

        QTest::mouseClick(themeButton, Qt::LeftButton);
        QVERIFY(!root->state().isDarkMode());
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::light().color(QPalette::Window));
        QCOMPARE(appBarGround(window), QColor(0xFF7A86F6u));
    }

    // The bar's white icons stay visible while the pointer is over a button or presses it, in both
    // themes: the style's own panel is the palette's button colour, white in the light theme.
    void barButtonsKeepTheirIconsVisible() {
        const auto root = startRoot();
        for (const bool dark : {false, true}) {
            // Toggles only when the state differs: not in the light pass, as a root starts light,
            // and once for the dark pass. With two buttons and two press states this makes eight
            // cases.
            if (root->state().isDarkMode() != dark)
                root->state().toggleTheme();
            for (const QString &name : {QStringLiteral("menuButton"), QStringLiteral("themeButton")}) {
                for (const bool pressed : {false, true}) {
                    auto *button = find<QToolButton>(*root, name);
                    // The style reads this attribute to decide on the hover look, so no real
                    // pointer has to be moved.
                    button->setAttribute(Qt::WA_UnderMouse, true);
                    // setDown() changes the look without emitting clicked(), so neither the menu
                    // nor the theme reacts while the picture is taken.
                    button->setDown(pressed);
                    // Over the bar's own ground, as the window shows it.
                    const QImage image = root->mainWindow().appBar()->grab().toImage().copy(button->geometry());
                    // Both flags are reset once the picture is taken, so the next pass starts from
                    // a resting button.
                    button->setDown(false);
                    button->setAttribute(Qt::WA_UnderMouse, false);
                    // Counts nearly white pixels, with lightness above 240 of 255. At least one
                    // must show, but fewer than a third: for a 48 by 48 picture that is 1 to 767
                    // of 2304. A panel painted white would go over the limit, an icon that
                    // vanished would give 0.
                    int white = 0;
                    for (int y = 0; y < image.height(); ++y) {
                        for (int x = 0; x < image.width(); ++x)
                            white += image.pixelColor(x, y).lightness() > 240;
                    }
                    const QString what = QStringLiteral("%1 %2 %3")
                                             .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                  pressed ? QStringLiteral("pressed") : QStringLiteral("hovered"));
                    // The icon's strokes are white, the ground around them is not.
                    QVERIFY2(white > 0 && white < image.width() * image.height() / 3, qPrintable(what));
                    const QColor ground = Theme::appBarColour(dark);
                    // Taken near the left edge at half height, beside the icon's strokes. It has
                    // to be lighter than the bar itself, whose light colour has a lightness of
                    // (246 + 122) / 2 = 184, so hovering and pressing stay noticeable.
                    const QColor washed = image.pixelColor(8, image.height() / 2);
                    QVERIFY2(washed.lightness() > ground.lightness(), qPrintable(what));
                }
            }
        }
    }

    void everyStartIsLight() {
        {
            // The inner scope ends the first root while dark. init() does not run in between, so
            // anything that root had stored would still be there for the second start.
            const auto root = startRoot();
            root->state().toggleTheme();
            QVERIFY(root->state().isDarkMode());
        }
        const auto root = startRoot();
        QVERIFY(!root->state().isDarkMode());
        // The palette belongs to the application, not to a root, so the second start has to bring
        // back the light one itself.
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::light().color(QPalette::Window));
        QCOMPARE(appBarGround(root->mainWindow()), QColor(0xFF7A86F6u));
    }

    void persianMirrorsTheWindow() {
        const auto root = startRoot();
        MainWindow &window = root->mainWindow();
        QTest::mouseClick(find(*root, QStringLiteral("menuButton")), Qt::LeftButton);
        QTest::mouseClick(find(*root, QStringLiteral("sideMenuChangeLanguage")), Qt::LeftButton);
        QTest::mouseClick(find(*root, QStringLiteral("language_fa")), Qt::LeftButton);

        QCOMPARE(root->state().locale(), QStringLiteral("fa"));
        // Choosing a language also closes the dialog; no separate confirmation is clicked.
        QVERIFY(root->navigator().dialogs().isEmpty());
        QCOMPARE(window.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(find<QLabel>(*root, QStringLiteral("appBarTitle"))->text(),
                 QStringLiteral("نرم افزار آپدیت خودکار Korvel"));
        QCOMPARE(find(*root, QStringLiteral("navigationItem0"))->text(), QStringLiteral("خانه"));
        // Mirrored: the menu button on the right, the first page's entry on the right.
        const auto x = [&](const QString &name) { return find<QWidget>(*root, name)->mapTo(&window, QPoint()).x(); };
        // Positions are compared in window coordinates and polled, as a layout may move its
        // widgets only once the event loop runs.
        QTRY_VERIFY(x(QStringLiteral("menuButton")) > x(QStringLiteral("themeButton")));
        QTRY_VERIFY(x(QStringLiteral("navigationItem0")) > x(QStringLiteral("navigationItem3")));
        // Compares the panel's left edge: in a window 800 pixels wide it must lie beyond 400. The
        // menu is still open from the first click.
        QTRY_VERIFY(x(QStringLiteral("sideMenuPanel")) > window.width() / 2);
        // Qt's own texts follow the language.
        QCOMPARE(QCoreApplication::translate("QProgressDialog", "Cancel"), QStringLiteral("انصراف"));
        QCOMPARE(PreferenceStore::instance().value(QStringLiteral("language")).toString(), QStringLiteral("fa"));

        // The dialog's title follows the language; its five labels never do.
        QTest::mouseClick(find(*root, QStringLiteral("sideMenuChangeLanguage")), Qt::LeftButton);
        QCOMPARE(find<QLabel>(*root, QStringLiteral("languageDialogTitle"))->text(), QStringLiteral("انتخاب زبان"));
        const QStringList expected{QStringLiteral("English"), QStringLiteral("Русский"), QStringLiteral("فارسی"),
                                   QStringLiteral("中國人"), QStringLiteral("Española")};
        // Collected in the order of SupportedLanguages, with each button's name built from the
        // language code, so a changed order fails just like a changed label.
        QStringList shown;
        for (const QString &code : TavroState::SupportedLanguages)
            shown << find(*root, QStringLiteral("language_") + code)->text();
        QCOMPARE(shown, expected);

        // Going back to English in the same window must undo both the mirroring and Qt's
        // translated texts.
        QTest::mouseClick(find(*root, QStringLiteral("language_en")), Qt::LeftButton);
        QCOMPARE(window.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(QCoreApplication::translate("QProgressDialog", "Cancel"), QStringLiteral("Cancel"));
    }

    void savedLanguageIsRestored_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("title");
        // Qt's own texts follow the language too.
        QTest::addColumn<QString>("qtCancel");
        QTest::newRow("Russian") << "ru"
                                 << "Korvel Онлайн Апдейтер"
                                 << "Отменить";
        // Chinese and Spanish keep the English window title, so for these rows the text of Qt's
        // Cancel button is what proves the language was applied.
        QTest::newRow("Chinese") << "zh"
                                 << "Korvel Online Updater"
                                 << "取消";
        QTest::newRow("Spanish") << "es"
                                 << "Korvel Online Updater"
                                 << "Cancelar";
        // An unsupported code is stored and reported as it is, while the texts fall back to
        // English.
        QTest::newRow("not one of the five") << "de"
                                             << "Korvel Online Updater"
                                             << "Cancel";
    }
    void savedLanguageIsRestored() {
        QFETCH(QString, saved);
        QFETCH(QString, title);
        QFETCH(QString, qtCancel);
        {
            const auto first = startRoot();
            first->state().changeLanguage(saved);
        }
        // Waits for the code to reach the store, since the next root can restore only what has
        // been written.
        QTRY_COMPARE(PreferenceStore::instance().value(QStringLiteral("language")).toString(), saved);
        const auto root = startRoot();
        QTRY_COMPARE(root->state().locale(), saved);
        QCOMPARE(find<QLabel>(*root, QStringLiteral("appBarTitle"))->text(), title);
        QCOMPARE(QCoreApplication::translate("QProgressDialog", "Cancel"), qtCancel);
        // Holds for all four rows, as none of their languages is written from right to left.
        QCOMPARE(root->mainWindow().layoutDirection(), Qt::LeftToRight);
        QVERIFY(!root->state().isDarkMode());
        // Leaves the process in English, because init() clears just the preferences, the log and
        // the recorded checks.
        root->state().changeLanguage(QStringLiteral("en"));
    }

    void languageEntryKeepsTheMenuOpen() {
        const auto root = startRoot();
        SideMenu *menu = root->mainWindow().sideMenu();
        QVERIFY(!menu->isOpen());
        QTest::mouseClick(find(*root, QStringLiteral("menuButton")), Qt::LeftButton);
        QVERIFY(menu->isOpen());

        QTest::mouseClick(find(*root, QStringLiteral("sideMenuChangeLanguage")), Qt::LeftButton);
        QVERIFY(menu->isOpen());
        QCOMPARE(root->navigator().dialogs().size(), 1);
        QDialog *dialog = root->navigator().dialogs().constFirst();
        QVERIFY(dialog->isVisible());
        QCOMPARE(countRecords(EventRecord::Kind::Route, QStringLiteral("languageDialog"), QStringLiteral("push")), 1);

        // A click beside the dialog closes it and changes nothing.
        auto *barrier = root->mainWindow().findChild<QWidget *>(QStringLiteral("modalBarrier"));
        // The click goes to the barrier's top left corner, well away from the dialog.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(root->navigator().dialogs().isEmpty());
        QCOMPARE(countRecords(EventRecord::Kind::Route, QStringLiteral("languageDialog"), QStringLiteral("pop")), 1);
        QCOMPARE(root->state().locale(), QStringLiteral("en"));
        // Asks whether the key exists, not for its value: dismissing the dialog must not even
        // write the current language.
        QVERIFY(!PreferenceStore::instance().contains(QStringLiteral("language")));
        QVERIFY(menu->isOpen());

        // A page entry navigates, then closes the menu.
        QTest::mouseClick(find(*root, QStringLiteral("sideMenuPage3")), Qt::LeftButton);
        QCOMPARE(root->state().selectedIndex(), 3);
        QCOMPARE(root->mainWindow().pageView()->currentPage()->objectName(), QStringLiteral("debugView"));
        QVERIFY(!menu->isOpen());
    }

    void manualUpdateCheck() {
        const auto root = startRoot();
        QTest::mouseClick(find(*root, QStringLiteral("menuButton")), Qt::LeftButton);
        QTest::mouseClick(find(*root, QStringLiteral("sideMenuCheckForUpdates")), Qt::LeftButton);
        QCOMPARE(countRecords(EventRecord::Kind::Information, QStringLiteral("Checked For Update Manually")), 1);
        // The start's own check comes first with false, the menu's follows with true. The extra
        // parentheses keep the macro from splitting its argument at the comma inside the braces.
        QCOMPARE(m_updateChecks, (QList<bool>{false, true}));
        QVERIFY(!root->mainWindow().sideMenu()->isOpen());
    }

    void applicationObjectsLiveAsLongAsTheRoot() {
        Tracked::destroyed.clear();
        {
            const auto root = startRoot();
            // Starting a root does not create the object; the first get() does.
            QCOMPARE(Tracked::alive, 0);
            QWidget *page = root->mainWindow().pageView()->currentPage();
            // Asked for through a page, yet the same object must come back from the root below,
            // compared by address. The reference stays valid after that page is gone.
            Tracked &first = ApplicationObjects::of(page).get<Tracked>();
            root->objects().get<OtherTracked>();
            QCOMPARE(&root->objects().get<Tracked>(), &first);
            QCOMPARE(Tracked::alive, 1);
            // Pages come and go; the object stays.
            root->state().navigateToPage(1);
            // Leaving page 0 destroys the widget held in page, so the next lookup asks for the
            // current page again.
            root->state().navigateToPage(0);
            QCOMPARE(&ApplicationObjects::of(root->mainWindow().pageView()->currentPage()).get<Tracked>(), &first);
        }
        QCOMPARE(Tracked::alive, 0);
        // Destroyed in reverse order of creation: Tracked was made first and OtherTracked second,
        // so the log reads OtherTracked, Tracked. An object can therefore still use those created
        // before it while it is being destroyed.
        QCOMPARE(Tracked::destroyed, (QStringList{QStringLiteral("OtherTracked"), QStringLiteral("Tracked")}));
    }

    // The fleet screen's search knows the inventory's labels from the start, and again after each
    // change, read on the history's own thread.
    void theFleetKnowsTheInventorysLabels() {
        const QString mac = QStringLiteral("02:00:5e:00:00:07");
        {
            // This history is closed before the root starts, so the label can reach the fleet only
            // through what was stored.
            UpdateHistory history;
            QVERIFY(history.isWritable());
            InventoryScan scan;
            scan.endedAt = QDateTime::currentDateTimeUtc();
            scan.seen.push_back({mac, mac, QStringLiteral("10.0.0.7"), {}, QStringLiteral("S19"), {}, {}});
            history.recordScan(scan);
            LabelChange change;
            change.rack = QStringLiteral("B3");
            QCOMPARE(history.setLabels({mac}, change), 1);
        }
        const auto root = startRoot();
        FleetOperations &operations = FleetOperations::of(root->objects().get<MinerManager>());
        // The labels are read on another thread, so the first lookups may still find nothing.
        QTRY_COMPARE(operations.labels().value(mac).rack, QStringLiteral("B3"));
        // No waiting here: once the label is known under the MAC address, it must be known under
        // the network address too.
        QCOMPARE(operations.labels().value(QStringLiteral("10.0.0.7")).rack, QStringLiteral("B3"));
        LabelChange change;
        change.rack = QStringLiteral("C4");
        operations.requestLabels({mac}, change);
        // requestLabels() returns before the change is visible, so B3 may still be seen for a
        // moment before C4 replaces it.
        QTRY_COMPARE(operations.labels().value(mac).rack, QStringLiteral("C4"));
    }
};

// The class has Q_OBJECT inside a .cpp, so its moc output is included here at the end, where the
// full class definition is already known.
TAVRO_TEST_MAIN(TestTavroShell)
#include "test_tavro_shell.moc"
