#pragma once

#include "core/history/update_attempt.h"
#include "core/inventory/inventory_changes.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <functional>
#include <optional>

// The farm inventory's tables in the update history's file, and what is done to them. Every change
// runs inside a transaction its caller opened, on the connection of the thread that writes; reads
// run on any connection of the file. A failure is returned as the driver's error, for the caller to
// tell a busy file from a broken one.
namespace FarmInventoryStore {

// The schema step that adds the inventory: appended to the history's migrations.
QStringList migration();
// The tables it makes.
QStringList tables();

// Records what a scan saw as InventoryReconciler plans it over what was known, and tells what changed
// and which miners it renamed.
std::optional<QSqlError> applyScan(QSqlDatabase &db, const InventoryScan &scan, InventoryChanges &changes);
// The attempt named as the inventory knows its miner: one without a MAC made at the address of a miner
// known by its MAC is that miner's (the neighbour table had aged its entry out).
std::optional<QSqlError> resolveIdentity(QSqlDatabase &db, UpdateAttempt &attempt);
// After an update: the miner is known, at its address, with the version it now runs when it succeeded.
std::optional<QSqlError> noteAttempt(QSqlDatabase &db, const UpdateAttempt &attempt);
// Removes the miners that are missing among these identities; the others stay. How many went.
std::optional<QSqlError> forget(QSqlDatabase &db, const QStringList &identities, int &forgotten);
// Sets labels on the known miners among these identities (or addresses). How many were changed.
std::optional<QSqlError> setLabels(QSqlDatabase &db, const QStringList &identities, const LabelChange &change,
                                   int &changed);
// Replaces the labels of each miner named by an identity (or address); every one must be known.
std::optional<QSqlError> replaceLabels(QSqlDatabase &db, const std::vector<std::pair<QString, MinerLabels>> &labels,
                                       QStringList &unknown);

struct Filter {
    bool missingOnly = false;
    // Only the miner known by this identity, or last seen at this address.
    QString identityOrAddress;
};
// Calls take with each miner in the order of their addresses until it returns false.
std::optional<QSqlError> read(const QSqlDatabase &db, const Filter &filter,
                              const std::function<bool(const InventoryEntry &)> &take);
// Calls take with the identity, last address and labels of each labelled miner, in the order of their addresses.
std::optional<QSqlError>
readLabels(const QSqlDatabase &db,
           const std::function<void(const QString &identity, const QString &address, const MinerLabels &labels)> &take);
// When the last scan recorded ended; invalid when none was.
std::optional<QSqlError> lastScan(const QSqlDatabase &db, QDateTime &at);

} // namespace FarmInventoryStore
