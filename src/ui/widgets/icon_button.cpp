#include "ui/widgets/icon_button.h"

#include "ui/widgets/focus_ring.h"

#include <QKeyEvent>
#include <QPainter>

IconButton::IconButton(QWidget *parent) : QToolButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void IconButton::setLabel(const QString &label) {
    setAccessibleName(label);
    setToolTip(label);
}

void IconButton::setRingColour(const QColor &colour) {
    m_ringColour = colour;
    update();
}

void IconButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (!FocusRing::isShown(*this))
        return;
    QPainter painter(this);
    const QColor ring = m_ringColour.isValid() ? m_ringColour : FocusRing::colour(palette());
    FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), qMin(width(), height()) / 2.0, ring);
}

void IconButton::keyPressEvent(QKeyEvent *event) {
    // Enter works as on the push buttons beside it, Space as on every button.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}
