#pragma once

#include <QList>
#include <QWidget>

class ListEntryButton;
class QLabel;

// The side menu (drawer) of the main window: a panel at the leading edge over a dimmed window.
// A click beside the panel closes it.
class SideMenu final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SideMenu)

public:
    explicit SideMenu(QWidget *parent);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    void setTexts(const QStringList &pageLabels, const QString &changeLanguage, const QString &checkForUpdates,
                  const QString &appVersion);

signals:
    void pageChosen(int index);
    void changeLanguageChosen();
    void checkForUpdatesChosen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void place();

    QWidget *m_panel;
    QList<ListEntryButton *> m_pageEntries;
    ListEntryButton *m_changeLanguage;
    ListEntryButton *m_checkForUpdates;
    QLabel *m_footer;
};
