#pragma once

#include "cli/cli_arguments.h"

#include <QCoroTask>

class ConsoleInput;

// `scan`: finds the miners, waits for their information and prints the fleet.
class ScanCommand final {
    Q_DISABLE_COPY_MOVE(ScanCommand)

public:
    ScanCommand(const CliArguments &arguments, ConsoleInput &input);

    // Completes with the exit code.
    QCoro::Task<int> run();

private:
    const CliArguments &m_arguments;
    ConsoleInput &m_input;
};
