#pragma once

#include "cli/cli_arguments.h"

// `inventory`: prints the farm inventory, or forgets missing miners.
class InventoryCommand final {
    Q_DISABLE_COPY_MOVE(InventoryCommand)

public:
    explicit InventoryCommand(const CliArguments &arguments);

    // The exit code.
    int run();

private:
    int forget();

    const CliArguments &m_arguments;
};
