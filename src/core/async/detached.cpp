#include "core/async/detached.h"

#include "core/async/failure.h"
#include "core/async/uncaught_error_handler.h"

namespace {
QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        UncaughtErrorHandler::report(errorText(std::current_exception()));
    }
}
} // namespace

void startDetached(QCoro::Task<> task) {
    // The returned task object is dropped at once; the coroutine frame lives on until it finishes.
    [[maybe_unused]] auto running = guarded(std::move(task));
}
