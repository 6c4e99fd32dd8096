#pragma once

#include <QCoroTask>

// Starts a task without waiting for it. An error that escapes the task goes to the
// UncaughtErrorHandler; nothing else is told.
void startDetached(QCoro::Task<> task);

// How many tasks started by startDetached are still running.
int detachedTasksRunning();
