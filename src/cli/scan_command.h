#pragma once

#include "cli_arguments.h"

#include <QCoroTask>

// `scan`: finds the miners, waits for their information and prints the fleet.
class ScanCommand final {
    Q_DISABLE_COPY_MOVE(ScanCommand)

public:
    explicit ScanCommand(const CliArguments &arguments);

    // Completes with the exit code.
    QCoro::Task<int> run();

private:
    const CliArguments &m_arguments;
};
