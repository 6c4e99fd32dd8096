#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The bar on top of the main window: the side menu button, the centred title and the theme button,
// on a coloured ground with rounded lower corners.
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

private:
    bool m_dark = false;
    QToolButton *m_menuButton;
    QLabel *m_title;
    QToolButton *m_themeButton;
};
