#pragma once

#include "core/inventory/inventory_changes.h"

#include <QString>
#include <QStringList>

#include <vector>

// Decides what a scan changes in the farm inventory, from the miners as stored and what the scan
// saw, without touching the file: the store reads the rows, asks for the plan and writes it. A
// sighting names its miner by its MAC where known, else by its address; the rules that keep one
// miner one row over time (a MAC read later, a MAC the neighbour table forgot for a moment, the same
// miner seen twice in one scan) live here and nowhere else.
class InventoryReconciler final {
public:
    InventoryReconciler() = delete;

    // The order of an address that is not IPv4: after every IPv4 address.
    static constexpr qint64 NotIPv4 = qint64(1) << 32;

    // Where an address sorts, as stored beside it: IPv4 addresses as numbers, anything else after
    // them (and among itself by its text).
    static qint64 addressOrder(const QString &address);

    // What the inventory stores of a miner besides its times and labels.
    struct Row {
        QString identity;
        QString mac;
        QString address;
        // addressOrder(address), as stored beside it.
        qint64 addressOrder = NotIPv4;
        QString hostName;
        QString model;
        QString platform;
        QString fwVersion;
    };

    // A known miner's row as the scan leaves it: seen at the scan's end, with what the scan found.
    struct Update {
        Row row;
        InventoryChange change = InventoryChange::None;
        QString changedFrom;
    };

    // What to write, applied in the order of the members: a rename comes before the statements that
    // name the miner by its new identity.
    struct Plan {
        std::vector<InventoryRename> renames;
        // New miners: first and last seen at the scan's end, change New.
        std::vector<Row> inserts;
        std::vector<Update> updates;
        // Found exactly as stored: only seen again, and their earlier change cleared.
        QStringList foundAsStored;
        // Known miners whose last address was scanned and did not answer.
        QStringList missing;
        // The miners with a change, in the order of their addresses. The entry of a miner known before
        // (any change but New) still lacks its first and last sighting and its labels, which only the
        // file holds: the store reads them once the plan is written.
        std::vector<InventoryEntry> entries;
    };

    // The plan for a scan over the inventory's rows (each identity once). Where two miners known by
    // their MAC were last seen at one address, a sighting there without MAC is the later row's.
    static Plan plan(const std::vector<Row> &stored, const InventoryScan &scan);
};
