#include "core/async/delay.h"

#include <QCoroTimer>
#include <QTimer>

QCoro::Task<> delay(std::chrono::milliseconds duration) {
    // A precise timer: a coarse one may fire up to 5% early.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}
