#include "core/async/detached.h"

#include "core/async/failure.h"
#include "core/async/uncaught_error_handler.h"

#include <QtGlobal>

#include <map>

namespace {
// The detached tasks still running, each owned here until it ends. A task that still waits on the
// network or a timer when the process ends (a miner's restart watch after tavro-cli's update, a
// refresh when the window closes) is abandoned then, as everything is at exit; held here it stays
// owned to the end instead of becoming a frame nobody points to. Never destroyed: no static
// destructor may run a task's destruction after the application object is gone.
std::map<quint64, QCoro::Task<>> &running() {
    static auto *tasks = new std::map<quint64, QCoro::Task<>>;
    return *tasks;
}

QCoro::Task<> guarded(quint64 id, QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        UncaughtErrorHandler::report(errorText(std::current_exception()));
    }
    // The task object goes; its frame then ends with this coroutine.
    running().erase(id);
}
} // namespace

void startDetached(QCoro::Task<> task) {
    static quint64 lastId = 0;
    const quint64 id = ++lastId;
    QCoro::Task<> root = guarded(id, std::move(task));
    // A task that ended without waiting for anything has nothing left to own.
    if (!root.isReady())
        running().emplace(id, std::move(root));
}

int detachedTasksRunning() {
    return int(running().size());
}
