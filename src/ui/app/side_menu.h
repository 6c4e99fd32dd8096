#pragma once

#include <QList>
#include <QWidget>

class ListEntryButton;
class ModalScope;
class QLabel;

// The side menu (drawer) of the main window: a panel at the leading edge over a dimmed window.
// A click beside the panel or Escape closes it. While it is open the keyboard stays in the panel
// and the window behind is disabled; on closing, the focus goes back to where it was.
class SideMenu final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SideMenu)

public:
    explicit SideMenu(QWidget *parent);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    void setTexts(const QStringList &pageLabels, const QString &changeLanguage, const QString &checkForUpdates,
                  const QString &appVersion, const QString &menuName);

signals:
    void pageChosen(int index);
    void changeLanguageChosen();
    void checkForUpdatesChosen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void place();

    QWidget *m_panel;
    QList<ListEntryButton *> m_pageEntries;
    ListEntryButton *m_changeLanguage;
    ListEntryButton *m_checkForUpdates;
    QLabel *m_footer;
    ModalScope *m_scope;
};
