// The farm inventory's rules as a plan: what a scan makes of the miners as stored (new, found as they
// were, moved, changed outside Tavro, missing), which sighting is which miner (by MAC, by address, a
// MAC read later or forgotten for a moment, one miner seen twice), and the order changes are told in.

#include "core/inventory/inventory_reconciler.h"
#include "core/miner/miner_identity.h"

#include <QHostAddress>
#include <QTest>
#include <QTimeZone>

namespace {

using Row = InventoryReconciler::Row;

// A fixed moment in UTC, so the times expected of new miners depend on neither the clock nor the
// local zone.
const QDateTime EndedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 10), QTimeZone::utc());

// "mac@address version host model platform": the reconciler compares MACs as text, so short ones keep
// the tables readable; "-" or a missing word is a field the miner did not report (or the inventory
// does not hold). The identity is the MAC where there is one, else the address, unless it is given
// first: "10.0.0.2=0a:09@10.0.0.2".
QStringList fieldsOf(const QString &text) {
    QStringList words = text.split(QLatin1Char(' '));
    words.resize(5);
    for (QString &word : words) {
        if (word == QLatin1String("-"))
            word.clear();
    }
    return words;
}

InventorySighting sightingOf(const QString &text) {
    const QStringList words = fieldsOf(text);
    InventorySighting sighting;
    const QString named = words[0].section(QLatin1Char('@'), 0, 0);
    // The last section is the part after "=", or the whole name when there is no "=".
    sighting.mac = named.section(QLatin1Char('='), -1);
    sighting.address = words[0].section(QLatin1Char('@'), 1);
    sighting.identity = named.contains(QLatin1Char('=')) ? named.section(QLatin1Char('='), 0, 0)
                                                         : MinerIdentity::of(sighting.mac, sighting.address);
    sighting.fwVersion = words[1];
    sighting.hostName = words[2];
    sighting.model = words[3];
    sighting.platform = words[4];
    return sighting;
}

// A stored row, with the address order the store writes beside its address.
Row rowOf(const QString &text) {
    // Stored rows go through the same parser as sightings, so both columns of the table share one
    // notation. The row is filled by position, and its version comes last, not second as in the
    // text.
    const InventorySighting sighting = sightingOf(text);
    return {sighting.identity, sighting.mac,   sighting.address,  InventoryReconciler::addressOrder(sighting.address),
            sighting.hostName, sighting.model, sighting.platform, sighting.fwVersion};
}

// A dash holds the place of an empty field, so a later field is not read as an earlier one.
QString orNone(const QString &text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// "identity mac@place version host model platform", trailing unreported fields left out.
QString describe(const QString &identity, const QString &mac, const QString &place, const QString &version,
                 const QString &host, const QString &model, const QString &platform) {
    QStringList words{identity, mac + QLatin1Char('@') + place};
    for (const QString &field : {version, host, model, platform})
        words << orNone(field);
    while (words.last() == QLatin1String("-"))
        words.removeLast();
    return words.join(QLatin1Char(' '));
}

// A row's place is its address and its order, as the address it sorts as ("last": after every IPv4
// address): "10.0.0.2#10.0.0.2".
QString describe(const Row &row) {
    const QString sortsAs = row.addressOrder >= InventoryReconciler::NotIPv4
                                ? QStringLiteral("last")
                                : QHostAddress(quint32(row.addressOrder)).toString();
    return describe(row.identity, row.mac, row.address + QLatin1Char('#') + sortsAs, row.fwVersion, row.hostName,
                    row.model, row.platform);
}

QString changeOf(InventoryChange change, const QString &from) {
    const QString name = InventoryChangeNames::name(change);
    return (name.isEmpty() ? QStringLiteral("none") : name) + (from.isEmpty() ? QString() : QLatin1Char(' ') + from);
}

// One line per step of the plan, in the order the store writes them, then the changes as told.
QStringList describe(const InventoryReconciler::Plan &plan) {
    // Within a group the lines keep the plan's own order, so comparing the lists checks order as
    // well as content. A plan with nothing to do gives an empty list.
    QStringList lines;
    // Renames come first because the steps after them already use the new identity.
    for (const InventoryRename &rename : plan.renames)
        lines << QStringLiteral("rename %1 %2 %3").arg(rename.oldIdentity, rename.newIdentity, rename.mac);
    for (const Row &row : plan.inserts)
        lines << QStringLiteral("insert ") + describe(row);
    // An update can carry the change "none": the row is written, but no entry tells of it.
    for (const InventoryReconciler::Update &update : plan.updates)
        lines << QStringLiteral("update %1: %2").arg(describe(update.row), changeOf(update.change, update.changedFrom));
    for (const QString &identity : plan.foundAsStored)
        lines << QStringLiteral("touch ") + identity;
    for (const QString &identity : plan.missing)
        lines << QStringLiteral("missing ") + identity;
    // Entries have no address order, so their place is the bare address without the "#" part that
    // rows show.
    for (const InventoryEntry &entry : plan.entries) {
        lines << QStringLiteral("entry %1: %2")
                     .arg(describe(entry.identity, entry.mac, entry.address, entry.fwVersion, entry.hostName,
                                   entry.model, entry.platform),
                          changeOf(entry.change, entry.changedFrom));
    }
    return lines;
}

} // namespace

class TestInventoryReconciler : public QObject {
    Q_OBJECT

private slots:
    void addressesSortAsNumbersThenTheRest_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("order");

        QTest::newRow("IPv4") << "10.0.0.2" << qint64(0x0a000002);
        QTest::newRow("lowest") << "0.0.0.0" << qint64(0);
        // The highest address needs all 32 bits, so the order is held in 64: in a signed 32-bit
        // integer it would turn negative and sort first.
        QTest::newRow("highest") << "255.255.255.255" << qint64(0xffffffff);
        QTest::newRow("IPv6") << "fe80::1" << InventoryReconciler::NotIPv4;
        QTest::newRow("host name") << "rig.local" << InventoryReconciler::NotIPv4;
        QTest::newRow("none") << "" << InventoryReconciler::NotIPv4;
    }

    void addressesSortAsNumbersThenTheRest() {
        QFETCH(QString, address);
        QFETCH(qint64, order);
        QCOMPARE(InventoryReconciler::addressOrder(address), order);
    }

    // Each row of the table gives the stored miners, the sightings in the order they came, the end
    // of the range and the expected lines of describe(Plan).
    void aScanBecomesAPlan_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("seen");
        // The scan covered 10.0.0.1 to this address; none when empty (no range known).
        QTest::addColumn<QString>("scannedLast");
        QTest::addColumn<QStringList>("plan");

        const QString all = QStringLiteral("10.0.0.254");

        // A new miner appears twice: as the row to store, with its address order, and as the entry
        // to tell.
        QTest::newRow("new miner") << QStringList{} << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"} << all
                                   << QStringList{"insert 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0 rig-a S19 aml",
                                                  "entry 0a:01 0a:01@10.0.0.2 1.0 rig-a S19 aml: new"};
        // Nothing differs, so the miner is only touched and no entry is made.
        QTest::newRow("found as it was") << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"}
                                         << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"} << all
                                         << QStringList{"touch 0a:01"};
        // An empty field means not reported rather than cleared, so it does not count as a
        // difference.
        QTest::newRow("found reporting nothing but its address")
            << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"} << QStringList{"0a:01@10.0.0.2"} << all
            << QStringList{"touch 0a:01"};
        // The address and its order must change together in the row; the old address survives only
        // as the value it moved from.
        QTest::newRow("moved") << QStringList{"0a:01@10.0.0.2 1.0 rig-a"} << QStringList{"0a:01@10.0.0.9 1.0 rig-a"}
                               << all
                               << QStringList{"update 0a:01 0a:01@10.0.0.9#10.0.0.9 1.0 rig-a: moved 10.0.0.2",
                                              "entry 0a:01 0a:01@10.0.0.9 1.0 rig-a: moved 10.0.0.2"};
        // A miner gets one change per scan. The row still takes version 2.0, but the former
        // version 1.0 is not told.
        QTest::newRow("moved and reflashed: moved wins")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{"0a:01@10.0.0.9 2.0"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.9#10.0.0.9 2.0: moved 10.0.0.2",
                           "entry 0a:01 0a:01@10.0.0.9 2.0: moved 10.0.0.2"};
        QTest::newRow("version changed") << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"}
                                         << QStringList{"0a:01@10.0.0.2 2.0 rig-a S19 aml"} << all
                                         << QStringList{
                                                "update 0a:01 0a:01@10.0.0.2#10.0.0.2 2.0 rig-a S19 aml: changed 1.0",
                                                "entry 0a:01 0a:01@10.0.0.2 2.0 rig-a S19 aml: changed 1.0"};
        // A new host name is written to the row without being told as a change, and the version
        // 1.0 stays because the sighting had none.
        QTest::newRow("what was not reported keeps the known value, no change")
            << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"} << QStringList{"0a:01@10.0.0.2 - rig-b"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0 rig-b S19 aml: none"};
        QTest::newRow("each field reported is taken")
            << QStringList{"0a:01@10.0.0.2 1.0 rig-a S19 aml"} << QStringList{"0a:01@10.0.0.2 - - S21 bbb"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0 rig-a S21 bbb: none"};
        // With no stored version there is nothing it could have changed from, so 2.0 is filled in
        // silently.
        QTest::newRow("a first version reported is no change")
            << QStringList{"0a:01@10.0.0.2 - rig-a"} << QStringList{"0a:01@10.0.0.2 2.0 rig-a"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 2.0 rig-a: none"};
        // The other fields are equal, yet an update follows the rename, since the row now holds a
        // MAC it did not have.
        QTest::newRow("known by address, renamed once its MAC is read")
            << QStringList{"@10.0.0.2 1.0 rig-a"} << QStringList{"0a:01@10.0.0.2 1.0 rig-a"} << all
            << QStringList{"rename 10.0.0.2 0a:01 0a:01", "update 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0 rig-a: none"};
        // The entry goes by the new identity 0a:01, as this sighting had the MAC from the start.
        QTest::newRow("renamed and reflashed")
            << QStringList{"@10.0.0.2 1.0"} << QStringList{"0a:01@10.0.0.2 2.0"} << all
            << QStringList{"rename 10.0.0.2 0a:01 0a:01", "update 0a:01 0a:01@10.0.0.2#10.0.0.2 2.0: changed 1.0",
                           "entry 0a:01 0a:01@10.0.0.2 2.0: changed 1.0"};
        // Two different MACs are not joined by a shared address. The old miner was not seen and
        // its address lies in the range, so it is missing.
        QTest::newRow("another MAC where a MAC was known is another miner")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{"0a:02@10.0.0.2 1.0"} << all
            << QStringList{"insert 0a:02 0a:02@10.0.0.2#10.0.0.2 1.0", "missing 0a:01",
                           "entry 0a:02 0a:02@10.0.0.2 1.0: new", "entry 0a:01 0a:01@10.0.0.2 1.0: missing"};
        // The stored identity is the address, but the row holds the MAC 0a:09, so a sighting with
        // 0a:01 may not take it over.
        QTest::newRow("not renamed where the miner known by the address has a MAC")
            << QStringList{"10.0.0.2=0a:09@10.0.0.2 1.0"} << QStringList{"0a:01@10.0.0.2 1.0"} << all
            << QStringList{"insert 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0", "missing 10.0.0.2",
                           "entry 0a:01 0a:01@10.0.0.2 1.0: new", "entry 10.0.0.2 0a:09@10.0.0.2 1.0: missing"};
        // A match by MAC goes before one by address: the row 0a:01 moves to 10.0.0.2. The row
        // known only by that address is not merged into it and counts as missing.
        QTest::newRow("a known MAC at an address known alone: moved, not renamed")
            << QStringList{"0a:01@10.0.0.5 1.0", "@10.0.0.2 1.0"} << QStringList{"0a:01@10.0.0.2 1.0"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0: moved 10.0.0.5", "missing 10.0.0.2",
                           "entry 0a:01 0a:01@10.0.0.2 1.0: moved 10.0.0.5", "entry 10.0.0.2 @10.0.0.2 1.0: missing"};
        QTest::newRow("known by address only: another address is another miner")
            << QStringList{"@10.0.0.2 1.0"} << QStringList{"@10.0.0.9 1.0"} << all
            << QStringList{"insert 10.0.0.9 @10.0.0.9#10.0.0.9 1.0", "missing 10.0.0.2",
                           "entry 10.0.0.2 @10.0.0.2 1.0: missing", "entry 10.0.0.9 @10.0.0.9 1.0: new"};
        // A sighting without a MAC is matched by its address, and the stored MAC is kept, not
        // cleared.
        QTest::newRow("no MAC at a MAC-known miner's address is that miner")
            << QStringList{"0a:01@10.0.0.2 1.0 rig-a"} << QStringList{"@10.0.0.2 1.0 rig-a"} << all
            << QStringList{"touch 0a:01"};
        QTest::newRow("no MAC at a MAC-known miner's address, reflashed")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{"@10.0.0.2 2.0"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 2.0: changed 1.0",
                           "entry 0a:01 0a:01@10.0.0.2 2.0: changed 1.0"};
        // Both rows are at 10.0.0.2. The one whose identity is the address matches first, which
        // leaves 0a:01 unseen and so missing.
        QTest::newRow("no MAC where a miner is known by that address: that one")
            << QStringList{"0a:01@10.0.0.2 1.0", "@10.0.0.2 1.0"} << QStringList{"@10.0.0.2 1.0"} << all
            << QStringList{"touch 10.0.0.2", "missing 0a:01", "entry 0a:01 0a:01@10.0.0.2 1.0: missing"};
        QTest::newRow("seen twice, counted once")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{"0a:01@10.0.0.2 1.0", "0a:01@10.0.0.9 2.0"} << all
            << QStringList{"touch 0a:01"};
        // The first sighting has already claimed 0a:01 by address, so version 2.0 is stored and
        // the later 3.0 is ignored.
        QTest::newRow("seen twice, once without its MAC")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{"@10.0.0.2 2.0", "0a:01@10.0.0.2 3.0"} << all
            << QStringList{"update 0a:01 0a:01@10.0.0.2#10.0.0.2 2.0: changed 1.0",
                           "entry 0a:01 0a:01@10.0.0.2 2.0: changed 1.0"};
        // The second sighting must find the miner the first one just added, or the same identity
        // would be inserted twice.
        QTest::newRow("new and seen twice, inserted once")
            << QStringList{} << QStringList{"0a:01@10.0.0.2 1.0", "0a:01@10.0.0.9 2.0"} << all
            << QStringList{"insert 0a:01 0a:01@10.0.0.2#10.0.0.2 1.0", "entry 0a:01 0a:01@10.0.0.2 1.0: new"};
        // The row written for the first sighting is the one the rename names, whichever is written first.
        QTest::newRow("new without its MAC, then with it")
            << QStringList{} << QStringList{"@10.0.0.2 1.0", "0a:01@10.0.0.2 1.0"} << all
            << QStringList{"rename 10.0.0.2 0a:01 0a:01", "insert 0a:01 @10.0.0.2#10.0.0.2 1.0",
                           "entry 10.0.0.2 @10.0.0.2 1.0: new"};
        QTest::newRow("reflashed without its MAC, then with it")
            << QStringList{"@10.0.0.2 1.0"} << QStringList{"@10.0.0.2 2.0", "0a:01@10.0.0.2 2.0"} << all
            << QStringList{"rename 10.0.0.2 0a:01 0a:01", "update 0a:01 @10.0.0.2#10.0.0.2 2.0: changed 1.0",
                           "entry 10.0.0.2 @10.0.0.2 2.0: changed 1.0"};
        QTest::newRow("missing only inside the scanned range")
            << QStringList{"0a:01@10.0.0.2 1.0", "0a:02@10.0.0.200 1.0", "@10.0.0.100 1.0"} << QStringList{}
            << "10.0.0.100"
            << QStringList{"missing 0a:01", "missing 10.0.0.100", "entry 0a:01 0a:01@10.0.0.2 1.0: missing",
                           "entry 10.0.0.100 @10.0.0.100 1.0: missing"};
        // Such addresses cannot lie inside an IPv4 range, so not seeing them proves nothing.
        QTest::newRow("an address that is not IPv4 is never missing")
            << QStringList{"0a:01@fe80::1 1.0", "@rig.local 1.0"} << QStringList{} << all << QStringList{};
        // Without a range there is no telling which miners should have answered, and the plan
        // stays empty.
        QTest::newRow("no range scanned, nothing missing")
            << QStringList{"0a:01@10.0.0.2 1.0"} << QStringList{} << "" << QStringList{};
        QTest::newRow("changes in the order of addresses")
            << QStringList{"0a:01@10.0.0.3 1.0", "0a:02@10.0.0.100 1.0", "0a:03@10.0.0.20 1.0"}
            << QStringList{"0a:04@rig-b.local",  "0a:05@10.0.0.10",   "0a:06@fe80::1",
                           "0a:03@10.0.0.9 1.0", "0a:07@rig-a.local", "0a:08@10.0.0.200"}
            << all
            << QStringList{"insert 0a:04 0a:04@rig-b.local#last",
                           "insert 0a:05 0a:05@10.0.0.10#10.0.0.10",
                           "insert 0a:06 0a:06@fe80::1#last",
                           "insert 0a:07 0a:07@rig-a.local#last",
                           "insert 0a:08 0a:08@10.0.0.200#10.0.0.200",
                           "update 0a:03 0a:03@10.0.0.9#10.0.0.9 1.0: moved 10.0.0.20",
                           "missing 0a:01",
                           "missing 0a:02",
                           "entry 0a:01 0a:01@10.0.0.3 1.0: missing",
                           "entry 0a:03 0a:03@10.0.0.9 1.0: moved 10.0.0.20",
                           "entry 0a:05 0a:05@10.0.0.10: new",
                           "entry 0a:02 0a:02@10.0.0.100 1.0: missing",
                           "entry 0a:08 0a:08@10.0.0.200: new",
                           "entry 0a:06 0a:06@fe80::1: new",
                           "entry 0a:07 0a:07@rig-a.local: new",
                           "entry 0a:04 0a:04@rig-b.local: new"};
    }

    // Turns one row of the table into stored rows and a scan, asks for the plan and compares its
    // description.
    void aScanBecomesAPlan() {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, seen);
        QFETCH(QString, scannedLast);
        QFETCH(QStringList, plan);

        std::vector<Row> rows;
        for (const QString &text : stored)
            rows.push_back(rowOf(text));
        InventoryScan scan;
        scan.endedAt = EndedAt;
        // With an empty text the range is left as it was constructed, which stands for no known
        // range.
        if (!scannedLast.isEmpty())
            scan.range =
                MinerScanRange::fromInterval(QHostAddress(QStringLiteral("10.0.0.1")), QHostAddress(scannedLast));
        for (const QString &text : seen)
            scan.seen.push_back(sightingOf(text));

        // The plan is made from the rows and the scan alone, without a store. It is compared as a
        // whole, so a step too many fails the test just as a lacking one does.
        const InventoryReconciler::Plan made = InventoryReconciler::plan(rows, scan);
        QCOMPARE(describe(made), plan);
        // A new miner's entry is whole: first and last seen now. A known one's times are the store's.
        for (const InventoryEntry &entry : made.entries) {
            // Entries with another change are passed over here, so their times are not checked.
            if (entry.change == InventoryChange::New) {
                QCOMPARE(entry.firstSeen, EndedAt);
                QCOMPARE(entry.lastSeen, EndedAt);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestInventoryReconciler)
#include "test_inventory_reconciler.moc"
