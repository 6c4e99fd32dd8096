#include "core/inventory/farm_inventory_store.h"

#include "core/miner/miner_identity.h"

#include <QHash>
#include <QHostAddress>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>

namespace {

const QString Columns = QStringLiteral("identity, mac, address, host_name, model, platform, fw_version, first_seen, "
                                       "last_seen, site, rack, position, tags, change, changed_from");

QVariant text(const QString &value) {
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

// After every IPv4 address.
constexpr qint64 NotIPv4 = qint64(1) << 32;

// IPv4 addresses sort as numbers; anything else after them, by its text.
qint64 addressNumber(const QString &address) {
    bool ok = false;
    const quint32 number = QHostAddress(address).toIPv4Address(&ok);
    return ok ? qint64(number) : NotIPv4;
}

QVariant addressOrder(const QString &address) {
    return QVariant(addressNumber(address));
}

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
    entry.labels.tags = MinerLabels::tagsOf(query.value(12).toString());
    // A name from a later build reads as no change, which claims nothing.
    entry.change = InventoryChangeNames::of(query.value(13).toString()).value_or(InventoryChange::None);
    entry.changedFrom = query.value(14).toString();
    return entry;
}

// What applyScan needs of a known miner.
struct Known {
    InventoryEntry entry;
    qint64 order = NotIPv4;
    bool seen = false;
    // Known by its address until this scan gave its MAC: the stored row has the MAC still to take.
    bool renamed = false;
};

// A change found by a scan, with where it sorts.
struct Found {
    qint64 order = NotIPv4;
    InventoryEntry entry;
    // Known before: its first sighting and labels are still to be read.
    bool known = false;
};

// A list of texts as a JSON array, for json_each: one bound value where binding each text through Qt
// would cost more than SQLite's own work on it. SQLite has its JSON functions built in since 3.38, and
// the copy Qt builds into its driver where the system has none enables them too.
QString jsonArrayOf(const QStringList &texts) {
    QString json;
    json.reserve(texts.size() * 24 + 2);
    json += QLatin1Char('[');
    for (const QString &item : texts) {
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QLatin1Char('"');
        for (const QChar c : item) {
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

// Reads what the scan does not change of the known miners among the changes: when each was first
// seen, when last, and its labels.
std::optional<QSqlError> completeKnown(const QSqlDatabase &db, std::vector<Found> &found) {
    QHash<QString, InventoryEntry *> byIdentity;
    for (Found &change : found) {
        if (change.known)
            byIdentity.insert(change.entry.identity, &change.entry);
    }
    if (byIdentity.isEmpty())
        return std::nullopt;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (auto error =
            prepare(query, QStringLiteral("SELECT identity, first_seen, last_seen, site, rack, position, "
                                          "tags FROM miner WHERE identity IN (SELECT value FROM json_each(?))")))
        return error;
    query.addBindValue(jsonArrayOf(byIdentity.keys()));
    if (auto error = run(query))
        return error;
    while (query.next()) {
        InventoryEntry *entry = byIdentity.value(query.value(0).toString());
        if (!entry)
            continue;
        entry->firstSeen = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), QTimeZone::utc());
        entry->lastSeen = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), QTimeZone::utc());
        entry->labels.site = query.value(3).toString();
        entry->labels.rack = query.value(4).toString();
        entry->labels.position = query.value(5).toString();
        entry->labels.tags = MinerLabels::tagsOf(query.value(6).toString());
    }
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}

} // namespace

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

std::optional<QSqlError> FarmInventoryStore::lastScan(const QSqlDatabase &db, QDateTime &at) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT max(ended_at) FROM scan")))
        return query.lastError();
    at = query.next() && !query.value(0).isNull()
             ? QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), QTimeZone::utc())
             : QDateTime();
    return std::nullopt;
}

std::optional<QSqlError> FarmInventoryStore::applyScan(QSqlDatabase &db, const InventoryScan &scan,
                                                       InventoryChanges &changes) {
    changes = {};
    changes.at = scan.endedAt;
    if (auto error = lastScan(db, changes.since))
        return error;

    // The whole inventory in memory: one pass over it, then one statement per miner that the scan
    // found changed or new and one for all those found as they were, all in the caller's transaction.
    QHash<QString, Known> known;
    // Miners known by their hardware address, by their last IP address.
    QHash<QString, QString> byAddress;
    {
        QSqlQuery all(db);
        all.setForwardOnly(true);
        // Only what a sighting is compared with: the few miners that changed are read whole at the end.
        if (!all.exec(QStringLiteral("SELECT identity, mac, address, host_name, model, platform, fw_version, "
                                     "address_order FROM miner")))
            return all.lastError();
        while (all.next()) {
            InventoryEntry entry;
            entry.identity = all.value(0).toString();
            entry.mac = all.value(1).toString();
            entry.address = all.value(2).toString();
            entry.hostName = all.value(3).toString();
            entry.model = all.value(4).toString();
            entry.platform = all.value(5).toString();
            entry.fwVersion = all.value(6).toString();
            const qint64 order = all.value(7).toLongLong();
            const QString identity = entry.identity;
            if (!entry.mac.isEmpty())
                byAddress.insert(entry.address, identity);
            known.insert(identity, Known{std::move(entry), order, false, false});
        }
        if (all.lastError().isValid())
            return all.lastError();
    }

    QSqlQuery insert(db);
    QSqlQuery update(db);
    QSqlQuery rename(db);
    QSqlQuery renameAttempts(db);
    // Named, as Qt binds a name without making a text of its position each time; what is the same for
    // every new miner is bound once and stays bound.
    if (auto error = prepare(insert, QStringLiteral("INSERT INTO miner (identity, mac, address, address_order, "
                                                    "host_name, model, platform, fw_version, first_seen, last_seen, "
                                                    "change, changed_from) VALUES (:identity, :mac, :address, :order, "
                                                    ":host, :model, :platform, :version, :first, :last, :change, '')")))
        return error;
    const qint64 now = scan.endedAt.toMSecsSinceEpoch();
    insert.bindValue(QStringLiteral(":first"), now);
    insert.bindValue(QStringLiteral(":last"), now);
    insert.bindValue(QStringLiteral(":change"), InventoryChangeNames::name(InventoryChange::New));
    if (auto error = prepare(update, QStringLiteral("UPDATE miner SET mac = ?, address = ?, address_order = ?, "
                                                    "host_name = ?, model = ?, platform = ?, fw_version = ?, "
                                                    "last_seen = ?, change = ?, changed_from = ? WHERE identity = ?")))
        return error;
    if (auto error = prepare(rename, QStringLiteral("UPDATE miner SET identity = ? WHERE identity = ?")))
        return error;
    if (auto error =
            prepare(renameAttempts, QStringLiteral("UPDATE attempt SET identity = ?, mac = ? WHERE identity = ?")))
        return error;

    std::vector<Found> found;
    QStringList asFound;
    for (const InventorySighting &sighting : scan.seen) {
        QString identity =
            sighting.identity.isEmpty() ? MinerIdentity::of(sighting.mac, sighting.address) : sighting.identity;
        QString mac = sighting.mac;
        if (mac.isEmpty() && !known.contains(identity)) {
            // The table forgot the entry for a moment: the miner known by its MAC at this address is this one.
            if (const auto it = byAddress.constFind(sighting.address); it != byAddress.cend() && known.contains(*it)) {
                identity = *it;
                mac = known[identity].entry.mac;
            }
        }
        if (!mac.isEmpty() && !known.contains(identity)) {
            // First seen by its MAC where it was known by its address alone: the same miner, history and all.
            if (const auto it = known.find(sighting.address); it != known.end() && it->entry.mac.isEmpty()) {
                rename.addBindValue(identity);
                rename.addBindValue(sighting.address);
                if (auto error = run(rename))
                    return error;
                renameAttempts.addBindValue(identity);
                renameAttempts.addBindValue(mac);
                renameAttempts.addBindValue(sighting.address);
                if (auto error = run(renameAttempts))
                    return error;
                Known moved = std::move(*it);
                known.erase(it);
                moved.entry.identity = identity;
                moved.entry.mac = mac;
                moved.renamed = true;
                known.emplace(identity, std::move(moved));
            }
        }

        const qint64 order = addressNumber(sighting.address);
        const auto it = known.find(identity);
        if (it == known.end()) {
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
            insert.bindValue(QStringLiteral(":identity"), text(identity));
            insert.bindValue(QStringLiteral(":mac"), text(mac));
            insert.bindValue(QStringLiteral(":address"), text(sighting.address));
            insert.bindValue(QStringLiteral(":order"), order);
            insert.bindValue(QStringLiteral(":host"), text(sighting.hostName));
            insert.bindValue(QStringLiteral(":model"), text(sighting.model));
            insert.bindValue(QStringLiteral(":platform"), text(sighting.platform));
            insert.bindValue(QStringLiteral(":version"), text(sighting.fwVersion));
            if (auto error = run(insert))
                return error;
            found.push_back({order, entry});
            known.insert(identity, Known{std::move(entry), order, true, false});
            continue;
        }
        if (it->seen)
            continue;
        it->seen = true;
        InventoryEntry &entry = it->entry;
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
        bool asStored = !it->renamed && entry.address == sighting.address;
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
        it->order = order;
        if (change != InventoryChange::None)
            found.push_back({order, entry, true});
        if (asStored && change == InventoryChange::None) {
            // Most of a farm is found as it was: those rows are touched at once at the end.
            asFound.append(identity);
            continue;
        }
        for (const QVariant &value : {text(entry.mac), text(entry.address), QVariant(order), text(entry.hostName),
                                      text(entry.model), text(entry.platform), text(entry.fwVersion), QVariant(now),
                                      text(InventoryChangeNames::name(change)), text(from), text(identity)})
            update.addBindValue(value);
        if (auto error = run(update))
            return error;
    }

    if (!asFound.isEmpty()) {
        QSqlQuery touch(db);
        if (auto error = prepare(touch, QStringLiteral("UPDATE miner SET last_seen = ?, change = '', changed_from = '' "
                                                       "WHERE identity IN (SELECT value FROM json_each(?))")))
            return error;
        touch.addBindValue(now);
        touch.addBindValue(jsonArrayOf(asFound));
        if (auto error = run(touch))
            return error;
    }

    QSqlQuery missing(db);
    if (auto error =
            prepare(missing, QStringLiteral("UPDATE miner SET change = ?, changed_from = '' WHERE identity = ?")))
        return error;
    for (auto it = known.begin(); it != known.end(); ++it) {
        if (it->seen || it->order >= NotIPv4 || !scan.range || !scan.range->containsIPv4(quint32(it->order)))
            continue;
        it->entry.change = InventoryChange::Missing;
        it->entry.changedFrom.clear();
        missing.addBindValue(InventoryChangeNames::name(InventoryChange::Missing));
        missing.addBindValue(it->entry.identity);
        if (auto error = run(missing))
            return error;
        found.push_back({it->order, it->entry, true});
    }

    QSqlQuery record(db);
    if (auto error = prepare(record, QStringLiteral("INSERT INTO scan (ended_at, found) VALUES (?, ?)")))
        return error;
    record.addBindValue(now);
    record.addBindValue(qint64(scan.seen.size()));
    if (auto error = run(record))
        return error;

    if (auto error = completeKnown(db, found))
        return error;
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.order != b.order ? a.order < b.order : a.entry.address < b.entry.address;
    });
    changes.entries.reserve(found.size());
    for (Found &change : found)
        changes.entries.push_back(std::move(change.entry));
    return std::nullopt;
}

std::optional<QSqlError> FarmInventoryStore::resolveIdentity(QSqlDatabase &db, UpdateAttempt &attempt) {
    if (attempt.identity.isEmpty())
        attempt.identity = MinerIdentity::of(attempt.mac, attempt.address);
    if (!attempt.mac.isEmpty())
        return std::nullopt;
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

std::optional<QSqlError> FarmInventoryStore::noteAttempt(QSqlDatabase &db, const UpdateAttempt &attempt) {
    const QString identity =
        attempt.identity.isEmpty() ? MinerIdentity::of(attempt.mac, attempt.address) : attempt.identity;
    const qint64 now =
        (attempt.endedAt.isValid() ? attempt.endedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
    QSqlQuery query(db);
    if (auto error =
            prepare(query, QStringLiteral("INSERT OR IGNORE INTO miner (identity, mac, address, address_order, "
                                          "host_name, model, fw_version, first_seen, last_seen) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return error;
    for (const QVariant &value :
         {text(identity), text(attempt.mac), text(attempt.address), addressOrder(attempt.address),
          text(attempt.hostName), text(attempt.model), text(attempt.fromVersion), QVariant(now), QVariant(now)})
        query.addBindValue(value);
    if (auto error = run(query))
        return error;
    // A version installed by Tavro is no change "outside Tavro" at the next scan.
    const bool installed = attempt.outcome.kind == MinerUpdateOutcome::Kind::Succeeded && !attempt.toVersion.isEmpty();
    if (auto error = prepare(query, installed ? QStringLiteral("UPDATE miner SET address = ?, address_order = ?, "
                                                               "last_seen = ?, fw_version = ? WHERE identity = ?")
                                              : QStringLiteral("UPDATE miner SET address = ?, address_order = ?, "
                                                               "last_seen = ? WHERE identity = ?")))
        return error;
    query.addBindValue(text(attempt.address));
    query.addBindValue(addressOrder(attempt.address));
    query.addBindValue(now);
    if (installed)
        query.addBindValue(text(attempt.toVersion));
    query.addBindValue(text(identity));
    return run(query);
}

std::optional<QSqlError> FarmInventoryStore::forget(QSqlDatabase &db, const QStringList &identities, int &forgotten) {
    forgotten = 0;
    QSqlQuery query(db);
    if (auto error =
            prepare(query, QStringLiteral("DELETE FROM miner WHERE (identity = ? OR address = ?) AND change = ?")))
        return error;
    for (const QString &identity : identities) {
        query.addBindValue(identity);
        query.addBindValue(identity);
        query.addBindValue(InventoryChangeNames::name(InventoryChange::Missing));
        if (auto error = run(query))
            return error;
        forgotten += query.numRowsAffected();
    }
    return std::nullopt;
}

namespace {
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
    find.finish();
    return std::nullopt;
}

// The look-up of a miner by name (findMiner) and the statement that stores its labels (storeLabels).
std::optional<QSqlError> prepareLabelQueries(QSqlQuery &find, QSqlQuery &store) {
    if (auto error = prepare(find, QStringLiteral("SELECT ") + Columns +
                                       QStringLiteral(" FROM miner WHERE identity = ? OR address = ? "
                                                      "ORDER BY (identity = address) LIMIT 1")))
        return error;
    return prepare(store, QStringLiteral("UPDATE miner SET site = ?, rack = ?, position = ?, tags = ? "
                                         "WHERE identity = ?"));
}
} // namespace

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
        const MinerLabels labels = change.appliedTo(entry.labels);
        if (labels == entry.labels)
            continue;
        if (auto error = storeLabels(store, entry.identity, labels))
            return error;
        ++changed;
    }
    return std::nullopt;
}

std::optional<QSqlError> FarmInventoryStore::replaceLabels(QSqlDatabase &db,
                                                           const std::vector<std::pair<QString, MinerLabels>> &labels,
                                                           QStringList &unknown) {
    unknown.clear();
    QSqlQuery find(db);
    QSqlQuery store(db);
    if (auto error = prepareLabelQueries(find, store))
        return error;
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
    for (const auto &[identity, wanted] : found) {
        if (auto error = storeLabels(store, identity, wanted))
            return error;
    }
    return std::nullopt;
}

std::optional<QSqlError> FarmInventoryStore::read(const QSqlDatabase &db, const Filter &filter,
                                                  const std::function<bool(const InventoryEntry &)> &take) {
    QString statement = QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM miner");
    QStringList conditions;
    QVariantList values;
    if (filter.missingOnly) {
        conditions << QStringLiteral("change = ?");
        values << InventoryChangeNames::name(InventoryChange::Missing);
    }
    if (!filter.identityOrAddress.isEmpty()) {
        conditions << QStringLiteral("(identity = ? OR address = ?)");
        values << filter.identityOrAddress << filter.identityOrAddress;
    }
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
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
    if (query.lastError().isValid())
        return query.lastError();
    return std::nullopt;
}

std::optional<QSqlError> FarmInventoryStore::readLabels(
    const QSqlDatabase &db,
    const std::function<void(const QString &identity, const QString &address, const MinerLabels &labels)> &take) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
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
