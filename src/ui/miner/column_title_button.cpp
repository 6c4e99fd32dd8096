#include "ui/miner/column_title_button.h"

#include "ui/widgets/icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {
constexpr int Padding = 4;
constexpr int ArrowSize = 14;
} // namespace

ColumnTitleButton::ColumnTitleButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ColumnTitleButton::setSortOrder(std::optional<Qt::SortOrder> order) {
    if (order == m_order)
        return;
    m_order = order;
    update();
}

QFont ColumnTitleButton::titleFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

QSize ColumnTitleButton::sizeHint() const {
    // Room for titles that wrap onto a second line in narrow columns.
    const QFontMetrics metrics(titleFont());
    return {metrics.horizontalAdvance(text()) + ArrowSize + 3 * Padding, 2 * metrics.height() + 2 * Padding};
}

void ColumnTitleButton::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    if (underMouse() || isDown()) {
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlpha(isDown() ? 48 : 24);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    QRect area = rect().adjusted(Padding, Padding, -Padding, -Padding);
    const QFontMetrics metrics(titleFont());
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    if (m_order) {
        // The arrow follows the centred title, or stands at the trailing edge and narrows the title
        // when the column is too narrow for both.
        const int textWidth = metrics.boundingRect(area, flags, text()).width();
        int arrowLeft = area.center().x() + (textWidth + 1) / 2 + Padding;
        if (arrowLeft + ArrowSize - 1 > area.right()) {
            arrowLeft = area.right() - ArrowSize + 1;
            area.setRight(arrowLeft - Padding);
        }
        const QRect arrow(arrowLeft, rect().center().y() - ArrowSize / 2, ArrowSize, ArrowSize);
        Icons::paint(painter,
                     *m_order == Qt::AscendingOrder ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"),
                     QStyle::visualRect(layoutDirection(), rect(), arrow), palette().color(QPalette::WindowText));
        area = QStyle::visualRect(layoutDirection(), rect(), area);
    }
    painter.setFont(titleFont());
    painter.setPen(palette().color(QPalette::WindowText));
    // A title too long even for two lines is cut short rather than spilling over its neighbours.
    const QRect needed = metrics.boundingRect(area, flags, text());
    const bool fits = needed.height() <= area.height() && needed.width() <= area.width();
    painter.drawText(area, fits ? flags : Qt::AlignCenter | Qt::TextSingleLine,
                     fits ? text() : metrics.elidedText(text(), Qt::ElideRight, area.width()));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void ColumnTitleButton::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    // The other usual key for a context menu, beside the menu key that Qt turns into one itself.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier &&
        contextMenuPolicy() == Qt::CustomContextMenu) {
        emit customContextMenuRequested(QPoint(width() / 2, height()));
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
