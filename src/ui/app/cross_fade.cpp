/*
 * Covers a window with a picture of itself, applies the change beneath it and fades the picture
 * out. The overlay label owns the effect and the animation, so deleting the label also ends the
 * fade.
 */
#include "ui/app/cross_fade.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QWidget>

void CrossFade::run(QWidget *window, const std::function<void()> &change, std::chrono::milliseconds duration) {
    // A hidden window has no old look to fade from, so the change is applied directly.
    if (!window->isVisible()) {
        change();
        return;
    }
    // A fade still running shows a look that is already gone.
    delete window->findChild<QLabel *>(QLatin1String(OverlayName), Qt::FindDirectChildrenOnly);
    auto *overlay = new QLabel(window);
    overlay->setObjectName(QLatin1String(OverlayName));
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Grabbed before change() runs; afterwards the picture would already show the new look.
    overlay->setPixmap(window->grab());
    overlay->setGeometry(window->rect());
    overlay->show();
    overlay->raise();
    change();

    auto *effect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(static_cast<int>(duration.count()));
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
}
