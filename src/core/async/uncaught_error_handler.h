#pragma once

#include <QString>

#include <functional>

// Where errors go that escape a task nobody waits for. The default writes one line to stderr;
// the application goes on either way.
class UncaughtErrorHandler final {
public:
    using Handler = std::function<void(const QString &text)>;

    static void report(const QString &text);
    // Installs a handler and returns the previous one (tests capture reports with it).
    static Handler install(Handler handler);
    static void writeToStderr(const QString &text);
};
