#include "miner/miner_row_layout.h"

#include <QStyle>

namespace {
constexpr int Padding = 8;
// The ring's column before the cells, and the tick box's column after them.
constexpr int LeadingInset = Padding + MinerRowLayout::RingDiameter + 12;
constexpr int TrailingInset = 44;
constexpr int TickBoxSize = 20;
constexpr int TitleGap = 2;

int titleHeight(const QFontMetrics &metrics) {
    return metrics.height() + 4;
}

int cellHeight(const QFontMetrics &metrics) {
    return metrics.height() + 14;
}
} // namespace

int MinerRowLayout::rowHeight(const QFontMetrics &metrics) {
    return Padding + titleHeight(metrics) + TitleGap + cellHeight(metrics) + Padding;
}

QRect MinerRowLayout::mirrored(Qt::LayoutDirection direction, const QRect &bounds, const QRect &rect) {
    return QStyle::visualRect(direction, bounds, rect);
}

std::array<QRect, MinerRowLayout::ColumnCount> MinerRowLayout::columns(const QRect &strip,
                                                                       Qt::LayoutDirection direction) {
    const QRect inner = strip.adjusted(LeadingInset, 0, -TrailingInset, 0);
    std::array<QRect, ColumnCount> result;
    // Equal widths; the pixels that do not divide evenly go one each to the first columns.
    const int base = qMax(0, inner.width()) / ColumnCount;
    const int extra = qMax(0, inner.width()) % ColumnCount;
    int x = inner.left();
    for (int i = 0; i < ColumnCount; ++i) {
        const int width = base + (i < extra ? 1 : 0);
        result[static_cast<size_t>(i)] = mirrored(direction, strip, QRect(x, inner.top(), width, inner.height()));
        x += width;
    }
    return result;
}

MinerRowLayout::MinerRowLayout(const QRect &row, const QFontMetrics &metrics, Qt::LayoutDirection direction,
                               int titleTextWidth) {
    const int top = row.top() + Padding;
    ring = mirrored(
        direction, row,
        QRect(row.left() + Padding, row.top() + (row.height() - RingDiameter) / 2, RingDiameter, RingDiameter));
    const int available = qMax(0, row.width() - LeadingInset - TrailingInset);
    title = mirrored(direction, row,
                     QRect(row.left() + LeadingInset, top, qMin(titleTextWidth, available), titleHeight(metrics)));
    const QRect strip(row.left(), top + titleHeight(metrics) + TitleGap, row.width(), cellHeight(metrics));
    cell = columns(strip, direction);
    cells = mirrored(direction, row, QRect(row.left() + LeadingInset, strip.top(), available, strip.height()));
    tickBox = mirrored(direction, row,
                       QRect(row.right() + 1 - TrailingInset + (TrailingInset - TickBoxSize) / 2,
                             row.top() + (row.height() - TickBoxSize) / 2, TickBoxSize, TickBoxSize));
}
