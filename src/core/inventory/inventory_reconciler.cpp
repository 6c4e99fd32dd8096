#include "core/inventory/inventory_reconciler.h"

#include "core/miner/miner_identity.h"

#include <QHash>
#include <QHostAddress>

#include <algorithm>

namespace {

// A miner of the inventory while the scan is compared with it.
struct Known {
    InventoryEntry entry;
    // Where its last address sorts, as stored: whether it is missing when the scan did not see it.
    qint64 order = InventoryReconciler::NotIPv4;
    bool seen = false;
    // Known by its address until this scan gave its MAC: the stored row has the MAC still to take.
    bool renamed = false;
    // The row an earlier sighting in this scan planned for it (its index among the plan's inserts or
    // updates), if any: a rename that follows names that row too, as the renames are written first.
    qsizetype insertAt = -1;
    qsizetype updateAt = -1;
};

// A change found by the scan, with where it sorts.
struct Found {
    qint64 order = InventoryReconciler::NotIPv4;
    InventoryEntry entry;
};

} // namespace

qint64 InventoryReconciler::addressOrder(const QString &address) {
    bool ok = false;
    const quint32 number = QHostAddress(address).toIPv4Address(&ok);
    return ok ? qint64(number) : NotIPv4;
}

InventoryReconciler::Plan InventoryReconciler::plan(const std::vector<Row> &stored, const InventoryScan &scan) {
    Plan plan;
    std::vector<Known> known;
    known.reserve(stored.size() + scan.seen.size());
    QHash<QString, qsizetype> byIdentity;
    byIdentity.reserve(qsizetype(stored.size() + scan.seen.size()));
    // Miners known by their hardware address, by their last IP address.
    QHash<QString, QString> byAddress;
    for (const Row &row : stored) {
        Known miner;
        miner.entry.identity = row.identity;
        miner.entry.mac = row.mac;
        miner.entry.address = row.address;
        miner.entry.hostName = row.hostName;
        miner.entry.model = row.model;
        miner.entry.platform = row.platform;
        miner.entry.fwVersion = row.fwVersion;
        miner.order = row.addressOrder;
        if (!row.mac.isEmpty())
            byAddress.insert(row.address, row.identity);
        byIdentity.insert(row.identity, qsizetype(known.size()));
        known.push_back(std::move(miner));
    }

    std::vector<Found> found;
    for (const InventorySighting &sighting : scan.seen) {
        QString identity =
            sighting.identity.isEmpty() ? MinerIdentity::of(sighting.mac, sighting.address) : sighting.identity;
        QString mac = sighting.mac;
        if (mac.isEmpty() && !byIdentity.contains(identity)) {
            // The table forgot the entry for a moment: the miner known by its MAC at this address is this one.
            if (const auto it = byAddress.constFind(sighting.address);
                it != byAddress.cend() && byIdentity.contains(*it)) {
                identity = *it;
                mac = known[byIdentity.value(identity)].entry.mac;
            }
        }
        if (!mac.isEmpty() && !byIdentity.contains(identity)) {
            // First seen by its MAC where it was known by its address alone: the same miner, history and all.
            if (const auto it = byIdentity.constFind(sighting.address);
                it != byIdentity.cend() && known[*it].entry.mac.isEmpty()) {
                const qsizetype index = *it;
                plan.renames.push_back({sighting.address, identity, mac});
                byIdentity.erase(it);
                byIdentity.insert(identity, index);
                Known &renamed = known[index];
                renamed.entry.identity = identity;
                renamed.entry.mac = mac;
                renamed.renamed = true;
                if (renamed.insertAt >= 0)
                    plan.inserts[size_t(renamed.insertAt)].identity = identity;
                if (renamed.updateAt >= 0)
                    plan.updates[size_t(renamed.updateAt)].row.identity = identity;
            }
        }

        const qint64 order = addressOrder(sighting.address);
        const auto it = byIdentity.constFind(identity);
        if (it == byIdentity.cend()) {
            InventoryEntry entry;
            entry.identity = identity;
            entry.mac = mac;
            entry.address = sighting.address;
            entry.hostName = sighting.hostName;
            entry.model = sighting.model;
            entry.platform = sighting.platform;
            entry.fwVersion = sighting.fwVersion;
            entry.firstSeen = scan.endedAt;
            entry.lastSeen = scan.endedAt;
            entry.change = InventoryChange::New;
            plan.inserts.push_back({identity, mac, sighting.address, order, sighting.hostName, sighting.model,
                                    sighting.platform, sighting.fwVersion});
            found.push_back({order, entry});
            Known miner;
            miner.entry = std::move(entry);
            miner.order = order;
            miner.seen = true;
            miner.insertAt = qsizetype(plan.inserts.size()) - 1;
            byIdentity.insert(identity, qsizetype(known.size()));
            known.push_back(std::move(miner));
            continue;
        }
        Known &miner = known[*it];
        if (miner.seen)
            continue;
        miner.seen = true;
        InventoryEntry &entry = miner.entry;
        InventoryChange change = InventoryChange::None;
        QString from;
        if (!mac.isEmpty() && entry.address != sighting.address) {
            change = InventoryChange::Moved;
            from = entry.address;
        } else if (!sighting.fwVersion.isEmpty() && !entry.fwVersion.isEmpty() &&
                   sighting.fwVersion != entry.fwVersion) {
            change = InventoryChange::Changed;
            from = entry.fwVersion;
        }
        // Whether the stored row already holds what the scan saw, its times and change aside.
        bool asStored = !miner.renamed && entry.address == sighting.address;
        entry.address = sighting.address;
        // What the miner did not report stays as it was known.
        const auto keep = [&asStored](QString &stored, const QString &reported) {
            if (!reported.isEmpty() && stored != reported) {
                stored = reported;
                asStored = false;
            }
        };
        keep(entry.hostName, sighting.hostName);
        keep(entry.model, sighting.model);
        keep(entry.platform, sighting.platform);
        keep(entry.fwVersion, sighting.fwVersion);
        entry.lastSeen = scan.endedAt;
        entry.change = change;
        entry.changedFrom = from;
        if (change != InventoryChange::None)
            found.push_back({order, entry});
        if (asStored && change == InventoryChange::None) {
            // Most of a farm is found as it was: those rows are touched at once.
            plan.foundAsStored.append(identity);
            continue;
        }
        plan.updates.push_back({{entry.identity, entry.mac, entry.address, order, entry.hostName, entry.model,
                                 entry.platform, entry.fwVersion},
                                change,
                                from});
        miner.updateAt = qsizetype(plan.updates.size()) - 1;
    }

    for (Known &miner : known) {
        if (miner.seen || miner.order >= NotIPv4 || !scan.range || !scan.range->containsIPv4(quint32(miner.order)))
            continue;
        miner.entry.change = InventoryChange::Missing;
        miner.entry.changedFrom.clear();
        plan.missing.append(miner.entry.identity);
        found.push_back({miner.order, miner.entry});
    }

    // Stable, so that two changes at one address keep the order they were found in.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.order != b.order ? a.order < b.order : a.entry.address < b.entry.address;
    });
    plan.entries.reserve(found.size());
    for (Found &change : found)
        plan.entries.push_back(std::move(change.entry));
    return plan;
}
