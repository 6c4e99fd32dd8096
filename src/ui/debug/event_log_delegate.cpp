/*
 * Draws a log row by hand in three columns: time, kind, and the text shortened to the width that
 * is left. The style paints only the background and selection, and the contents come from the
 * roles of EventLogModel. The row height depends on the font alone, which lets the list treat all
 * rows as equally tall.
 */
#include "ui/debug/event_log_delegate.h"

#include "ui/app/theme.h"
#include "ui/debug/event_log_model.h"

#include <QApplication>
#include <QPainter>

namespace {
constexpr int Padding = 8;

// Information and any other label fall through to the grey at the end.
QColor kindColour(const QString &kind, const QPalette &palette) {
    if (kind == QLatin1String("ERROR"))
        return Theme::errorColour(palette);
    if (kind == QLatin1String("HTTP"))
        return QColor(0x5A, 0x4F, 0xCF);
    if (kind == QLatin1String("ROUTE"))
        return QColor(0x00, 0x79, 0x6B);
    return QColor(0x45, 0x5A, 0x64);
}
} // namespace

EventLogDelegate::EventLogDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void EventLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style is asked for the panel only; the text is drawn below, column by column.
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const QPalette &palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool error = index.data(EventLogModel::IsErrorRole).toBool();
    const QString kind = index.data(EventLogModel::KindRole).toString();
    // Selection goes before error, so a selected error uses the highlighted text colour and stays
    // readable on the highlight.
    const QColor text = selected ? palette.color(QPalette::HighlightedText)
                        : error  ? Theme::errorColour(palette)
                                 : palette.color(QPalette::Text);

    // The view uses the same painter for other rows, so font, pen and direction are put back at
    // the end.
    painter->save();
    // A painter starts in the application's direction, which is right to left in Persian; this page's
    // rows read left to right in every language.
    painter->setLayoutDirection(option.direction);
    const QFontMetrics metrics(option.font);
    // Both widths come from sample texts, so the columns line up in every row. If the samples
    // measure 80 and 40 pixels, the columns are 96 and 64 wide and the message starts 168 from the
    // row's left edge, the outer padding of 8 included. The kind is measured in normal weight but
    // drawn bold, and its third padding leaves room for that.
    const int timeWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 2 * Padding;
    const int kindWidth = metrics.horizontalAdvance(QStringLiteral("ERROR")) + 3 * Padding;
    QRect area = option.rect.adjusted(Padding, 0, -Padding, 0);

    painter->setFont(option.font);
    painter->setPen(selected ? text : palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(area.left(), area.top(), timeWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(EventLogModel::TimeRole).toString());
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(selected ? text : kindColour(kind, palette));
    painter->drawText(QRect(area.left() + timeWidth, area.top(), kindWidth, area.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, kind);
    painter->setFont(option.font);
    painter->setPen(text);
    // The text takes the rest of the row and ends in an ellipsis when it doesn't fit.
    const QRect message = area.adjusted(timeWidth + kindWidth, 0, 0, 0);
    painter->drawText(
        message, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(EventLogModel::TextRole).toString(), Qt::ElideRight, message.width()));
    painter->restore();
}

QSize EventLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    // With a font 16 pixels high, a row is 26 high.
    return {200, QFontMetrics(option.font).height() + 10};
}
