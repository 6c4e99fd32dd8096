#pragma once

#include <QCoroTask>

#include <chrono>

// Suspends the calling task for the given time on a timer of the event loop.
QCoro::Task<> delay(std::chrono::milliseconds duration);
