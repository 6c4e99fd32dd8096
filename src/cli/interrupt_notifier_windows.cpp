#include "cli/interrupt_notifier.h"

#include <QMetaObject>

#include <windows.h>

#include <mutex>

namespace {

// The handler runs on a thread the system starts for it: the lock keeps the instance alive while a
// Ctrl-C is being posted to it.
std::mutex currentLock;
InterruptNotifier *current = nullptr;

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    const std::lock_guard lock(currentLock);
    if (!current)
        return FALSE;
    InterruptNotifier *notifier = current;
    QMetaObject::invokeMethod(
        notifier, [notifier] { emit notifier->interrupted(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent) {
    {
        const std::lock_guard lock(currentLock);
        current = this;
    }
    ::SetConsoleCtrlHandler(&onControl, TRUE);
}

InterruptNotifier::~InterruptNotifier() {
    ::SetConsoleCtrlHandler(&onControl, FALSE);
    const std::lock_guard lock(currentLock);
    current = nullptr;
}
