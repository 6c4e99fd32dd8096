/*
 * Keeps the known miners in the table miner and one row for each scan in the table scan, on a
 * connection the caller passes in. applyScan() reads the stored rows, has the reconciler compare
 * them with the sightings, writes the resulting plan and then completes the entries it reports.
 * Update attempts, labels and removals change single rows between scans. A method returns the SQL
 * error that stopped it, or nullopt on success. None of them begins or rolls back a transaction,
 * so undoing the statements before a failure is up to the caller.
 */
#include "core/inventory/farm_inventory_store.h"

#include "core/inventory/inventory_reconciler.h"
#include "core/miner/miner_identity.h"

#include <QHash>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>

namespace {

// entryOf() reads these columns by position, identity at 0 and changed_from at 14. A column added
// or moved here must be moved there too.
const QString Columns = QStringLiteral("identity, mac, address, host_name, model, platform, fw_version, first_seen, "
                                       "last_seen, site, rack, position, tags, change, changed_from");

// Qt binds a null QString as SQL NULL, which the NOT NULL columns refuse; their default of '' does
// not apply to a NULL that is bound explicitly.
QVariant text(const QString &value) {
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

// The sort key stored beside an address. The two are written together, since the listings order by
// the key first and would misplace a miner whose key belongs to its former address.
QVariant addressOrder(const QString &address) {
    return QVariant(InventoryReconciler::addressOrder(address));
}

// An empty result means success, so callers can write "if (auto error = run(query)) return error;"
// and go on otherwise.
std::optional<QSqlError> run(QSqlQuery &query) {
    if (query.exec())
        return std::nullopt;
    return query.lastError();
}

std::optional<QSqlError> prepare(QSqlQuery &query, const QString &statement) {
    if (query.prepare(statement))
        return std::nullopt;
    return query.lastError();
}

// The query must stand on a row and must have selected Columns, in that order. Times are stored as
// milliseconds since the epoch and come back in UTC.
InventoryEntry entryOf(const QSqlQuery &query) {
    InventoryEntry entry;
    entry.identity = query.value(0).toString();
    entry.mac = query.value(1).toString();
    entry.address = query.value(2).toString();
    entry.hostName = query.value(3).toString();
    entry.model = query.value(4).toString();
    entry.platform = query.value(5).toString();
    entry.fwVersion = query.value(6).toString();
    entry.firstSeen = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), QTimeZone::utc());
    entry.lastSeen = QDateTime::fromMSecsSinceEpoch(query.value(8).toLongLong(), QTimeZone::utc());
    entry.labels.site = query.value(9).toString();
    entry.labels.rack = query.value(10).toString();
    entry.labels.position = query.value(11).toString();
    // The tags share one text column; storeLabels() writes it with tagText(), and tagsOf() splits
    // it again.
    entry.labels.tags = MinerLabels::tagsOf(query.value(12).toString());
    // A name from a later build reads as no change, which claims nothing.
    entry.change = InventoryChangeNames::of(query.value(13).toString()).value_or(InventoryChange::None);
    entry.changedFrom = query.value(14).toString();
    return entry;
}

// A list of texts as a JSON array, for json_each: one bound value where binding each text through Qt
// would cost more than SQLite's own work on it. SQLite has its JSON functions built in since 3.38, and
// the copy Qt builds into its driver where the system has none enables them too.
QString jsonArrayOf(const QStringList &texts) {
    QString json;
    // An estimate to avoid repeated growth: 1000 texts reserve 24002 characters, the 2 being for
    // the brackets. Longer texts still fit, as the string grows when needed.
    json.reserve(texts.size() * 24 + 2);
    json += QLatin1Char('[');
    for (const QString &item : texts) {
        // A length above 1 means an item already follows the opening bracket. An empty list gives
        // "[]", which json_each turns into no rows.
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QLatin1Char('"');
        for (const QChar c : item) {
            // An unescaped quote would end the text early, and a lone backslash would change the
            // character after it. Either would make json_each fail or yield another identity.
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                json += QLatin1Char('\\');
                json += c;
            } else if (c.unicode() < 0x20) {
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                json += c;
            }
        }
        json += QLatin1Char('"');
    }
    json += QLatin1Char(']');
    return json;
}

// Reads what the scan does not change of the known miners among the changes (all but the new ones):
// when each was first seen, when last, and its labels.
std::optional<QSqlError> completeKnown(const QSqlDatabase &db, std::vector<InventoryEntry> &entries) {
    // The map points into the caller's vector, which must not grow or be reordered while the map
    // is in use.
    QHash<QString, InventoryEntry *> byIdentity;
    for (InventoryEntry &entry : entries) {
        // New miners are left out, so what the plan put into their entries stays as it is.
        if (entry.change != InventoryChange::New)
            byIdentity.insert(entry.identity, &entry);
    }
    if (byIdentity.isEmpty())
        return std::nullopt;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (auto error =
            prepare(query, QStringLiteral("SELECT identity, first_seen, last_seen, site, rack, position, "
                                          "tags FROM miner WHERE identity IN (SELECT value FROM json_each(?))")))
        return error;
    // The identities travel as one bound JSON text, so the statement stays the same however many
    // there are.
    query.addBindValue(jsonArrayOf(byIdentity.keys()));
    if (auto error = run(query))
        return error;
    while (query.next()) {
        // value() gives a null pointer for an identity that is not in the map.
        InventoryEntry *entry = byIdentity.value(query.value(0).toString());
        if (!entry)
            continue;
        entry->firstSeen = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), QTimeZone::utc());
        // applyScan() calls this after writing the plan. A miner updated by this scan therefore
        // shows the scan's own time, while a missing one still shows when it was last found.
        entry->lastSeen = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), QTimeZone::utc());
        entry->labels.site = query.value(3).toString();
        entry->labels.rack = query.value(4).toString();
        entry->labels.position = query.value(5).toString();
        entry->labels.tags = MinerLabels::tagsOf(query.value(6).toString());
    }
    // next() returns false both at the end of the rows and on an error, so only this check tells a
    // complete result from one cut short.
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}

} // namespace

// The order counts: the identity column must exist before the UPDATE fills it and the index uses
// it. Attempts recorded earlier take their address as identity and an empty mac.
QStringList FarmInventoryStore::migration() {
    return {
        // Attempts name the miner as the inventory knows it, so that one that moved keeps its history.
        QStringLiteral("ALTER TABLE attempt ADD COLUMN identity TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempt ADD COLUMN mac TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE attempt SET identity = address"),
        QStringLiteral("CREATE INDEX attempt_by_identity ON attempt (identity, ended_at)"),
        QStringLiteral("CREATE TABLE miner ("
                       " identity TEXT PRIMARY KEY,"
                       " mac TEXT NOT NULL DEFAULT '',"
                       " address TEXT NOT NULL,"
                       " address_order INTEGER NOT NULL,"
                       " host_name TEXT NOT NULL DEFAULT '',"
                       " model TEXT NOT NULL DEFAULT '',"
                       " platform TEXT NOT NULL DEFAULT '',"
                       " fw_version TEXT NOT NULL DEFAULT '',"
                       " first_seen INTEGER NOT NULL,"
                       " last_seen INTEGER NOT NULL,"
                       " site TEXT NOT NULL DEFAULT '',"
                       " rack TEXT NOT NULL DEFAULT '',"
                       " position TEXT NOT NULL DEFAULT '',"
                       " tags TEXT NOT NULL DEFAULT '',"
                       " change TEXT NOT NULL DEFAULT '',"
                       " changed_from TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE INDEX miner_by_address ON miner (address_order, address)"),
        QStringLiteral("CREATE TABLE scan (id INTEGER PRIMARY KEY, ended_at INTEGER NOT NULL, found INTEGER NOT NULL)"),
    };
}

QStringList FarmInventoryStore::tables() {
    return {QStringLiteral("miner"), QStringLiteral("scan")};
}

// Sets at to an invalid QDateTime when no scan has been recorded. On an error, at keeps the value
// it came with.
std::optional<QSqlError> FarmInventoryStore::lastScan(const QSqlDatabase &db, QDateTime &at) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT max(ended_at) FROM scan")))
        return query.lastError();
    // max() over an empty table still yields one row, holding NULL. Without the null check it
    // would read as 0, the first moment of 1970.
    at = query.next() && !query.value(0).isNull()
             ? QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), QTimeZone::utc())
             : QDateTime();
    return std::nullopt;
}

namespace {

// What the reconciler compares a sighting with: the whole inventory but its times and labels.
std::optional<QSqlError> readRows(const QSqlDatabase &db, std::vector<InventoryReconciler::Row> &rows) {
    // The columns are selected in the order of the fields of Row, which is filled by position
    // below.
    QSqlQuery all(db);
    all.setForwardOnly(true);
    if (!all.exec(QStringLiteral("SELECT identity, mac, address, address_order, host_name, model, platform, "
                                 "fw_version FROM miner")))
        return all.lastError();
    while (all.next()) {
        rows.push_back({all.value(0).toString(), all.value(1).toString(), all.value(2).toString(),
                        all.value(3).toLongLong(), all.value(4).toString(), all.value(5).toString(),
                        all.value(6).toString(), all.value(7).toString()});
    }
    if (all.lastError().isValid())
        return all.lastError();
    return std::nullopt;
}

// Writes a scan's plan: one statement per miner renamed, new or changed, one for all those found as
// they were, one per miner gone missing.
std::optional<QSqlError> writePlan(QSqlDatabase &db, const InventoryReconciler::Plan &plan, qint64 now) {
    // Renames come first: the later updates find their rows by identity and never set it, so a row
    // must already carry its new identity by then.
    if (!plan.renames.empty()) {
        QSqlQuery rename(db);
        if (auto error = prepare(rename, QStringLiteral("UPDATE miner SET identity = ? WHERE identity = ?")))
            return error;
        for (const InventoryRename &renamed : plan.renames) {
            rename.addBindValue(renamed.newIdentity);
            rename.addBindValue(renamed.oldIdentity);
            if (auto error = run(rename))
                return error;
        }
    }

    if (!plan.inserts.empty()) {
        QSqlQuery insert(db);
        // Named, as Qt binds a name without making a text of its position each time; what is the same
        // for every new miner is bound once and stays bound.
        if (auto error = prepare(insert, QStringLiteral("INSERT INTO miner (identity, mac, address, address_order, "
                                                        "host_name, model, platform, fw_version, first_seen, "
                                                        "last_seen, change, changed_from) VALUES (:identity, :mac, "
                                                        ":address, :order, :host, :model, :platform, :version, "
                                                        ":first, :last, :change, '')")))
            return error;
        // A miner found for the first time has the scan's end as both its first and its last time.
        insert.bindValue(QStringLiteral(":first"), now);
        insert.bindValue(QStringLiteral(":last"), now);
        insert.bindValue(QStringLiteral(":change"), InventoryChangeNames::name(InventoryChange::New));
        for (const InventoryReconciler::Row &row : plan.inserts) {
            insert.bindValue(QStringLiteral(":identity"), text(row.identity));
            insert.bindValue(QStringLiteral(":mac"), text(row.mac));
            insert.bindValue(QStringLiteral(":address"), text(row.address));
            insert.bindValue(QStringLiteral(":order"), row.addressOrder);
            insert.bindValue(QStringLiteral(":host"), text(row.hostName));
            insert.bindValue(QStringLiteral(":model"), text(row.model));
            insert.bindValue(QStringLiteral(":platform"), text(row.platform));
            insert.bindValue(QStringLiteral(":version"), text(row.fwVersion));
            if (auto error = run(insert))
                return error;
        }
    }

    // Neither first_seen nor the label columns are named here, so a changed miner keeps its
    // history and its labels.
    if (!plan.updates.empty()) {
        QSqlQuery update(db);
        if (auto error = prepare(update, QStringLiteral("UPDATE miner SET mac = ?, address = ?, address_order = ?, "
                                                        "host_name = ?, model = ?, platform = ?, fw_version = ?, "
                                                        "last_seen = ?, change = ?, changed_from = ? "
                                                        "WHERE identity = ?")))
            return error;
        for (const InventoryReconciler::Update &changed : plan.updates) {
            const InventoryReconciler::Row &row = changed.row;
            // The values follow the placeholders one by one: ten columns, then the identity for
            // the WHERE. After each run, binding starts again at the first placeholder.
            for (const QVariant &value :
                 {text(row.mac), text(row.address), QVariant(row.addressOrder), text(row.hostName), text(row.model),
                  text(row.platform), text(row.fwVersion), QVariant(now),
                  text(InventoryChangeNames::name(changed.change)), text(changed.changedFrom), text(row.identity)})
                update.addBindValue(value);
            if (auto error = run(update))
                return error;
        }
    }

    // Clearing change and changed_from drops what an earlier scan noted about these miners;
    // otherwise an old change would be listed again as if it were news.
    if (!plan.foundAsStored.isEmpty()) {
        QSqlQuery touch(db);
        if (auto error = prepare(touch, QStringLiteral("UPDATE miner SET last_seen = ?, change = '', changed_from = '' "
                                                       "WHERE identity IN (SELECT value FROM json_each(?))")))
            return error;
        touch.addBindValue(now);
        touch.addBindValue(jsonArrayOf(plan.foundAsStored));
        if (auto error = run(touch))
            return error;
    }

    // last_seen is left alone, so it still tells when the miner was last found. The row itself
    // stays until forget() removes it.
    if (!plan.missing.isEmpty()) {
        QSqlQuery missing(db);
        if (auto error =
                prepare(missing, QStringLiteral("UPDATE miner SET change = ?, changed_from = '' WHERE identity = ?")))
            return error;
        // Both values are bound again on each round, as positional binding starts over after a
        // run.
        for (const QString &identity : plan.missing) {
            missing.addBindValue(InventoryChangeNames::name(InventoryChange::Missing));
            missing.addBindValue(identity);
            if (auto error = run(missing))
                return error;
        }
    }
    return std::nullopt;
}

} // namespace

// The steps depend on their order: read the previous scan's time, plan against the stored rows,
// write, record this scan, then read back what the plan lacks. After an error, changes holds at
// most the times, no entries.
std::optional<QSqlError> FarmInventoryStore::applyScan(QSqlDatabase &db, const InventoryScan &scan,
                                                       InventoryChanges &changes) {
    changes = {};
    changes.at = scan.endedAt;
    // This must come before the new row goes into the table scan; afterwards the latest time would
    // be that of this scan.
    if (auto error = lastScan(db, changes.since))
        return error;

    // The whole inventory in memory, one pass over it; only the few miners that changed are read
    // whole again at the end. All of it in the caller's transaction.
    std::vector<InventoryReconciler::Row> rows;
    if (auto error = readRows(db, rows))
        return error;
    // The plan is worked out on the rows in memory and touches no table; writePlan() carries it
    // out.
    InventoryReconciler::Plan plan = InventoryReconciler::plan(rows, scan);
    const qint64 now = scan.endedAt.toMSecsSinceEpoch();
    if (auto error = writePlan(db, plan, now))
        return error;

    QSqlQuery record(db);
    if (auto error = prepare(record, QStringLiteral("INSERT INTO scan (ended_at, found) VALUES (?, ?)")))
        return error;
    record.addBindValue(now);
    // The number of sightings in this scan, not the number of miners in the inventory.
    record.addBindValue(qint64(scan.seen.size()));
    if (auto error = run(record))
        return error;

    // The rows are read back after the plan was written, so renamed miners are found under the
    // identity they now have.
    if (auto error = completeKnown(db, plan.entries))
        return error;
    // Moved only now, since completeKnown() fills the plan's entries in place.
    changes.entries = std::move(plan.entries);
    changes.renames = std::move(plan.renames);

    return std::nullopt;
}

// An attempt that brings a MAC needs no look-up. One without it is matched by address to a stored
// miner whose MAC is known, and takes over that miner's identity and MAC, even in place of an
// identity it already had.
std::optional<QSqlError> FarmInventoryStore::resolveIdentity(QSqlDatabase &db, UpdateAttempt &attempt) {
    if (attempt.identity.isEmpty())
        attempt.identity = MinerIdentity::of(attempt.mac, attempt.address);
    if (!attempt.mac.isEmpty())
        return std::nullopt;
    // Several miners may have had the same address in turn; the one seen last is taken. With
    // last_seen 1000 and 2000, the second wins. If none matches, the identity set above stays.
    QSqlQuery query(db);
    if (auto error = prepare(query, QStringLiteral("SELECT identity, mac FROM miner WHERE address = ? AND mac != '' "
                                                   "ORDER BY last_seen DESC LIMIT 1")))
        return error;
    query.addBindValue(text(attempt.address));
    if (auto error = run(query))
        return error;
    if (query.next()) {
        attempt.identity = query.value(0).toString();
        attempt.mac = query.value(1).toString();
    }
    return std::nullopt;
}

// Makes sure the miner has a row, then brings that row up to date. Both statements use the same
// identity, so the second finds either the row just added or the one that was there.
std::optional<QSqlError> FarmInventoryStore::noteAttempt(QSqlDatabase &db, const UpdateAttempt &attempt) {
    const QString identity =
        attempt.identity.isEmpty() ? MinerIdentity::of(attempt.mac, attempt.address) : attempt.identity;
    // An attempt without a valid end time counts as ending now.
    const qint64 now =
        (attempt.endedAt.isValid() ? attempt.endedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
    QSqlQuery query(db);
    if (auto error =
            prepare(query, QStringLiteral("INSERT OR IGNORE INTO miner (identity, mac, address, address_order, "
                                          "host_name, model, fw_version, first_seen, last_seen) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return error;
    // For a known identity the insert is ignored, which keeps its first_seen, model and labels. A
    // new row leaves platform and change at their default of ''.
    for (const QVariant &value :
         {text(identity), text(attempt.mac), text(attempt.address), addressOrder(attempt.address),
          text(attempt.hostName), text(attempt.model), text(attempt.fromVersion), QVariant(now), QVariant(now)})
        query.addBindValue(value);
    if (auto error = run(query))
        return error;
    // A version installed by Tavro is no change "outside Tavro" at the next scan.
    const bool installed = attempt.outcome.kind == MinerUpdateOutcome::Kind::Succeeded && !attempt.toVersion.isEmpty();
    // Preparing again replaces the insert along with its bound values, so binding starts at the
    // first placeholder of the new statement.
    if (auto error = prepare(query, installed ? QStringLiteral("UPDATE miner SET address = ?, address_order = ?, "
                                                               "last_seen = ?, fw_version = ? WHERE identity = ?")
                                              : QStringLiteral("UPDATE miner SET address = ?, address_order = ?, "
                                                               "last_seen = ? WHERE identity = ?")))
        return error;
    query.addBindValue(text(attempt.address));
    query.addBindValue(addressOrder(attempt.address));
    query.addBindValue(now);
    // The version's placeholder stands between last_seen and identity, and exists in the longer
    // statement only. Bound without it, or in another place, the values would shift.
    if (installed)
        query.addBindValue(text(attempt.toVersion));
    query.addBindValue(text(identity));
    return run(query);
}

// Deletes a miner only while it is marked missing; a name that fits no such row is passed over
// without an error. An address can match several rows, and those marked missing all go.
std::optional<QSqlError> FarmInventoryStore::forget(QSqlDatabase &db, const QStringList &identities, int &forgotten) {
    forgotten = 0;
    QSqlQuery query(db);
    // The brackets matter: AND binds tighter than OR, so without them a matching identity would be
    // deleted whether missing or not.
    if (auto error =
            prepare(query, QStringLiteral("DELETE FROM miner WHERE (identity = ? OR address = ?) AND change = ?")))
        return error;
    for (const QString &identity : identities) {
        query.addBindValue(identity);
        query.addBindValue(identity);
        query.addBindValue(InventoryChangeNames::name(InventoryChange::Missing));
        if (auto error = run(query))
            return error;
        // Counts deleted rows, not names. A miner listed by its identity and again by its address
        // adds 1 and then 0.
        forgotten += query.numRowsAffected();
    }
    return std::nullopt;
}

namespace {
// Writes the four label columns together, so the caller must pass the full set of labels, not just
// the changed ones.
std::optional<QSqlError> storeLabels(QSqlQuery &query, const QString &identity, const MinerLabels &labels) {
    for (const QVariant &value :
         {text(labels.site), text(labels.rack), text(labels.position), text(labels.tagText()), text(identity)})
        query.addBindValue(value);
    return run(query);
}

// The identity of the miner named by its identity or last address; empty when none is known.
std::optional<QSqlError> findMiner(QSqlQuery &find, const QString &name, InventoryEntry &entry, bool &found) {
    find.addBindValue(name);
    find.addBindValue(name);
    if (auto error = run(find))
        return error;
    found = find.next();
    if (found)
        entry = entryOf(find);
    // Closes the look-up after the entry has been copied out, so that it is no longer open for
    // reading when the labels are written or the next name is bound.
    find.finish();
    return std::nullopt;
}

// The look-up of a miner by name (findMiner) and the statement that stores its labels (storeLabels).
std::optional<QSqlError> prepareLabelQueries(QSqlQuery &find, QSqlQuery &store) {
    // The comparison gives 0 or 1, and 0 sorts first. If a name is the address of one miner known
    // by another identity and also the identity of a row known by address alone, the first of the
    // two is taken.
    if (auto error = prepare(find, QStringLiteral("SELECT ") + Columns +
                                       QStringLiteral(" FROM miner WHERE identity = ? OR address = ? "
                                                      "ORDER BY (identity = address) LIMIT 1")))
        return error;
    return prepare(store, QStringLiteral("UPDATE miner SET site = ?, rack = ?, position = ?, tags = ? "
                                         "WHERE identity = ?"));
}
} // namespace

// Names that match no miner are passed over, and miners whose labels would stay the same are not
// written. changed therefore counts the writes, not the names given.
std::optional<QSqlError> FarmInventoryStore::setLabels(QSqlDatabase &db, const QStringList &identities,
                                                       const LabelChange &change, int &changed) {
    changed = 0;
    QSqlQuery find(db);
    QSqlQuery store(db);
    if (auto error = prepareLabelQueries(find, store))
        return error;
    for (const QString &name : identities) {
        InventoryEntry entry;
        bool found = false;
        if (auto error = findMiner(find, name, entry, found))
            return error;
        if (!found)
            continue;
        // The change is applied to the stored labels, since storeLabels() overwrites the complete
        // set.
        const MinerLabels labels = change.appliedTo(entry.labels);
        if (labels == entry.labels)
            continue;
        if (auto error = storeLabels(store, entry.identity, labels))
            return error;
        ++changed;
    }
    return std::nullopt;
}

// Works in two passes: the first looks up each name, the second writes. A name that is not found
// is no SQL error, so nullopt alone does not mean the labels were stored; the caller must also
// look at unknown.
std::optional<QSqlError> FarmInventoryStore::replaceLabels(QSqlDatabase &db,
                                                           const std::vector<std::pair<QString, MinerLabels>> &labels,
                                                           QStringList &unknown) {
    unknown.clear();
    QSqlQuery find(db);
    QSqlQuery store(db);
    if (auto error = prepareLabelQueries(find, store))
        return error;
    // Holds the stored identity in place of the name given, because the name may be an address and
    // the update matches by identity only.
    std::vector<std::pair<QString, MinerLabels>> found;
    for (const auto &[name, wanted] : labels) {
        InventoryEntry entry;
        bool known = false;
        if (auto error = findMiner(find, name, entry, known))
            return error;
        if (!known)
            unknown << name;
        else
            found.emplace_back(entry.identity, wanted);
    }
    // Nothing is half done: one unknown miner and no label changes.
    if (!unknown.isEmpty())
        return std::nullopt;
    // Written in the order given, so for a miner listed twice the later labels remain.
    for (const auto &[identity, wanted] : found) {
        if (auto error = storeLabels(store, identity, wanted))
            return error;
    }
    return std::nullopt;
}

// Hands over one entry at a time instead of collecting them, so a large inventory need not be held
// in memory. When take returns false the reading ends early, which counts as success.
std::optional<QSqlError> FarmInventoryStore::read(const QSqlDatabase &db, const Filter &filter,
                                                  const std::function<bool(const InventoryEntry &)> &take) {
    QString statement = QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM miner");
    // Conditions and values grow side by side: the values are bound in the order in which their
    // placeholders appear in the statement.
    QStringList conditions;
    QVariantList values;
    if (filter.missingOnly) {
        conditions << QStringLiteral("change = ?");
        values << InventoryChangeNames::name(InventoryChange::Missing);
    }
    if (!filter.identityOrAddress.isEmpty()) {
        // Joined with AND to the condition above, this needs its brackets; without them a matching
        // address would be listed even when the miner is not missing.
        conditions << QStringLiteral("(identity = ? OR address = ?)");
        values << filter.identityOrAddress << filter.identityOrAddress;
    }
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // The identity comes last to give a fixed order to miners stored with the same address.
    statement += QStringLiteral(" ORDER BY address_order, address, identity");
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (auto error = prepare(query, statement))
        return error;
    for (const QVariant &value : std::as_const(values))
        query.addBindValue(value);
    if (auto error = run(query))
        return error;
    while (query.next()) {
        if (!take(entryOf(query)))
            return std::nullopt;
    }
    // Without this check an error halfway through would look like a shorter inventory.
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}

// Hands over the miners that have at least one label, in the same order as read(). take returns
// nothing here, so the reading goes on to the last row.
std::optional<QSqlError> FarmInventoryStore::readLabels(
    const QSqlDatabase &db,
    const std::function<void(const QString &identity, const QString &address, const MinerLabels &labels)> &take) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Comparing with '' is enough to find unlabelled miners, since the label columns cannot hold
    // NULL.
    if (!query.exec(QStringLiteral("SELECT identity, address, site, rack, position, tags FROM miner "
                                   "WHERE site != '' OR rack != '' OR position != '' OR tags != '' "
                                   "ORDER BY address_order, address, identity")))
        return query.lastError();
    while (query.next()) {
        MinerLabels labels;
        labels.site = query.value(2).toString();
        labels.rack = query.value(3).toString();
        labels.position = query.value(4).toString();
        labels.tags = MinerLabels::tagsOf(query.value(5).toString());
        take(query.value(0).toString(), query.value(1).toString(), labels);
    }
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}
