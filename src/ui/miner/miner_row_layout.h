#pragma once

#include <QFontMetrics>
#include <QRect>

#include <array>

// Where the parts of one miner row stand, shared by the painting delegate, the mouse handling and the
// column header, so that a click lands on what was drawn and the header stands over the cells. Rects
// are in the row's coordinates, already mirrored for right-to-left layouts.
class MinerRowLayout final {
public:
    static constexpr int ColumnCount = 7;
    static constexpr int RingDiameter = 40;

    MinerRowLayout(const QRect &row, const QFontMetrics &metrics, Qt::LayoutDirection direction,
                   int titleTextWidth = 0);

    // The height of every row for a font.
    static int rowHeight(const QFontMetrics &metrics);
    // The seven columns across a strip of the given rect (a header or the cells of a row), inset on
    // both sides as the cells of a row are.
    static std::array<QRect, ColumnCount> columns(const QRect &strip, Qt::LayoutDirection direction);

    QRect ring;
    // The clickable title text, as wide as the text (at most the space there is).
    QRect title;
    // The whole table of cells and each of its cells.
    QRect cells;
    std::array<QRect, ColumnCount> cell;
    QRect tickBox;

private:
    static QRect mirrored(Qt::LayoutDirection direction, const QRect &bounds, const QRect &rect);
};
