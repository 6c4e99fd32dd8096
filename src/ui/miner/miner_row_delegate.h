#pragma once

#include "ui/miner/miner_row_layout.h"

#include <QColor>
#include <QElapsedTimer>
#include <QStyledItemDelegate>

#include <array>

// Paints one miner row: the progress ring with its percentage, the title link, the seven bordered
// cells coloured by the selection, and the tick box, in a regular or a compact row.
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
    void setDensity(MinerRowLayout::Density density) { m_density = density; }
    MinerRowLayout::Density density() const { return m_density; }

private:
    void paintRing(QPainter &painter, const QRect &rect, const QModelIndex &index, const QPalette &palette,
                   const QFont &font) const;
    QFont ringFont(const QFont &font, int ringWidth) const;
    void paintCells(QPainter &painter, const QStyleOptionViewItem &option, const QRect &area,
                    const std::array<QRect, 7> &cells, const QStringList &texts, bool selected) const;

    bool m_selectionEnabled = true;
    MinerRowLayout::Density m_density = MinerRowLayout::Density::Regular;
    // The phase of every spinning ring, so that they all turn together.
    QElapsedTimer m_clock;
    mutable QFont m_ringBase;
    mutable int m_ringWidth = -1;
    mutable QFont m_ringFont;
};
