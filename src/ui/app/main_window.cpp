/*
 * Assembles the window and passes what the user chooses in the bars and the side menu on to
 * TavroState. The handlers here do not switch the page themselves: redraw() copies the selected
 * index and the theme from the state into the widgets, so it has to run after the state changes.
 * The texts are set on construction, on each redraw and on a locale change.
 */
#include "ui/app/main_window.h"

#include "core/async/detached.h"
#include "core/eventlog/event_log.h"
#include "ui/app/app_bar.h"
#include "ui/app/language_dialog.h"
#include "ui/app/localizations.h"
#include "ui/app/navigation_bar.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/app/side_menu.h"
#include "ui/app/tavro_state.h"

#include <QEvent>
#include <QVBoxLayout>

// The order of the icons is the order of the page indexes: it has to match the names in
// retranslate() and the indexes the page factory understands.
MainWindow::MainWindow(TavroState &state, PageView::PageFactory pages, QWidget *parent)
    : QWidget(parent), m_state(state), m_appBar(new AppBar(this)), m_pageView(new PageView(std::move(pages), this)),
      m_navigationBar(new NavigationBar({QStringLiteral("home"), QStringLiteral("router"), QStringLiteral("bar_chart"),
                                         QStringLiteral("sticky_note_2")},
                                        this)),
      m_sideMenu(new SideMenu(this)) {
    setObjectName(QStringLiteral("mainWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(m_pageView, 1);
    layout->addWidget(m_navigationBar);

    connect(m_appBar, &AppBar::menuRequested, m_sideMenu, &SideMenu::open);
    connect(m_appBar, &AppBar::themeToggleRequested, &m_state, &TavroState::toggleTheme);
    connect(m_navigationBar, &NavigationBar::entryChosen, &m_state, &TavroState::navigateToPage);
    connect(m_sideMenu, &SideMenu::pageChosen, this, [this](int index) {
        m_state.navigateToPage(index);
        m_sideMenu->close();
    });
    connect(m_sideMenu, &SideMenu::changeLanguageChosen, this, &MainWindow::showLanguageDialog);
    connect(m_sideMenu, &SideMenu::checkForUpdatesChosen, this, &MainWindow::checkForUpdatesManually);
    retranslate();
}

// Can be called repeatedly without losing the page in front, since jumpToPage() returns early for
// the index already shown.
void MainWindow::redraw() {
    m_appBar->setDarkMode(m_state.isDarkMode());
    m_navigationBar->setCurrentIndex(m_state.selectedIndex());
    m_pageView->jumpToPage(m_state.selectedIndex());
    retranslate();
}

void MainWindow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void MainWindow::retranslate() {
    const AppLocalizations texts = Localizations::of(this);
    const QStringList pages{texts.home(), texts.networkSettings(), texts.pingTool(), texts.eventLog()};
    m_appBar->setTitle(texts.appTitle());
    m_navigationBar->setLabels(pages);
    // The side menu gets one name more than the navigation bar: the history comes fifth, after the
    // four pages that have an icon there.
    m_sideMenu->setTexts(pages + QStringList{ScreenTexts::of(this).history()}, texts.changeLanguage(),
                         texts.checkForUpdates(), m_state.appVersion(), ScreenTexts::of(this).navigationMenu());
}

void MainWindow::showLanguageDialog() {
    // As the dialog's parent, the window supplies the locale for its title; showDialog() then
    // moves the dialog under a barrier and deletes both after closing.
    Navigator::of(this).showDialog(new LanguageDialog(m_state, this));
}

void MainWindow::checkForUpdatesManually() {
    m_state.logger().info(TavroState::ManualUpdateCheckMessage);
    // The check is started without being awaited, so the menu need not stay open until it ends.
    startDetached(m_state.checkForUpdates(true));
    m_sideMenu->close();
}
