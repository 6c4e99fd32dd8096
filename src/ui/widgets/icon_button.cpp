/*
 * Gives a tool button a focus ring, an optional coloured wash for hover and press, and a click on
 * Enter. Painting goes in layers: without a highlight colour the style paints the whole button;
 * with one, the wash goes down first and the style draws over it with its hover and press states
 * cleared. The focus ring comes last in both cases.
 */
#include "ui/widgets/icon_button.h"

#include "ui/widgets/focus_ring.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {
// How much of the highlight colour shows over the ground while hovered and while pressed.
constexpr double HoverWash = 0.18;
constexpr double PressWash = 0.32;
} // namespace

IconButton::IconButton(QWidget *parent) : QToolButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void IconButton::setLabel(const QString &label) {
    // The accessible name is the only store of the label, and label() reads it back from there.
    setAccessibleName(label);
    setToolTip(label);
}

void IconButton::setRingColour(const QColor &colour) {
    m_ringColour = colour;
    update();
}

void IconButton::setHighlightColour(const QColor &colour) {
    m_highlightColour = colour;
    update();
}

void IconButton::paintEvent(QPaintEvent *event) {
    if (!m_highlightColour.isValid()) {
        QToolButton::paintEvent(event);
    } else {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // A checked button counts as pressed, so it keeps the stronger wash even when the pointer
        // is elsewhere.
        const bool pressed = option.state & (QStyle::State_Sunken | QStyle::State_On);
        if (pressed || (option.state & QStyle::State_MouseOver)) {
            QColor wash = m_highlightColour;
            wash.setAlphaF(pressed ? PressWash : HoverWash);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(wash);
            const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
            painter.drawRoundedRect(area, area.height() / 4, area.height() / 4);
        }
        // The style draws the icon alone: its own panel is what the wash replaces.
        option.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_MouseOver);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
    if (!FocusRing::isShown(*this))
        return;
    // The painter of the branch above has ended by now, as a widget can have only one active
    // painter at a time.
    QPainter painter(this);
    const QColor ring = m_ringColour.isValid() ? m_ringColour : FocusRing::colour(palette());
    // Half the shorter side as radius rounds the ring fully, so a square button gets a near
    // circle.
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
