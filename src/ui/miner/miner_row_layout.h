#pragma once

#include <QFontMetrics>
#include <QRect>

#include <array>

// Where the parts of one miner row stand, shared by the painting delegate, the mouse handling and the
// column header, so that a click lands on what was drawn and the header stands over the cells. Rects
// are in the row's coordinates, already mirrored for right-to-left layouts.
//
// A regular row has the address as a title line above the cells. A compact row is one line high, for
// big farms: a small ring, the address in a column of its own before the cells, then the tick box.
class MinerRowLayout final {
public:
    enum class Density { Regular, Compact };

    static constexpr int ColumnCount = 7;
    static constexpr int RingDiameter = 40;

    MinerRowLayout(const QRect &row, const QFontMetrics &metrics, Qt::LayoutDirection direction, int titleTextWidth = 0,
                   Density density = Density::Regular);

    // The height of every row for a font.
    static int rowHeight(const QFontMetrics &metrics, Density density = Density::Regular);
    // The seven columns across a strip of the given rect (a header or the cells of a row), inset on
    // both sides as the cells of a row are. A compact row's inset depends on the font of its rows.
    static std::array<QRect, ColumnCount> columns(const QRect &strip, Qt::LayoutDirection direction,
                                                  Density density = Density::Regular,
                                                  const QFontMetrics &metrics = QFontMetrics(QFont()));

    QRect ring;
    // The clickable title text, as wide as the text (at most the space there is).
    QRect title;
    // The whole table of cells and each of its cells.
    QRect cells;
    std::array<QRect, ColumnCount> cell;
    QRect tickBox;

private:
    static QRect mirrored(Qt::LayoutDirection direction, const QRect &bounds, const QRect &rect);
    static int leadingInset(Density density, const QFontMetrics &metrics);
};
