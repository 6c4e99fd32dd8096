/*
 * Keeps one handler for the whole process, with writeToStderr in place until install swaps in
 * another. The handler is a function-local static, so a report made while other statics are still
 * being built already finds it.
 */
#include "core/async/uncaught_error_handler.h"

#include <cstdio>

namespace {
UncaughtErrorHandler::Handler &currentHandler() {
    static UncaughtErrorHandler::Handler handler = &UncaughtErrorHandler::writeToStderr;
    return handler;
}
} // namespace

void UncaughtErrorHandler::report(const QString &text) {
    // An installed empty function turns reports off: calling it would throw
    // std::bad_function_call.
    if (const auto &handler = currentHandler())
        handler(text);
}

UncaughtErrorHandler::Handler UncaughtErrorHandler::install(Handler handler) {
    return std::exchange(currentHandler(), std::move(handler));
}

void UncaughtErrorHandler::writeToStderr(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "Uncaught error: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
