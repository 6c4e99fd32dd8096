#pragma once

#include "ui/miner/miner_row_layout.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <array>

// Paints one miner row: the progress ring with its percentage, the title link, the bordered cells of
// the shown columns coloured by the selection, and the tick box, in a regular or a compact row.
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
    void setExtraColumns(MinerRowLayout::ExtraColumns extras) { m_extras = extras; }
    MinerRowLayout::ExtraColumns extraColumns() const { return m_extras; }

private:
    void paintRing(QPainter &painter, const QRect &rect, const QModelIndex &index, const QPalette &palette,
                   const QFont &font) const;
    QFont ringFont(const QFont &font, int ringWidth) const;
    void paintCells(QPainter &painter, const QStyleOptionViewItem &option, const QRect &area,
                    const MinerRowLayout::Columns &cells, const QStringList &texts, bool selected) const;
    void paintRowLine(QPainter &painter, const QRect &row, const QColor &colour) const;
    // The table's ground, border and column lines, the same in every row of a density and selection.
    void paintTable(QPainter &painter, const QRect &area, const MinerRowLayout::Columns &cells,
                    Qt::LayoutDirection direction, const QColor &ground, const QColor &border) const;
    // Draws what `draw` paints inside `bounds` from a picture made once for its `key`: antialiased
    // strokes across a whole row cost far more than the copy of their pixels.
    template <typename Draw>
    void paintCached(QPainter &painter, const QRect &bounds, const QString &key, Draw draw) const;
    // The advance of a text in the rows' font, measured once: a row's texts are measured at every
    // paint to know whether they fit, and a scroll paints each row again in many frames.
    int advance(const QFontMetrics &metrics, const QFont &font, const QString &text) const;
    // The text, cut short with an ellipsis when wider than `width`; cut once per text and width.
    QString fitted(const QFontMetrics &metrics, const QFont &font, const QString &text, int width) const;
    // The texts of every column, the optional ones read only when shown.
    QStringList columnTexts(const QModelIndex &index) const;

    bool m_selectionEnabled = true;
    MinerRowLayout::Density m_density = MinerRowLayout::Density::Regular;
    MinerRowLayout::ExtraColumns m_extras;
    // The phase of every spinning ring, so that they all turn together.
    QElapsedTimer m_clock;
    mutable QFont m_ringBase;
    mutable int m_ringWidth = -1;
    mutable QFont m_ringFont;
    // A handful of pictures: a row line and a table for each density, selection and theme in use.
    mutable QHash<QString, QPixmap> m_pictures;
    mutable QFont m_advanceFont;
    mutable QHash<QString, int> m_advances;
    mutable QHash<QPair<QString, int>, QString> m_elided;
};
