#pragma once

#include <QStyledItemDelegate>

// Paints one row of the event log: time, kind and text in columns, errors in red.
class EventLogDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventLogDelegate)

public:
    explicit EventLogDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
