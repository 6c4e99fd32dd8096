#pragma once

#include "ui/app/page_view.h"

#include <QWidget>

class AppBar;
class NavigationBar;
class SideMenu;
class TavroState;

// The single window of the application: app bar, the page in front, navigation bar and side menu.
class MainWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    MainWindow(TavroState &state, PageView::PageFactory pages, QWidget *parent = nullptr);

    // Shows the state: the page, the highlighted entry and the app bar's look.
    void redraw();

    AppBar *appBar() const { return m_appBar; }
    PageView *pageView() const { return m_pageView; }
    NavigationBar *navigationBar() const { return m_navigationBar; }
    SideMenu *sideMenu() const { return m_sideMenu; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void showLanguageDialog();
    void checkForUpdatesManually();

    TavroState &m_state;
    AppBar *m_appBar;
    PageView *m_pageView;
    NavigationBar *m_navigationBar;
    SideMenu *m_sideMenu;
};
