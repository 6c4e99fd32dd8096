#pragma once

#include "core/inventory/miner_labels.h"
#include "core/miner/miner_scan_range.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// What a scan found about a known miner, compared with what the inventory knew before it.
enum class InventoryChange {
    None,    // found where it was, as it was
    New,     // never seen before (or forgotten since)
    Missing, // known, its last address was scanned, and it did not answer
    Moved,   // the same hardware address at another IP address
    Changed, // another firmware version, installed without Tavro
};

namespace InventoryChangeNames {
// "", "new", "missing", "moved", "changed": stored in the file and printed by tavro-cli.
QString name(InventoryChange change);
std::optional<InventoryChange> of(const QString &name);
} // namespace InventoryChangeNames

// One miner as a scan saw it.
struct InventorySighting {
    QString identity;
    QString mac;
    QString address;
    QString hostName;
    QString model;
    QString platform;
    // Empty when the miner did not report one: then the known version is kept.
    QString fwVersion;
};

// What one scan saw, for the inventory.
struct InventoryScan {
    QDateTime endedAt;
    // The addresses scanned: a known miner is missing only when its last address is among them.
    std::shared_ptr<const MinerScanRange> range;
    std::vector<InventorySighting> seen;
};

// One miner of the farm inventory.
struct InventoryEntry {
    QString identity;
    QString mac;
    QString address;
    QString hostName;
    QString model;
    QString platform;
    QString fwVersion;
    QDateTime firstSeen;
    QDateTime lastSeen;
    MinerLabels labels;
    // What the last scan of its address found, and for Moved the address before, for Changed the
    // version before.
    InventoryChange change = InventoryChange::None;
    QString changedFrom;
};

// A miner known by its address alone until a scan read its MAC: from then on it is known by the
// identity the scan gave it, and what was recorded under its address is its own.
struct InventoryRename {
    QString oldIdentity;
    QString newIdentity;
    QString mac;
};

// What a scan changed in the inventory.
struct InventoryChanges {
    // When the scan before this one ended; invalid when there was none.
    QDateTime since;
    QDateTime at;
    // The miners with a change, in the order of their addresses.
    std::vector<InventoryEntry> entries;
    // The miners the scan renamed, in the order it did: what other tables record under an old
    // identity is to be recorded under the new one.
    std::vector<InventoryRename> renames;

    int count(InventoryChange change) const;
};

Q_DECLARE_METATYPE(InventoryChanges)
