// The farm inventory: what a scan changes (new, missing, moved, changed outside Tavro, forgotten), how
// an update and a scan meet in it, the history of a miner that moved, labels on many miners at once,
// the writing thread, and the neighbour table's text and hardware addresses.

#include "core/eventlog/event_log.h"
#include "core/history/update_history.h"
#include "core/inventory/label_csv.h"
#include "core/miner/miner_scan_range_by_intervals.h"
#include "core/nettools/linux_neighbour_table.h"
#include "test_support.h"

#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

namespace {

// The time of each test's first scan. Later times are given as distances from it, and UTC keeps
// them free of daylight saving steps.
const QDateTime Start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());

// The address as a number in host byte order, the form in which the scan range and the neighbour
// table are used here.
quint32 ipv4(const QString &text) {
    return QHostAddress(text).toIPv4Address();
}

std::shared_ptr<const MinerScanRange> rangeOf(const QString &first, const QString &last) {
    return std::make_shared<MinerScanRangeByIntervals>(
        std::vector<MinerScanRangeByIntervals::Interval>{{ipv4(first), ipv4(last)}});
}

// "mac@address:version", mac and version optional: "@10.0.0.2", "02:00:00:00:00:01@10.0.0.2:2.0".
InventorySighting sightingOf(const QString &text) {
    InventorySighting sighting;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    sighting.mac = text.left(at);
    const QString rest = text.mid(at + 1);
    sighting.address = rest.section(QLatin1Char(':'), 0, 0);
    // Empty when no colon follows the address, which stands for a miner that did not report its
    // version.
    sighting.fwVersion = rest.section(QLatin1Char(':'), 1);
    // The MAC names the miner when it is known, otherwise its address does. The expected changes
    // below are written with these names.
    sighting.identity = sighting.mac.isEmpty() ? sighting.address : sighting.mac;
    sighting.model = QStringLiteral("S19");
    return sighting;
}

InventoryScan scanOf(const QStringList &sightings, int minute, std::shared_ptr<const MinerScanRange> range = {}) {
    InventoryScan scan;
    scan.endedAt = Start.addSecs(qint64(60) * minute);
    scan.range = range ? std::move(range) : rangeOf(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.254"));
    for (const QString &text : sightings)
        scan.seen.push_back(sightingOf(text));
    return scan;
}

// "kind identity from", one a change, in the order reported.
QStringList describe(const InventoryChanges &changes) {
    QStringList lines;
    for (const InventoryEntry &entry : changes.entries) {
        // The three values go into one arg() call, so a percent sign in one of them is not taken
        // for a placeholder. trimmed() removes the blank left at the end when there is no earlier
        // value, as in "new" and "missing" lines.
        lines << QStringLiteral("%1 %2 %3")
                     .arg(InventoryChangeNames::name(entry.change), entry.identity, entry.changedFrom)
                     .trimmed();
    }
    return lines;
}

using LabelsByName = QHash<QString, MinerLabels>;

// Both are already in the normalised spelling, lower case with colons, in which the history and
// the label file give them back.
const QString Mac1 = QStringLiteral("02:00:5e:00:00:01");
const QString Mac2 = QStringLiteral("02:00:5e:00:00:02");

} // namespace

// Each test works on a database file of its own and mostly through UpdateHistory's public calls.
// record..., setLabels and replaceLabels return their result at once, while the submit... calls
// are carried out on the history's thread and answer by signals. Tests of the latter kind wait
// with flush() or the QTRY macros before they look. Where another process or an older file is
// needed, the test opens the same file through a second SQLite connection.
class TestFarmInventory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Handed to each history by pointer. As a member it outlives the histories, which are local to
    // the test functions.
    EventLog m_log;

    // The same file for the whole of one test, so a history can be closed and opened again, or the
    // file reached by a second connection.
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }

private slots:
    // Qt Test calls this before each test function and before each of its data rows. Replacing the
    // directory removes the old one with its database, so no row sees the miners of another.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_log.clear();
    }

    void aScanIsComparedWithWhatWasKnown_data() {
        // "before" is found by a first scan of the full range, "now" by a second one that ends at
        // "scannedLast". "changes" lists what the second scan must report, in the form describe()
        // gives.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("now");
        QTest::addColumn<QString>("scannedLast");
        QTest::addColumn<QStringList>("changes");

        const QString m1 = Mac1 + QStringLiteral("@");
        QTest::newRow("first sighting") << QStringList{} << QStringList{m1 + "10.0.0.2:1.0"} << "10.0.0.254"
                                        << QStringList{"new " + Mac1};
        QTest::newRow("found as it was") << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.2:1.0"}
                                         << "10.0.0.254" << QStringList{};
        QTest::newRow("moved") << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.9:1.0"} << "10.0.0.254"
                               << QStringList{"moved " + Mac1 + " 10.0.0.2"};
        // A miner has one change at a time. When address and version both differ, the move is
        // reported, and the earlier value is the old address and not the old version.
        QTest::newRow("moved and reflashed: moved wins")
            << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.9:2.0"} << "10.0.0.254"
            << QStringList{"moved " + Mac1 + " 10.0.0.2"};
        QTest::newRow("version changed outside Tavro")
            << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.2:2.0"} << "10.0.0.254"
            << QStringList{"changed " + Mac1 + " 1.0"};
        // An empty version means that the miner did not say, so it is not compared with the 1.0
        // known before.
        QTest::newRow("no version reported is no change")
            << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.2"} << "10.0.0.254" << QStringList{};
        QTest::newRow("missing where scanned")
            << QStringList{m1 + "10.0.0.2:1.0", Mac2 + "@10.0.0.3:1.0"} << QStringList{Mac2 + "@10.0.0.3:1.0"}
            << "10.0.0.254" << QStringList{"missing " + Mac1};
        QTest::newRow("not missing outside the scanned range")
            << QStringList{m1 + "10.0.0.200:1.0"} << QStringList{} << "10.0.0.100" << QStringList{};
        // Without a MAC nothing ties the two addresses together, so the old one is missing and the
        // other one is new.
        QTest::newRow("known by address only: another address is another miner")
            << QStringList{"@10.0.0.2:1.0"} << QStringList{"@10.0.0.9:1.0"} << "10.0.0.254"
            << QStringList{"missing 10.0.0.2", "new 10.0.0.9"};
        // The first scan files the miner under its address, the second under its MAC. Being at the
        // same address makes them one miner, so neither "new" nor "missing" may appear.
        QTest::newRow("a MAC learnt later keeps the miner")
            << QStringList{"@10.0.0.2:1.0"} << QStringList{m1 + "10.0.0.2:1.0"} << "10.0.0.254" << QStringList{};
        QTest::newRow("a MAC the table lost for a moment keeps the miner")
            << QStringList{m1 + "10.0.0.2:1.0"} << QStringList{"@10.0.0.2:1.0"} << "10.0.0.254" << QStringList{};
        QTest::newRow("two miners swap addresses")
            << QStringList{m1 + "10.0.0.2:1.0", Mac2 + "@10.0.0.3:1.0"}
            << QStringList{m1 + "10.0.0.3:1.0", Mac2 + "@10.0.0.2:1.0"} << "10.0.0.254"
            << QStringList{"moved " + Mac2 + " 10.0.0.3", "moved " + Mac1 + " 10.0.0.2"};
    }

    void aScanIsComparedWithWhatWasKnown() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, now);
        QFETCH(QString, scannedLast);
        QFETCH(QStringList, changes);

        UpdateHistory history(path(), &m_log);
        QVERIFY2(history.isOpen(), qPrintable(history.openFailure()));
        const InventoryChanges first = history.recordScan(scanOf(before, 0));
        // There was no scan before this one, so the time compared with is invalid and each miner
        // in it counts as new.
        QVERIFY(!first.since.isValid());
        QCOMPARE(first.count(InventoryChange::New), before.size());

        // Ten minutes after the first scan, hence the 600 seconds below. Only this scan uses the
        // range of the row.
        const InventoryChanges second =
            history.recordScan(scanOf(now, 10, rangeOf(QStringLiteral("10.0.0.1"), scannedLast)));
        QCOMPARE(second.since, Start);
        QCOMPARE(second.at, Start.addSecs(600));
        QCOMPARE(describe(second), changes);
        // What a scan found stays with each miner for the inventory's listing.
        for (const InventoryEntry &changed : second.entries) {
            UpdateHistory::InventoryFilter filter;
            filter.identityOrAddress = changed.identity;
            const std::vector<InventoryEntry> stored = history.inventory(filter);
            QCOMPARE(stored.size(), size_t(1));
            QCOMPARE(stored[0].change, changed.change);
            QCOMPARE(stored[0].changedFrom, changed.changedFrom);
        }
    }

    void aMinerKeepsWhatItWasFirstSeenWithAndWhatItDidNotReport() {
        UpdateHistory history(path(), &m_log);
        InventoryScan first = scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 0);
        first.seen[0].hostName = QStringLiteral("rig-a");
        history.recordScan(first);
        // This sighting has no version and no host name, and its model is cleared on the next
        // lines. Empty values must not wipe out what the first scan learnt.
        InventoryScan second = scanOf({Mac1 + QStringLiteral("@10.0.0.2")}, 5);
        second.seen[0].model.clear();
        history.recordScan(second);
        UpdateHistory::InventoryFilter filter;
        const std::vector<InventoryEntry> all = history.inventory(filter);
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].firstSeen, Start);
        // The sighting itself still counts: the last time moves on to minute 5 while the first
        // time stays.
        QCOMPARE(all[0].lastSeen, Start.addSecs(300));
        QCOMPARE(all[0].hostName, QStringLiteral("rig-a"));
        QCOMPARE(all[0].model, QStringLiteral("S19"));
        QCOMPARE(all[0].fwVersion, QStringLiteral("1.0"));
    }

    // A change comes whole (first sighting, last sighting, labels); a miner found as it was is seen
    // again and loses the change an earlier scan gave it, whatever its identity is spelt with.
    void aScanTellsChangesWholeAndMarksMinersFoundAsTheyWere() {
        UpdateHistory history(path(), &m_log);
        InventoryScan first = scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0"),
                                      QStringLiteral("@10.0.0.4:1.0")},
                                     0);
        // Quotes, a backslash, a control character and letters beyond ASCII: an identity that
        // would break if it were put into a statement or a list text without proper escaping.
        const QString odd = QStringLiteral("rig \"4\" \\ ") + QChar(1) + QStringLiteral(" é中");
        first.seen[2].identity = odd;
        history.recordScan(first);
        LabelChange change;
        change.rack = QStringLiteral("B3");
        // The return value is the number of miners the labels were set on.
        QCOMPARE(history.setLabels({Mac1, Mac2}, change), 2);

        // Mac1 has moved, the miner with the odd identity is where it was, and Mac2 is absent.
        // That gives one miner for each outcome: moved, unchanged and missing.
        InventoryScan second = scanOf({Mac1 + QStringLiteral("@10.0.0.9:1.0"), QStringLiteral("@10.0.0.4:1.0")}, 5);
        second.seen[1].identity = odd;
        const InventoryChanges moved = history.recordScan(second);
        QCOMPARE(describe(moved),
                 (QStringList{QStringLiteral("missing ") + Mac2, QStringLiteral("moved ") + Mac1 + " 10.0.0.2"}));
        for (const InventoryEntry &entry : moved.entries) {
            QCOMPARE(entry.labels.rack, QStringLiteral("B3"));
            QCOMPARE(entry.firstSeen, Start);
        }
        // The missing miner keeps the time of the first scan, when it was last found. The moved
        // one was seen by this scan, 300 seconds later.
        QCOMPARE(moved.entries[0].lastSeen, Start);
        QCOMPARE(moved.entries[1].lastSeen, Start.addSecs(300));

        // Mac1 stays at the address it moved to, and Mac2 is back at its old one. Coming back
        // unchanged is no change to report, and it clears the "missing" mark.
        InventoryScan third = scanOf({Mac1 + QStringLiteral("@10.0.0.9:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0"),
                                      QStringLiteral("@10.0.0.4:1.0")},
                                     10);
        third.seen[2].identity = odd;
        QCOMPARE(describe(history.recordScan(third)), QStringList{});
        const std::vector<InventoryEntry> all = history.inventory(UpdateHistory::InventoryFilter{});
        QCOMPARE(all.size(), size_t(3));
        for (const InventoryEntry &entry : all) {
            QCOMPARE(entry.lastSeen, Start.addSecs(600));
            QCOMPARE(entry.change, InventoryChange::None);
            QVERIFY(entry.changedFrom.isEmpty());
        }
        QCOMPARE(all[1].identity, odd);
    }

    void anUpdateByTavroIsNoChangeAtTheNextScan() {
        UpdateHistory history(path(), &m_log);
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0")}, 0));
        // The two attempts differ only in miner and outcome. After the successful one the
        // inventory has to expect 2.0, after the failed one still 1.0.
        for (const auto &[mac, address, kind] :
             {std::tuple{Mac1, QStringLiteral("10.0.0.2"), MinerUpdateOutcome::Kind::Succeeded},
              std::tuple{Mac2, QStringLiteral("10.0.0.3"), MinerUpdateOutcome::Kind::Failed}}) {
            UpdateAttempt attempt;
            // The attempt lies between the scans at minute 0 and minute 5, so the second scan is
            // compared with what the attempt left behind.
            attempt.startedAt = Start.addSecs(60);
            attempt.endedAt = Start.addSecs(120);
            attempt.address = address;
            attempt.identity = mac;
            attempt.mac = mac;
            attempt.fromVersion = QStringLiteral("1.0");
            attempt.toVersion = QStringLiteral("2.0");
            attempt.outcome.kind = kind;
            history.record(attempt);
        }
        // The failed one reports 2.0 all the same: installed by someone else.
        const InventoryChanges changes = history.recordScan(
            scanOf({Mac1 + QStringLiteral("@10.0.0.2:2.0"), Mac2 + QStringLiteral("@10.0.0.3:2.0")}, 5));
        QCOMPARE(describe(changes), QStringList{QStringLiteral("changed ") + Mac2 + QStringLiteral(" 1.0")});
    }

    void theHistoryFollowsAMinerThatMoved() {
        UpdateHistory history(path(), &m_log);
        // Known by its address first, then by its MAC, then at another address.
        history.recordScan(scanOf({QStringLiteral("@10.0.0.2:1.0")}, 0));
        UpdateAttempt attempt;
        attempt.endedAt = Start.addSecs(60);
        attempt.address = QStringLiteral("10.0.0.2");
        // At this time the address is the only name the miner has, so the attempt is stored under
        // it.
        attempt.identity = attempt.address;
        attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
        history.record(attempt);
        // The same address now reports a MAC. From here on the miner goes by the MAC, and the
        // attempt stored under the address has to go with it.
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 5));
        const InventoryChanges moved = history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.40:1.0")}, 10));
        QCOMPARE(describe(moved), QStringList{QStringLiteral("moved ") + Mac1 + QStringLiteral(" 10.0.0.2")});

        // No attempt was ever made at 10.0.0.40. The filter has to find the miner that lives there
        // now and return the attempts of that miner.
        UpdateHistory::Filter byNewAddress;
        byNewAddress.address = QStringLiteral("10.0.0.40");
        const QList<UpdateHistory::Row> rows = history.query(byNewAddress);
        QCOMPARE(rows.size(), 1);
        // The row keeps the address the update was made at, as a record of the past, while its
        // identity and MAC are the ones learnt later.
        QCOMPARE(rows[0].attempt.address, QStringLiteral("10.0.0.2"));
        QCOMPARE(rows[0].attempt.identity, Mac1);
        QCOMPARE(rows[0].attempt.mac, Mac1);
        UpdateHistory::Filter byMac;
        byMac.identity = Mac1;
        QCOMPARE(history.count(byMac), 1);
        // An update made while the neighbour table had lost the MAC is still this miner's.
        UpdateAttempt withoutMac;
        // After the scan at minute 10, which is second 600, so the miner is already known at
        // 10.0.0.40. Identity and MAC are left empty, and the address alone has to lead to it.
        withoutMac.endedAt = Start.addSecs(700);
        withoutMac.address = QStringLiteral("10.0.0.40");
        withoutMac.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
        history.record(withoutMac);
        QCOMPARE(history.count(byMac), 2);
        // The attempt without a MAC must not have created a second miner named after the address.
        QCOMPARE(history.inventory(UpdateHistory::InventoryFilter{}).size(), size_t(1));
        // Another miner that now takes the old address does not inherit it as its own.
        history.recordScan(
            scanOf({Mac1 + QStringLiteral("@10.0.0.40:1.0"), Mac2 + QStringLiteral("@10.0.0.2:1.0")}, 15));
        UpdateHistory::Filter byMac2;
        byMac2.identity = Mac2;
        QCOMPARE(history.count(byMac2), 0);
    }

    // A history of the schema before the inventory that this build may only read is read as before.
    void aReadOnlyOlderHistoryIsStillRead() {
        {
            // The block closes this history before the file is altered by another connection.
            UpdateHistory history(path(), &m_log);
            UpdateAttempt attempt;
            attempt.endedAt = Start;
            attempt.address = QStringLiteral("10.0.0.2");
            attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
            history.record(attempt);
        }
        {
            // A plain connection turns the file back into one of schema 3. It has a block of its
            // own because every QSqlDatabase handle must be gone before removeDatabase() is called
            // for its name.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            raw.setDatabaseName(path());
            QVERIFY(raw.open());
            // The index goes first, since SQLite does not drop a column that an index still uses.
            // Journal mode and user_version are kept in the file itself, so the next history to
            // open it finds them there.
            for (const char *statement :
                 {"DROP INDEX attempt_by_identity", "ALTER TABLE attempt DROP COLUMN identity",
                  "ALTER TABLE attempt DROP COLUMN mac", "DROP TABLE miner", "DROP TABLE scan", "DROP TABLE rollout",
                  "DROP TABLE rollout_entry", "PRAGMA journal_mode = DELETE", "PRAGMA user_version = 3"})
                QVERIFY2(QSqlQuery(raw).exec(QLatin1String(statement)), statement);
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner));
        // Runs on every way out of the function, a failed check included. It is declared before
        // the history and so runs after the history has been closed.
        const auto restore =
            qScopeGuard([this] { QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner); });
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(!history.isWritable());
        UpdateHistory::Filter byAddress;
        byAddress.address = QStringLiteral("10.0.0.2");
        const QList<UpdateHistory::Row> rows = history.query(byAddress);
        QCOMPARE(rows.size(), 1);
        // The old file has no identity column, so the address of the attempt stands in for it,
        // both in the row and in the filter below.
        QCOMPARE(rows[0].attempt.identity, QStringLiteral("10.0.0.2"));
        UpdateHistory::Filter byIdentity;
        byIdentity.identity = QStringLiteral("10.0.0.2");
        QCOMPARE(history.count(byIdentity), 1);
    }

    void onlyMissingMinersAreForgotten() {
        UpdateHistory history(path(), &m_log);
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0")}, 0));
        MinerLabels labels;
        labels.rack = QStringLiteral("B3");
        // The return value lists the names that were not found, so an empty list means that both
        // miners got their labels.
        QVERIFY(history.replaceLabels({{Mac1, labels}, {Mac2, labels}}).isEmpty());
        // Mac1 was in range and not found, so it is now missing, while Mac2 was seen again.
        history.recordScan(scanOf({Mac2 + QStringLiteral("@10.0.0.3:1.0")}, 5));

        // Mac2 is present, so it is left alone and the count is 0.
        QCOMPARE(history.forget({Mac2}), 0);
        // A miner can be named by its address as well, even though this one is filed under its
        // MAC.
        QCOMPARE(history.forget({QStringLiteral("10.0.0.2")}), 1);
        UpdateHistory::InventoryFilter missing;
        missing.missingOnly = true;
        QVERIFY(history.inventory(missing).empty());
        QCOMPARE(history.inventory(UpdateHistory::InventoryFilter{}).size(), size_t(1));
        // Forgotten means never seen: it comes back as new, without its old labels.
        const InventoryChanges back = history.recordScan(
            scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0")}, 10));
        QCOMPARE(describe(back), QStringList{QStringLiteral("new ") + Mac1});
        QVERIFY(back.entries[0].labels.isEmpty());
    }

    void labelsChangeManyMinersAtOnceAndAnImportIsAllOrNothing() {
        UpdateHistory history(path(), &m_log);
        // Three miners, the last known only by its address. In the listing they stand in this
        // order, which the indexes 0 to 2 below rely on.
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), Mac2 + QStringLiteral("@10.0.0.3:1.0"),
                                   QStringLiteral("@10.0.0.4")},
                                  0));
        LabelChange change;
        // The blanks around the name must be gone when it is stored, as the check for "B3" shows.
        change.rack = QStringLiteral(" B3 ");
        change.addTags = {QStringLiteral("new-psu")};
        // An unknown name is passed over and does not stop the others: three names are given and
        // two miners are changed. replaceLabels below treats unknown names differently.
        QCOMPARE(history.setLabels({Mac1, QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.99")}, change), 2);
        // The rack is not set in this change, so "B3" has to stay. The tag "new-psu" is removed
        // and "NEW-PSU" is added in the same change, and the result must hold the newly typed
        // spelling next to "fan".
        LabelChange more;
        more.site = QStringLiteral("North");
        more.addTags = {QStringLiteral("NEW-PSU"), QStringLiteral("fan")};
        more.removeTags = {QStringLiteral("new-psu")};
        QCOMPARE(history.setLabels({Mac1}, more), 1);

        const std::vector<InventoryEntry> all = history.inventory(UpdateHistory::InventoryFilter{});
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[0].labels.rack, QStringLiteral("B3"));
        QCOMPARE(all[0].labels.site, QStringLiteral("North"));
        QCOMPARE(all[0].labels.tags, (QStringList{QStringLiteral("NEW-PSU"), QStringLiteral("fan")}));
        QCOMPARE(all[1].labels.tags, QStringList{QStringLiteral("new-psu")});
        QVERIFY(all[2].labels.isEmpty());

        MinerLabels replaced;
        replaced.position = QStringLiteral("7");
        const QStringList unknown =
            history.replaceLabels({{QStringLiteral("10.0.0.4"), replaced}, {QStringLiteral("10.0.0.77"), replaced}});
        QCOMPARE(unknown, QStringList{QStringLiteral("10.0.0.77")});
        QVERIFY(history.inventory(UpdateHistory::InventoryFilter{})[2].labels.isEmpty());
    }

    void submittedScansAreWrittenOnTheHistorysThread() {
        UpdateHistory history(path(), &m_log);
        QSignalSpy recorded(&history, &UpdateHistory::scanRecorded);
        // Both scans are only put in line here. The second has to be compared with the first one's
        // result, so a wrong order would report "new" or the wrong earlier address.
        history.submitScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 0));
        history.submitScan(scanOf({Mac1 + QStringLiteral("@10.0.0.3:1.0")}, 1));
        // Waits up to ten seconds for the history's thread to finish what was submitted before.
        // The result is true when it did.
        QVERIFY(runTask(history.flush(std::chrono::seconds(10))));
        QCOMPARE(recorded.size(), 2);
        const auto second = recorded.at(1).at(0).value<InventoryChanges>();
        QCOMPARE(describe(second), QStringList{QStringLiteral("moved ") + Mac1 + QStringLiteral(" 10.0.0.2")});

        // Created after the scans are done, so it counts only the signal for the labels.
        QSignalSpy changed(&history, &UpdateHistory::inventoryChanged);
        LabelChange change;
        change.rack = QStringLiteral("A1");
        history.submitLabels({Mac1}, change);
        QVERIFY(runTask(history.flush(std::chrono::seconds(10))));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(history.inventory(UpdateHistory::InventoryFilter{})[0].labels.rack, QStringLiteral("A1"));
    }

    void aScanWaitsForAnotherProcesssLockAndLosesNothing() {
        // Opened before the other connection takes its lock, so that only the scan has to wait and
        // not the opening.
        UpdateHistory history(path(), &m_log);
        QSignalSpy recorded(&history, &UpdateHistory::scanRecorded);
        {
            // Another process holds the write lock for a while.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path());
            QVERIFY(other.open());
            // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait
            // for the first statement that needs it.
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
            history.submitScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 0));
            // qWait keeps the event loop running, so a signal sent too early would be delivered
            // and counted here.
            QTest::qWait(300);
            QCOMPARE(recorded.size(), 0);
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("COMMIT")));
            other.close();
        }
        // Called after the block, when the handle and the queries on this connection no longer
        // exist.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QVERIFY(runTask(history.flush(std::chrono::seconds(10))));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(history.inventory(UpdateHistory::InventoryFilter{}).size(), size_t(1));
    }

    // The labels the fleet screen searches are read on the history's thread: while another process
    // holds the file, the caller's event loop goes on, and the labels come once the file is free.
    void labelsAreReadOnTheHistorysThreadBehindTheChangesBeforeThem() {
        UpdateHistory history(path(), &m_log);
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0"), QStringLiteral("@10.0.0.3:1.0")}, 0));
        QSignalSpy read(&history, &UpdateHistory::labelsRead);
        // Declared before the connection, so it runs after the handle has been destroyed, also
        // when a check fails halfway through.
        const auto removeOther = qScopeGuard([] { QSqlDatabase::removeDatabase(QStringLiteral("other")); });
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(path());
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
        LabelChange change;
        change.rack = QStringLiteral("B3");
        // Submitted before the read and held up by the same lock. The read must still show these
        // labels.
        history.submitLabels({Mac1, QStringLiteral("10.0.0.3")}, change);
        history.submitLabelsRead();
        // The timer's ticks are the event loop going on while the read waits in line.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(5);
        // Twenty ticks of 5 ms take about 100 ms. If the submitting calls or the read blocked this
        // thread, the timer could not get there.
        QTRY_VERIFY(ticks >= 20);
        QCOMPARE(read.size(), 0);
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("COMMIT")));
        other.close();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 10000);
        const auto labels = read.at(0).at(0).value<LabelsByName>();
        // Two miners give three names: Mac1 is listed under its MAC and under its address, the
        // other one only under its address, which is also its identity.
        QCOMPARE(labels.size(), 3);
        for (const QString &name : {Mac1, QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")})
            QCOMPARE(labels.value(name).rack, QStringLiteral("B3"));
    }

    // Reads end in the order they were asked for, each with every change submitted before it, even when
    // changes and reads pile up behind another process's lock.
    void labelReadsArriveInOrderWithTheChangesBeforeThem() {
        UpdateHistory history(path(), &m_log);
        history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 0));
        QSignalSpy read(&history, &UpdateHistory::labelsRead);
        constexpr int Rounds = 60;
        const auto removeOther = qScopeGuard([] { QSqlDatabase::removeDatabase(QStringLiteral("other")); });
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(path());
        QVERIFY(other.open());
        // The lock is taken in rounds 5, 25 and 45 and released in rounds 15, 35 and 55, so it is
        // free again when the loop ends and the remaining work can finish.
        for (int round = 0; round < Rounds; ++round) {
            // The lock is taken and let go between rounds, so that some reads wait and others do not.
            if (round % 20 == 5)
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
            LabelChange change;
            // Each round writes its own number, so a read can be matched with the very change that
            // was submitted just before it.
            change.rack = QStringLiteral("R%1").arg(round);
            history.submitLabels({Mac1}, change);
            history.submitLabelsRead();
            if (round % 20 == 15)
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("COMMIT")));
            // In every seventh round waiting events are delivered, so results may also arrive
            // while more work is still being submitted.
            if (round % 7 == 0)
                QCoreApplication::processEvents();
        }
        other.close();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), Rounds, 20000);
        // Read number n must show exactly Rn. A lower number would mean that a change was
        // overtaken by the read, a higher one that later changes got in before it, and a missing
        // read would have failed the count above.
        for (int round = 0; round < Rounds; ++round) {
            const auto labels = read.at(round).at(0).value<LabelsByName>();
            QCOMPARE(labels.value(Mac1).rack, QStringLiteral("R%1").arg(round));
        }
    }

    // A history this build may only read still gives its labels, from its own thread.
    void aReadOnlyHistoryStillGivesItsLabels() {
        {
            // The labels are written and the history is closed by this block, while the file can
            // still be written to.
            UpdateHistory history(path(), &m_log);
            history.recordScan(scanOf({Mac1 + QStringLiteral("@10.0.0.2:1.0")}, 0));
            LabelChange change;
            change.site = QStringLiteral("North");
            history.setLabels({Mac1}, change);
        }
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner));
        // As in the older-file test, the guard runs after the history below has been closed.
        const auto restore =
            qScopeGuard([this] { QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner); });
        UpdateHistory history(path(), &m_log);
        QVERIFY(history.isOpen());
        QVERIFY(!history.isWritable());
        QSignalSpy read(&history, &UpdateHistory::labelsRead);
        history.submitLabelsRead();
        QTRY_COMPARE(read.size(), 1);
        // The labels were set by MAC and are looked up by address, so a file that may only be read
        // also gives both names.
        QCOMPARE(read.at(0).at(0).value<LabelsByName>().value(QStringLiteral("10.0.0.2")).site,
                 QStringLiteral("North"));
    }

    void aLabelFileIsReadWholeOrNotAtAll_data() {
        QTest::addColumn<QString>("text");
        // One line for each miner, as name|site|rack|position|tags. It stays empty where errors
        // are expected, because a file with errors is not taken over even in part.
        QTest::addColumn<QStringList>("miners");
        QTest::addColumn<QStringList>("errors");
        // Columns are found by their header names in any letter case. The MAC typed with dashes
        // and capitals comes back normalised, the quoted cell keeps its comma, the blank line is
        // skipped, and both kinds of line ending are read.
        QTest::newRow("good file, columns in any order")
            << QStringLiteral("tags,Rack,miner,site,position\r\n"
                              "\"new-psu, fan\",B3,02-00-5E-00-00-01,North,12\r\n"
                              "\n"
                              ",A1,10.0.0.7,,\n")
            << QStringList{Mac1 + "|North|B3|12|new-psu, fan", "10.0.0.7||A1||"} << QStringList{};
        // An export puts an apostrophe before a cell that a spreadsheet would take for a formula.
        // Reading takes it off again before "=", "-" and "@".
        QTest::newRow("an export read back: neutralised cells come back as they were")
            << QStringLiteral("miner,address,site,rack,position,tags\n"
                              "02:00:5e:00:00:01,10.0.0.2,'=HYPERLINK(1),'-3,,'@x\n")
            << QStringList{Mac1 + "|=HYPERLINK(1)|-3||@x"} << QStringList{};
        QTest::newRow("bad rows are all reported with their lines")
            << QStringLiteral("miner,rack\n"
                              "10.0.0.2,B1\n"
                              "rig-7,B2\n"
                              "10.0.0.3,B3,extra\n"
                              "10.0.0.2,B4\n")
            << QStringList{}
            << QStringList{"line 3: \"rig-7\" is neither an IPv4 address nor a MAC address",
                           "line 4: 3 cells, the header has 2", "line 5: 10.0.0.2 is named again (first on line 2)"};
        // The two spellings differ as text but normalise to the same address, so the second row
        // names a miner already given. The column may also be called "mac".
        QTest::newRow("the same miner as MAC spelt twice ways")
            << QStringLiteral("mac,rack\n02:00:5e:00:00:01,A\n02005E000001,B\n") << QStringList{}
            << QStringList{"line 3: " + Mac1 + " is named again (first on line 2)"};
        QTest::newRow("a quoted cell over two lines counts both")
            << QStringLiteral("miner,tags\n10.0.0.2,\"a,\nb\"\nnot-an-address,x\n") << QStringList{}
            << QStringList{"line 4: \"not-an-address\" is neither an IPv4 address nor a MAC address"};
        QTest::newRow("no miner column") << QStringLiteral("site,rack\nN,B3\n") << QStringList{}
                                         << QStringList{"line 1: the header names no miner, address or mac column"};
        // The error names the line on which the open quote's row starts and not the end of the
        // text, where it is noticed.
        QTest::newRow("an open quote") << QStringLiteral("miner,rack\n10.0.0.2,\"B3\n") << QStringList{}
                                       << QStringList{"line 2: a quote is not closed"};
    }

    void aLabelFileIsReadWholeOrNotAtAll() {
        QFETCH(QString, text);
        QFETCH(QStringList, miners);
        QFETCH(QStringList, errors);
        const LabelCsv::Parsed parsed = LabelCsv::parse(text);
        QCOMPARE(parsed.errors, errors);
        // With errors expected, the check above is the whole test.
        if (!errors.isEmpty())
            return;
        QStringList read;
        for (const auto &[name, labels] : parsed.rows)
            read << QStringList{name, labels.site, labels.rack, labels.position, labels.tagText()}.join(
                QLatin1Char('|'));
        QCOMPARE(read, miners);
    }

    void anExportKeepsFormulasAsTextAndReadsBack() {
        InventoryEntry entry;
        entry.identity = Mac1;
        entry.mac = Mac1;
        entry.address = QStringLiteral("10.0.0.2");
        entry.labels.site = QStringLiteral("=cmd|' /C calc'!A0");
        // "+" can start a formula just like "=" in the site and "@" in the first tag, so all three
        // cells need the apostrophe.
        entry.labels.rack = QStringLiteral("+B3");
        entry.labels.tags = {QStringLiteral("@evil"), QStringLiteral("ok")};
        const QString line = LabelCsv::line(entry);
        // The tags are joined first, so only the start of the cell gets an apostrophe, and the
        // comma between them makes the quotes necessary. The empty position leaves two commas side
        // by side.
        QCOMPARE(line, QStringLiteral("02:00:5e:00:00:01,10.0.0.2,'=cmd|' /C calc'!A0,'+B3,,\"'@evil, ok\"\n"));
        // The header has to come first, because parse() takes the meaning of each column from it.
        const LabelCsv::Parsed back = LabelCsv::parse(LabelCsv::header() + line);
        QVERIFY(back.errors.isEmpty());
        QCOMPARE(back.rows.size(), size_t(1));
        QCOMPARE(back.rows[0].second, entry.labels);
    }

    void theNeighbourTableReadsCompleteEntriesOnly() {
        const QString text =
            QStringLiteral("IP address       HW type     Flags       HW address            Mask     Device\n"
                           "198.18.1.10      0x1         0x2         02:00:5E:00:01:0A     *        tva1\n"
                           "198.18.1.11      0x1         0x0         00:00:00:00:00:00     *        tva1\n"
                           "198.18.1.12      0x1         0x6         02:00:5e:00:01:0c     *        tva1\n"
                           "garbage\n");
        // An entry counts when its flags contain the bit 0x2, which marks a completed one: 0x2 and
        // 0x6 do, 0x0 does not. The heading and the line of garbage are passed over without an
        // error, and the addresses come back in lower case.
        const QHash<quint32, QString> entries = LinuxNeighbourTable::parse(text);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.value(ipv4(QStringLiteral("198.18.1.10"))), QStringLiteral("02:00:5e:00:01:0a"));
        QCOMPARE(entries.value(ipv4(QStringLiteral("198.18.1.12"))), QStringLiteral("02:00:5e:00:01:0c"));
    }

    void macAddressesAreSpeltOneWay_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("spelt");
        QTest::newRow("colons") << "02:00:5E:00:01:0A"
                                << "02:00:5e:00:01:0a";
        QTest::newRow("dashes") << "02-00-5e-00-01-0a"
                                << "02:00:5e:00:01:0a";
        QTest::newRow("bare") << "02005e00010a"
                              << "02:00:5e:00:01:0a";
        // All zeros and the broadcast address are well formed but name no single device. They give
        // an empty text, the same as input that is no MAC at all, so a caller has one case to
        // check.
        QTest::newRow("all zeros") << "00:00:00:00:00:00"
                                   << "";
        QTest::newRow("broadcast") << "ff:ff:ff:ff:ff:ff"
                                   << "";
        QTest::newRow("too short") << "02:00:5e:00:01"
                                   << "";
        // Dots are not accepted as separators, so an IPv4 address cannot be taken for a MAC where
        // either may be typed, as in a label file.
        QTest::newRow("an address") << "10.0.0.2"
                                    << "";
    }

    void macAddressesAreSpeltOneWay() {
        QFETCH(QString, typed);
        QFETCH(QString, spelt);
        QCOMPARE(NeighbourTable::normalisedMac(typed), spelt);
    }
};

// These tests need an event loop for signals and timers but no windows, so the runner creates a
// QCoreApplication only.
QTEST_GUILESS_MAIN(TestFarmInventory)
#include "test_farm_inventory.moc"
