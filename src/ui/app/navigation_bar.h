#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;

// The bar at the bottom of the main window: one entry per page, the current one highlighted.
class NavigationBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationBar)

public:
    NavigationBar(const QStringList &iconNames, QWidget *parent = nullptr);

    void setLabels(const QStringList &labels);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }

signals:
    void entryChosen(int index);

private:
    QList<QAbstractButton *> m_items;
    int m_current = -1;
};
