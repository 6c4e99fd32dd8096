#pragma once

#include "core/nettools/network_platform.h"

#include <QCoroTask>

// Runs an operating-system command directly (no shell), with the application's environment and no
// input, and waits for it without blocking the event loop.
class CommandRunner final {
public:
    CommandRunner() = delete;

    struct Result {
        QString output;         // standard output, in the system's encoding
        QString errorOutput;    // standard error, likewise
        bool succeeded = false; // ended normally with exit status 0
        int exitStatus = -1;
    };

    // Runs the command to its end. Fails only when the command cannot be run.
    static QCoro::Task<Result> execute(PlatformCommand command);

    // The command's standard output decoded in the system's encoding, whatever its exit status.
    // Fails only when the command cannot be run.
    static QCoro::Task<QString> run(PlatformCommand command);
};
