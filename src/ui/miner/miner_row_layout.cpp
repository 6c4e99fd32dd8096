/*
 * Works out where the ring, title, cells and tick box of one row stand, from the row's rect, its
 * font, the density and the text direction. Font metrics give the heights and the compact title's
 * width; leadingInset() and TrailingInset then bound the cells, and columns() divides the space
 * between them. Everything is computed left to right and flipped by mirrored() as the last step,
 * so the arithmetic knows one direction only. rowHeight() must add up the same paddings and
 * heights as the constructor, or the parts no longer fit the row.
 */
#include "ui/miner/miner_row_layout.h"

#include <QStyle>

#include <optional>
#include <utility>

namespace {
constexpr int Padding = 8;
constexpr int CompactPadding = 3;
constexpr int RingGap = 12;
constexpr int CompactGap = 8;
// The tick box's column after the cells.
constexpr int TrailingInset = 44;
constexpr int TickBoxSize = 20;
constexpr int TitleGap = 2;

// The widest address, so that every compact row gives its address the same room.
const QString WidestAddress = QStringLiteral("255.255.255.255");

int titleHeight(const QFontMetrics &metrics) {
    return metrics.height() + 4;
}

int cellHeight(const QFontMetrics &metrics, MinerRowLayout::Density density) {
    return metrics.height() + (density == MinerRowLayout::Density::Compact ? 8 : 14);
}

int compactRingDiameter(const QFontMetrics &metrics) {
    return cellHeight(metrics, MinerRowLayout::Density::Compact);
}

int compactTitleWidth(const QFontMetrics &metrics) {
    // Asked several times for every row painted, always of the rows' one font: measured once for it.
    thread_local std::optional<std::pair<QFontMetrics, int>> last;
    // One entry per thread: another font replaces it, so alternating between two fonts measures
    // again at each switch.
    if (!last || !(last->first == metrics))
        last.emplace(metrics, metrics.horizontalAdvance(WidestAddress) + 4);
    return last->second;
}
} // namespace

// With a font 16 pixels high, a regular row is 8 + 20 + 2 + 30 + 8 = 68 and a compact one 3 + 24 +
// 3 = 30.
int MinerRowLayout::rowHeight(const QFontMetrics &metrics, Density density) {
    if (density == Density::Compact)
        return CompactPadding + cellHeight(metrics, density) + CompactPadding;
    return Padding + titleHeight(metrics) + TitleGap + cellHeight(metrics, density) + Padding;
}

int MinerRowLayout::leadingInset(Density density, const QFontMetrics &metrics) {
    if (density == Density::Compact)
        return CompactPadding + compactRingDiameter(metrics) + CompactGap + compactTitleWidth(metrics) + CompactGap;
    return Padding + RingDiameter + RingGap;
}

// Leaves the rect alone for left-to-right and flips it inside bounds for right-to-left.
QRect MinerRowLayout::mirrored(Qt::LayoutDirection direction, const QRect &bounds, const QRect &rect) {
    return QStyle::visualRect(direction, bounds, rect);
}

MinerRowLayout::Columns MinerRowLayout::columns(const QRect &strip, Qt::LayoutDirection direction, Density density,
                                                const QFontMetrics &metrics, ExtraColumns extras) {
    const QRect inner = strip.adjusted(leadingInset(density, metrics), 0, -TrailingInset, 0);
    Columns result;
    // Equal widths; the pixels that do not divide evenly go one each to the first columns.
    const int shown = extras.count();
    // The fixed columns always count, so the divisor is at least 7. 500 pixels for 8 columns give
    // base 62 and extra 4: four columns of 63, four of 62. A strip narrower than its insets gives
    // zero widths.
    const int base = qMax(0, inner.width()) / shown;
    const int extra = qMax(0, inner.width()) % shown;
    int x = inner.left();
    int placed = 0;
    for (int i = 0; i < AllColumnCount; ++i) {
        if (!extras.shows(i))
            continue;
        // placed counts shown columns only, so a hidden one uses up no spare pixel.
        const int width = base + (placed++ < extra ? 1 : 0);
        // Flipped within the whole strip, not within inner: the unequal insets have to change
        // sides too.
        result[static_cast<size_t>(i)] = mirrored(direction, strip, QRect(x, inner.top(), width, inner.height()));
        x += width;
    }
    return result;
}

MinerRowLayout::MinerRowLayout(const QRect &row, const QFontMetrics &metrics, Qt::LayoutDirection direction,
                               int titleTextWidth, Density density, ExtraColumns extras) {
    const int inset = leadingInset(density, metrics);
    const int available = qMax(0, row.width() - inset - TrailingInset);
    QRect strip;
    if (density == Density::Compact) {
        const int diameter = compactRingDiameter(metrics);
        // The strip spans the full row, because columns() takes off the insets itself and mirrors
        // within it.
        strip = QRect(row.left(), row.top() + CompactPadding, row.width(), cellHeight(metrics, density));
        ring =
            mirrored(direction, row,
                     QRect(row.left() + CompactPadding, row.top() + (row.height() - diameter) / 2, diameter, diameter));
        const int titleLeft = row.left() + CompactPadding + diameter + CompactGap;
        title =
            mirrored(direction, row,
                     QRect(titleLeft, strip.top(), qMin(titleTextWidth, compactTitleWidth(metrics)), strip.height()));
    } else {
        const int top = row.top() + Padding;
        strip = QRect(row.left(), top + titleHeight(metrics) + TitleGap, row.width(), cellHeight(metrics, density));
        ring = mirrored(
            direction, row,
            QRect(row.left() + Padding, row.top() + (row.height() - RingDiameter) / 2, RingDiameter, RingDiameter));
        title = mirrored(direction, row,
                         QRect(row.left() + inset, top, qMin(titleTextWidth, available), titleHeight(metrics)));
    }
    cell = columns(strip, direction, density, metrics, extras);
    cells = mirrored(direction, row, QRect(row.left() + inset, strip.top(), available, strip.height()));
    // QRect::right() is the last pixel inside, hence the + 1. The box is centred in its column
    // with (44 - 20) / 2 = 12 pixels on each side.
    tickBox = mirrored(direction, row,
                       QRect(row.right() + 1 - TrailingInset + (TrailingInset - TickBoxSize) / 2,
                             row.top() + (row.height() - TickBoxSize) / 2, TickBoxSize, TickBoxSize));
}
