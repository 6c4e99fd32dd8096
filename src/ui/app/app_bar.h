#pragma once

#include <QWidget>

class IconButton;
class QLabel;

// The bar on top of the main window: the side menu button, the centred title and the theme button,
// on a coloured ground with rounded lower corners. The two buttons are named for screen readers and
// in their tooltips in the window's language.
class AppBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppBar)

public:
    explicit AppBar(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setDarkMode(bool dark);
    QColor colour() const;

signals:
    void menuRequested();
    void themeToggleRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void describeButtons();

    bool m_dark = false;
    IconButton *m_menuButton;
    QLabel *m_title;
    IconButton *m_themeButton;
};
