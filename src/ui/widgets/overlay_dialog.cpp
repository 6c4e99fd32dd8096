#include "widgets/overlay_dialog.h"

#include <QPainter>

OverlayDialog::OverlayDialog(QWidget *parent) : QDialog(parent) {
    setWindowFlags(Qt::Widget);
    setMinimumWidth(280);
    setMaximumWidth(560);
}

void OverlayDialog::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}
