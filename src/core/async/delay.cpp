#include "async/delay.h"

#include <QCoroTimer>

QCoro::Task<> delay(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }
