#pragma once

#include "nettools/network_platform.h"

#include <QCoroTask>

// Runs an operating-system command directly (no shell), with the application's environment and no
// input, and waits for it without blocking the event loop.
class CommandRunner final {
public:
    CommandRunner() = delete;

    // The command's standard output decoded in the system's encoding, whatever its exit status.
    // Fails only when the command cannot be run.
    static QCoro::Task<QString> run(PlatformCommand command);
};
