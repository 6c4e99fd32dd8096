/*
 * Swaps the button's icon for a rotating arc while it is busy and puts the icon back afterwards.
 * setBusy starts and stops an endless animation, and each change of its value makes showFrame
 * paint a new pixmap and set it as the icon. An icon name given while busy is only stored and
 * shows once the work ends.
 */
#include "ui/widgets/busy_button.h"

#include "ui/widgets/icons.h"

#include <QPainter>

BusyButton::BusyButton(QWidget *parent) : QPushButton(parent) {
    m_rotation.setStartValue(0.0);
    m_rotation.setEndValue(360.0);
    m_rotation.setDuration(1000);
    m_rotation.setLoopCount(-1);
    connect(&m_rotation, &QVariantAnimation::valueChanged, this, &BusyButton::showFrame);
}

void BusyButton::setIconName(const QString &name, const QColor &colour) {
    m_iconName = name;
    m_colour = colour;
    if (!m_busy)
        setIcon(Icons::icon(m_iconName, m_colour));
}

void BusyButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    setEnabled(!busy);
    if (busy) {
        m_rotation.start();
        showFrame();
    } else {
        m_rotation.stop();
        setIcon(Icons::icon(m_iconName, m_colour));
    }
}

void BusyButton::showFrame() {
    const qreal ratio = devicePixelRatioF();
    const QSize size = iconSize();
    // The pixmap is sized in device pixels but painted in logical ones: a 16 by 16 icon at ratio 2
    // gets 32 by 32 pixels.
    QPixmap frame(size * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, size.width() / 9.0);
    const QRectF ring = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(m_colour, pen, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and positive ones run counterclockwise, so the minus
    // sign makes the arc turn clockwise.
    painter.drawArc(ring, -qRound(m_rotation.currentValue().toDouble() * 16), 270 * 16);
    painter.end();
    // The same picture in the disabled state, which the button is in while busy.
    QIcon icon;
    icon.addPixmap(frame, QIcon::Normal);
    icon.addPixmap(frame, QIcon::Disabled);
    setIcon(icon);
}
