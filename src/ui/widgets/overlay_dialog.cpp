#include "ui/widgets/overlay_dialog.h"

#include "ui/widgets/modal_scope.h"

#include <QKeyEvent>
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

void OverlayDialog::keyPressEvent(QKeyEvent *event) {
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        ModalScope::cycleFocus(this, event->key() == Qt::Key_Down);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool OverlayDialog::focusNextPrevChild(bool next) {
    // A dialog inside the window is no window of its own: without this, Tab would go on to the
    // controls behind it.
    return ModalScope::cycleFocus(this, next);
}
