#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QStyledItemDelegate>

#include <array>

// Paints one miner row: the progress ring with its percentage, the title link, the seven bordered
// cells coloured by the selection, and the tick box.
class MinerRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerRowDelegate)

public:
    explicit MinerRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The tick box is drawn disabled while the selection cannot be changed.
    void setSelectionEnabled(bool enabled) { m_selectionEnabled = enabled; }
    bool isSelectionEnabled() const { return m_selectionEnabled; }

private:
    void paintRing(QPainter &painter, const QRect &rect, const QModelIndex &index, const QPalette &palette,
                   const QFont &font) const;
    void paintCells(QPainter &painter, const QStyleOptionViewItem &option, const QRect &area,
                    const std::array<QRect, 7> &cells, const QStringList &texts, bool selected) const;

    bool m_selectionEnabled = true;
    // The phase of every spinning ring, so that they all turn together.
    QElapsedTimer m_clock;
};
