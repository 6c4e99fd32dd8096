#pragma once

#include "cli/cli_arguments.h"

// `history`: prints the recorded update attempts, newest first, optionally of one miner, within times
// and up to a number, as they are read.
class HistoryCommand final {
    Q_DISABLE_COPY_MOVE(HistoryCommand)

public:
    explicit HistoryCommand(const CliArguments &arguments);

    // The exit code. Reading is synchronous: the history is a local file.
    int run();

private:
    const CliArguments &m_arguments;
};
