#pragma once

#include "core/inventory/inventory_changes.h"
#include "core/inventory/miner_labels.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The labels of the farm as comma-separated values, for a spreadsheet and back: a header row
// "miner,address,site,rack,position,tags", then one miner a line, named by its MAC (or its address
// when it has none) with its last address beside it, its tags separated by commas inside one quoted
// cell.
class LabelCsv final {
public:
    LabelCsv() = delete;

    struct Parsed {
        std::vector<std::pair<QString, MinerLabels>> rows;
        // "line N: why", one a bad row; when there are any, nothing is to be imported.
        QStringList errors;
    };

    // RFC 4180 quoting; the header row is required (its columns in any order, "miner" or "address" or
    // "mac" for the first). A row without a valid address or MAC, with too many cells, or naming a
    // miner that an earlier row named, is an error. A leading apostrophe that an export put before a
    // cell that looked like a formula is taken away again.
    static Parsed parse(const QString &text);
    // The header, then each miner; cells that a spreadsheet would run as a formula are kept as text.
    static QString header();
    static QString line(const InventoryEntry &entry);
};
