/*
 * Paints a row with an optional icon and a text, as QAbstractButton draws nothing itself. Enter
 * and leave events set the hover flag and ask for a repaint, in which paintEvent combines the flag
 * with the pressed and focus states. Icon and text are placed as if left to right and mirrored
 * only when drawn.
 */
#include "ui/widgets/list_entry_button.h"

#include "ui/widgets/focus_ring.h"
#include "ui/widgets/icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

namespace {
constexpr int IconSize = 24;
constexpr int Padding = 16;
constexpr int Height = 48;
} // namespace

ListEntryButton::ListEntryButton(const QString &iconName, QWidget *parent)
    : QAbstractButton(parent), m_iconName(iconName) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ListEntryButton::sizeHint() const {
    // The icon brings its own padding: a text 100 wide asks for 32 + 40 + 100 = 172 with an icon
    // and 132 without.
    const int iconPart = m_iconName.isEmpty() ? 0 : IconSize + Padding;
    return {Padding * 2 + iconPart + fontMetrics().horizontalAdvance(text()), Height};
}

QSize ListEntryButton::minimumSizeHint() const {
    // Counts no text width, so a narrow parent can shrink the row below its hint, and paintEvent
    // then elides the text.
    return {Padding * 2 + IconSize, Height};
}

void ListEntryButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    const QRectF pill = QRectF(rect()).adjusted(4, 2, -4, -2);
    const bool keyboardFocus = FocusRing::isShown(*this);
    if (m_hovered || isDown() || keyboardFocus) {
        QColor fill = p.color(QPalette::Highlight);
        // Alpha is out of 255: about 27 percent while pressed, 14 percent for hover or keyboard
        // focus.
        fill.setAlpha(isDown() ? 70 : 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(pill, 24, 24);
    }
    // A wash alone reads as the pointer resting there; the ring says where the keys act.
    if (keyboardFocus)
        FocusRing::paint(painter, pill, 24, FocusRing::colour(p));
    QRect text = rect().adjusted(Padding, 0, -Padding, 0);
    const QColor colour = p.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    if (!m_iconName.isEmpty()) {
        const QRect icon(text.left(), (height() - IconSize) / 2, IconSize, IconSize);
        Icons::paint(painter, m_iconName, QStyle::visualRect(layoutDirection(), rect(), icon), colour);
        // QRect::right() is the last column inside, hence the + 1: the icon covers 16 to 39 and
        // the text starts at 56.
        text.setLeft(icon.right() + 1 + Padding);
    }
    painter.setPen(colour);
    const QString shown = fontMetrics().elidedText(this->text(), Qt::ElideRight, text.width());
    // Rectangle and alignment are both mirrored. In a right-to-left row 200 wide, the text area
    // from 56 to 183 becomes 16 to 143.
    painter.drawText(QStyle::visualRect(layoutDirection(), rect(), text),
                     int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)), shown);
}

void ListEntryButton::keyPressEvent(QKeyEvent *event) {
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ListEntryButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListEntryButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
