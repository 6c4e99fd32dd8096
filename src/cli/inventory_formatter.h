#pragma once

#include "cli/cli_arguments.h"
#include "cli/streaming_table.h"
#include "core/inventory/inventory_changes.h"

#include <functional>
#include <optional>

// Miners of the farm inventory in the three formats, written as they are read: the inventory
// command's listing and the changes of `scan --changes`. JSON is an array with one miner a line;
// every format carries each miner's change ("new", "missing", "moved", "changed", or empty / null).
class InventoryFormatter final {
    Q_DISABLE_COPY_MOVE(InventoryFormatter)

public:
    using Write = std::function<void(const QString &text)>;

    InventoryFormatter(CliArguments::Format format, Write write);

    void add(const InventoryEntry &entry);
    // Closes the document; a table without rows writes nothing.
    void finish();
    int count() const { return m_count; }

private:
    CliArguments::Format m_format;
    Write m_write;
    std::optional<StreamingTable> m_table;
    int m_count = 0;
};
