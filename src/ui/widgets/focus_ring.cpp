#include "ui/widgets/focus_ring.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

bool FocusRing::isShown(const QWidget &widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor FocusRing::colour(const QPalette &palette) {
    // The link colour stands out from the window more than the highlight, which fills selections.
    return palette.color(QPalette::Link);
}

void FocusRing::paint(QPainter &painter, const QRectF &rect, qreal radius, const QColor &colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, Width));
    const qreal inset = Width / 2.0;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}
