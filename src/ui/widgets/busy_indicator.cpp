/*
 * Draws a rotating three-quarter arc in the palette's highlight colour. The animation runs from a
 * show event to the next hide event and requests a repaint at each new value, and paintEvent reads
 * the angle from it.
 */
#include "ui/widgets/busy_indicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_rotation.setStartValue(0.0);
    m_rotation.setEndValue(360.0);
    m_rotation.setDuration(1000);
    m_rotation.setLoopCount(-1);
    connect(&m_rotation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize BusyIndicator::sizeHint() const {
    return {m_diameter, m_diameter};
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diameter of 40 gives a pen of 4, one of 16 the minimum of 2. The inset leaves room for the
    // half of the stroke that falls outside the ring.
    const qreal pen = qMax(2.0, m_diameter / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
    const int start = -qRound(m_rotation.currentValue().toDouble() * 16);
    painter.drawArc(ring, start, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent *) {
    m_rotation.start();
}

void BusyIndicator::hideEvent(QHideEvent *) {
    m_rotation.stop();
}
