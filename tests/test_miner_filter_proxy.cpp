// The fleet screen's sorting and filtering, and the order of versions and names it relies on.

#include "core/eventlog/event_log.h"
#include "core/fleet/miner_manager.h"
#include "core/miner/miner_scan_range.h"
#include "core/miner/natural_order.h"
#include "fake_miner.h"
#include "test_support.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_list_model.h"

#include <QAbstractItemModelTester>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <random>

using MinerPtr = MinerManager::MinerPtr;
using Status = MinerFilterProxy::Status;

namespace {
// KX9 and KX19 tell order by number from order by text. The empty entry makes a miner with no info
// at all.
const QStringList Models{QStringLiteral("KX19 Pro"), QStringLiteral("KX21"), QStringLiteral("KX9"), QString()};
// The empty version has to stay last: offers are picked from all but the last entry, while a
// miner's firmware may be unknown.
const QStringList Versions{QStringLiteral("2024.9.1"), QStringLiteral("2024.10.0"), QStringLiteral("2024.10.0-rc2"),
                           QStringLiteral("2023.12.31"), QString()};
const QStringList Words{QString(),
                        QStringLiteral("kx21"),
                        QStringLiteral("2024.10"),
                        QStringLiteral("rig-1"),
                        QStringLiteral("pro 2024"),
                        QStringLiteral("127.0.1.1"),
                        QStringLiteral("02:00:5e:00:01"),
                        QStringLiteral("zz")};

// How an update ended, with nothing more said.
MinerUpdateOutcome outcome(MinerUpdateOutcome::Kind kind) {
    MinerUpdateOutcome result;
    result.kind = kind;
    return result;
}

// Only the channel and the version vary, as the expectations below read nothing else of an offer.
KorvelUpdate offer(const QString &channel, const QString &version) {
    return KorvelUpdate(channel, version, QStringLiteral("SorbexOS"), QStringLiteral("http://127.0.0.1/i.img"));
}

// A fleet that a scan fills with fake miners, one address at a time.
struct Fleet {
    // Declared before the model, which is built on it and so must be destroyed first.
    MinerManager manager;
    QHash<QString, std::shared_ptr<FakeMiner>> byHost;
    MinerListModel model{manager};

    Fleet() {
        manager.setMaxProbesInFlight(1);
        // A lambda's parameter, not the coroutine's.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        manager.setProbe([this](const QString &host) -> QCoro::Task<MinerPtr> {
            // The miner is looked up before the inner coroutine starts and travels as its
            // parameter, so nothing is read through a capture later. A host that was never added
            // gives a null pointer.
            return [](MinerPtr miner) -> QCoro::Task<MinerPtr> { co_return miner; }(byHost.value(host));
        });
        model.setChannel(QStringLiteral("latest"));
    }
    // The miner must be in byHost before the scan starts, because the probe looks it up there. The
    // range begins and ends at the same address, so one call scans one host, and runTask returns
    // when that scan is over.
    std::shared_ptr<FakeMiner> add(const QString &host) {
        auto miner = FakeMiner::at(host);
        byHost.insert(host, miner);
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(host), QHostAddress(host))));
        return miner;
    }
    // The cast holds because the probe hands the manager nothing but FakeMiner objects from
    // byHost.
    FakeMiner &at(int row) const { return static_cast<FakeMiner &>(*manager.at(row)); }
};

// What the proxy should show, worked out the plain way from the miners themselves.
struct Expected {
    // Miners are read live through this reference, so a change to one needs no bookkeeping here.
    // The channel and the absent list are copies that the test must update together with the
    // model.
    const Fleet &fleet;
    QString channel = QStringLiteral("latest");
    // Missing miners known only from the inventory: the rows after the fleet's, in this order.
    std::vector<InventoryEntry> absent{};

    bool isAbsent(int row) const { return row >= fleet.manager.size(); }
    // Valid only for rows where isAbsent is true. With 5 miners in the fleet, row 5 is absent[0]
    // and row 6 is absent[1].
    const InventoryEntry &entry(int row) const { return absent[size_t(row - fleet.manager.size())]; }
    bool passesAbsent(int row, const QString &text, Status status) const {
        const InventoryEntry &known = entry(row);
        const QStringList fields{known.address, known.mac,      known.hostName,
                                 known.model,   known.platform, known.fwVersion};
        // Every word must occur in at least one field, though different words may match different
        // fields. Offers are not searched, as an inventory entry has none here.
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (std::none_of(fields.cbegin(), fields.cend(),
                             [&word](const QString &field) { return field.contains(word, Qt::CaseInsensitive); }))
                return false;
        }
        // Such a miner is not in the fleet, so it cannot be selected or have an update outcome; it
        // passes only these two filters.
        return status == Status::All || status == Status::Missing;
    }

    static QStringList infoTexts(const Miner &miner) {
        const QStringList &info = miner.info();
        // Puts the texts in column order, starting at column 1: the host name is last in info but
        // shown first. value() gives an empty string past the end, so a miner without info still
        // yields five texts.
        return {info.value(4), info.value(0), info.value(1), info.value(2), info.value(3)};
    }
    // Returns an empty string when the channel has no offer. From 2024.9.1 and 2024.10.0 it picks
    // 2024.10.0, since versions are compared by number.
    QString newestOffer(const Miner &miner) const {
        QString newest;
        for (const KorvelUpdate &update : miner.updates()) {
            if (update.channel() == channel &&
                (newest.isEmpty() || NaturalOrder::compare(update.version(), newest, NaturalOrder::Mode::Version) > 0))
                newest = update.version();
        }
        return newest;
    }
    bool passes(int row, const QString &text, Status status) const {
        if (isAbsent(row))
            return passesAbsent(row, text, status);
        const Miner &miner = *fleet.manager.at(row);
        QStringList offered;
        for (const KorvelUpdate &update : miner.updates()) {
            if (update.channel() == channel)
                offered << update.version();
        }
        const QStringList &info = miner.info();
        const QString firmware = miner.fwVersion().value_or(QString());
        // info(2) is left out, so its text cannot be found by the filter although it can be sorted
        // on. Joining the offers with a space cannot create false matches, because the search
        // words are themselves split at spaces.
        const QStringList fields{miner.name(),  miner.hardwareAddress(), info.value(4), info.value(0),
                                 info.value(1), info.value(3),           firmware,      offered.join(QLatin1Char(' '))};
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const bool found = std::any_of(fields.cbegin(), fields.cend(), [&word](const QString &field) {
                return field.contains(word, Qt::CaseInsensitive);
            });
            if (!found)
                return false;
        }
        const MinerUpdateOutcome::Kind last = miner.lastUpdate().kind;
        switch (status) {
        case Status::All:
            return true;
        case Status::Selected:
            return fleet.manager.isSelected(miner);
        case Status::Failed:
            // An outcome that could not be read counts as a failure.
            return last == MinerUpdateOutcome::Kind::Failed || last == MinerUpdateOutcome::Kind::Unreadable;
        case Status::Updated:
            return last == MinerUpdateOutcome::Kind::Succeeded;
        case Status::UpdateAvailable: {
            const QString newest = newestOffer(miner);
            // With unknown firmware, one offer on the channel is enough. Otherwise the newest must
            // be strictly newer: 2024.10.0 counts for a miner on 2024.10.0-rc2, but not for one
            // already on 2024.10.0.
            return !newest.isEmpty() &&
                   (firmware.isEmpty() || NaturalOrder::compare(newest, firmware, NaturalOrder::Mode::Version) > 0);
        }
        case Status::New:
            // This case and the three after it take the mark from the model itself. They check
            // that the proxy filters by the mark, not how the model arrived at it.
            return fleet.model.changeOf(miner) == InventoryChange::New;
        case Status::Missing:
            return fleet.model.changeOf(miner) == InventoryChange::Missing;
        case Status::Moved:
            return fleet.model.changeOf(miner) == InventoryChange::Moved;
        case Status::Changed:
            return fleet.model.changeOf(miner) == InventoryChange::Changed;
        }
        return false;
    }
    // Empty values last whatever the direction; ties in fleet order.
    std::vector<int> rows(const QString &text, Status status, int column, Qt::SortOrder order) const {
        // Filled in fleet order, which is what the stable sort below falls back on for ties. With
        // no sort column the list is returned as it is, whatever the direction.
        std::vector<int> rows;
        for (int row = 0; row < fleet.manager.size() + qsizetype(absent.size()); ++row) {
            if (passes(row, text, status))
                rows.push_back(row);
        }
        if (column == MinerFilterProxy::FleetOrder)
            return rows;
        // The text that a row sorts by in the chosen column. An empty result means the row goes to
        // the end.
        const auto value = [&](int row) -> QString {
            if (isAbsent(row)) {
                const InventoryEntry &known = entry(row);
                // Follows the same columns as a fleet miner, with 4 to 6 empty because the
                // inventory entry has nothing to show there. Column 8 lies past the end and comes
                // out empty too.
                const QStringList values{known.address, known.hostName, known.model, known.platform,
                                         QString(),     QString(),      QString(),   known.mac};
                return values.value(column);
            }
            const Miner &miner = *fleet.manager.at(row);
            if (column == 0)
                return miner.name();
            if (column == 6)
                return newestOffer(miner);
            if (column == 7)
                return miner.hardwareAddress();
            // No labels are told in these tests.
            if (column == 8)
                return QString();
            return infoTexts(miner).at(column - 1);
        };
        const auto compare = [&](int a, int b) {
            if (column == 0)
                return int(QHostAddress(value(a)).toIPv4Address() > QHostAddress(value(b)).toIPv4Address()) -
                       int(QHostAddress(value(a)).toIPv4Address() < QHostAddress(value(b)).toIPv4Address());
            // MACs in one spelling sort as text: as numbers, hex digits would not.
            if (column == 7)
                return value(a).compare(value(b));
            return NaturalOrder::compare(value(a), value(b),
                                         column == 6 ? NaturalOrder::Mode::Version : NaturalOrder::Mode::Text);
        };
        // Descending order flips the test on c instead of reversing the list, since a reversal
        // would also turn ties around and bring empty values to the front.
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const bool aEmpty = value(a).isEmpty();
            const bool bEmpty = value(b).isEmpty();
            // Exactly one is empty, so a goes first just when b is the empty one.
            if (aEmpty != bEmpty)
                return bEmpty;
            // Both are empty and must count as equal; answering true both ways round would break
            // the ordering that stable_sort requires.
            if (aEmpty)
                return false;
            const int c = compare(a, b);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        return rows;
    }
};

// Lists the source row behind each proxy row from top to bottom, the same form that Expected::rows
// returns, so the two can be compared directly.
std::vector<int> shown(const MinerFilterProxy &proxy) {
    std::vector<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows.push_back(proxy.mapToSource(proxy.index(row, 0)).row());
    return rows;
}

QString describe(const std::vector<int> &rows) {
    QStringList texts;
    for (const int row : rows)
        texts << QString::number(row);
    return texts.join(QLatin1Char(','));
}
} // namespace

// Tests the order of names and versions on its own first, then the proxy against Expected over a
// long random run, and last the exact signals that a single change sends.
class TestMinerFilterProxy : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function. The event log is one shared instance, so
    // entries would otherwise carry over from test to test.
    void init() { EventLog::instance().clear(); }

    void naturalOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("version");
        QTest::addColumn<int>("expected");
        QTest::newRow("numbers by value") << "2024.9.1"
                                          << "2024.10.0" << true << -1;
        QTest::newRow("leading zeros do not count") << "2024.09.1"
                                                    << "2024.9.1" << true << 0;
        // Plain text order would put the longer string last; here the suffix marks something
        // earlier than the release.
        QTest::newRow("a release after its candidate") << "2024.3.1"
                                                       << "2024.3.1-rc1" << true << 1;
        QTest::newRow("candidates in order") << "2024.3.1-rc2"
                                             << "2024.3.1-rc10" << true << -1;
        QTest::newRow("a further number comes after") << "2024.3.1"
                                                      << "2024.3.1.1" << true << -1;
        // Both first numbers exceed 64 bits, so converting them to an integer would overflow. The
        // left has 20 digits and the right 21, so the left is smaller.
        QTest::newRow("longer than any integer") << "99999999999999999999.1"
                                                 << "100000000000000000000.0" << true << -1;
        QTest::newRow("empty before everything") << ""
                                                 << "0" << true << -1;
        QTest::newRow("host names by number") << "rig-9"
                                              << "rig-10" << false << -1;
        QTest::newRow("case ignored") << "KX19"
                                      << "kx19" << false << 0;
        QTest::newRow("a name before its longer form") << "KX19"
                                                       << "KX19 Pro" << false << -1;
        // The reverse of character codes, where "1" comes before "a".
        QTest::newRow("letters before numbers") << "rig-a"
                                                << "rig-1" << false << -1;
        // These characters are the digits one and two, which make 12 and so come after 11. Taken
        // as letters they would come first, by the rule of the row above.
        QTest::newRow("digits of other scripts") << QString::fromUtf16(u"rig-\u06F1\u06F2") << "rig-11" << false << 1;
    }
    void naturalOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, version);
        QFETCH(int, expected);
        const auto mode = version ? NaturalOrder::Mode::Version : NaturalOrder::Mode::Text;
        QCOMPARE(NaturalOrder::compare(a, b, mode), expected);
        // Swapping the sides must give the exact opposite, as a sort needs. Both checks compare
        // the value itself, so compare has to return -1, 0 or 1 and no other size.
        QCOMPARE(NaturalOrder::compare(b, a, mode), -expected);
    }

    // Many random changes of the fleet, the selection, the filter and the order: after each, the shown
    // rows are what a plain computation says, and the model's signals keep every view consistent.
    void followsEveryChange() {
        Fleet fleet;
        MinerFilterProxy proxy(&fleet.model);
        // Attached while the fleet is still empty, so it follows the proxy's signals from the
        // first insertion and reports an inconsistency as a test failure.
        QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Expected expected{fleet};
        // A fixed seed repeats the same run with the same standard library, so the step number in
        // a failure message can be reached again.
        std::mt19937 random(20240611);
        // Gives 0 to count - 1. The count must be at least 1, so callers have to rule out an empty
        // list first.
        const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
        QString text;
        Status status = Status::All;
        int column = MinerFilterProxy::FleetOrder;
        Qt::SortOrder order = Qt::AscendingOrder;
        QSet<int> used;

        for (int step = 0; step < 1500; ++step) {
            // The first steps only add miners, so the other actions always have a fleet to pick
            // from.
            const int action = fleet.manager.size() < 5 ? 0 : pick(10);
            // Without the size check the search for an unused number would never end once all 250
            // are taken. Action 0 then falls through to changing a miner's info.
            if (action == 0 && used.size() < 250) {
                int last = 0;
                do
                    last = 1 + pick(250);
                while (used.contains(last));
                used.insert(last);
                fleet.add(QStringLiteral("127.0.1.%1").arg(last));
            } else if (action <= 3) {
                FakeMiner &miner = fleet.at(pick(int(fleet.manager.size())));
                const QString &version = Versions.at(pick(int(Versions.size())));
                QList<KorvelUpdate> offers;
                // Makes none, one or two offers, about a third of them on the other channel.
                // Leaving out the last version keeps an offer from having an empty one.
                for (int i = pick(3); i > 0; --i)
                    offers << offer(pick(3) == 0 ? QStringLiteral("stable") : QStringLiteral("latest"),
                                    Versions.at(pick(int(Versions.size()) - 1)));
                const QString &model = Models.at(pick(int(Models.size())));
                // The order must match the positions that infoTexts and passes read: model first,
                // host name last.
                const QStringList info =
                    model.isEmpty()
                        ? QStringList()
                        : QStringList{model, QStringLiteral("aml"), QStringLiteral("nand"),
                                      QStringLiteral("build-%1").arg(pick(12)), QStringLiteral("rig-%1").arg(pick(30))};
                miner.setInfo(info, version.isEmpty() ? std::nullopt : std::optional(version), offers);
            } else if (action == 4) {
                FakeMiner &miner = fleet.at(pick(int(fleet.manager.size())));
                const auto kind = static_cast<MinerUpdateOutcome::Kind>(pick(5));
                miner.setLastUpdate(outcome(kind));
                miner.changeStatus(true);
            } else if (action == 5) {
                const MinerPtr &miner = fleet.manager.at(pick(int(fleet.manager.size())));
                if (fleet.manager.isSelected(*miner))
                    fleet.manager.deselect(miner);
                else
                    fleet.manager.select(miner);
            } else if (action == 6) {
                text = Words.at(pick(int(Words.size())));
                proxy.setFilterText(text);
            } else if (action == 7) {
                // One number for each of the nine cases that Expected::passes handles.
                status = static_cast<Status>(pick(9));
                proxy.setStatus(status);
            } else if (action == 8) {
                // Gives -1 to 8. The -1 has to be FleetOrder, because rows() returns early for
                // that and would otherwise index the info texts below zero.
                column = pick(10) - 1;
                order = pick(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
                proxy.sortByColumn(column, order);
            } else if (pick(2) == 0) {
                // A scan recorded in the inventory: some miners known by a MAC, some by their address.
                InventoryChanges changes;
                for (int row = 0; row < fleet.manager.size(); ++row) {
                    FakeMiner &miner = fleet.at(row);
                    if (pick(3) == 0)
                        miner.setHardwareAddress(
                            QStringLiteral("02:00:5e:00:01:%1").arg(pick(256), 2, 16, QLatin1Char('0')));
                    InventoryEntry entry;
                    // Read after the MAC may have been set, so the entry names the miner by the
                    // identity it has now.
                    entry.identity = miner.inventoryIdentity();
                    entry.change = static_cast<InventoryChange>(pick(5));
                    // Leaving out the unchanged ones also tests that a miner not mentioned in this
                    // scan loses the mark of an earlier one.
                    if (entry.change != InventoryChange::None)
                        changes.entries.push_back(entry);
                }
                // And miners of the inventory, missing, that the fleet does not hold at all.
                expected.absent.clear();
                for (int i = pick(4); i > 0; --i) {
                    InventoryEntry entry;
                    // Neither this address range nor the MAC prefix below is used for the fleet,
                    // so these entries cannot be taken for a miner it holds.
                    entry.address = QStringLiteral("127.0.2.%1").arg(pick(250) + 1);
                    entry.mac = pick(2) ? QStringLiteral("02:00:5f:00:00:%1").arg(pick(256), 2, 16, QLatin1Char('0'))
                                        : QString();
                    entry.identity = entry.mac.isEmpty() ? entry.address : entry.mac;
                    entry.hostName = QStringLiteral("rig-%1").arg(pick(30));
                    entry.model = Models.at(pick(int(Models.size())));
                    entry.fwVersion = Versions.at(pick(int(Versions.size())));
                    entry.change = InventoryChange::Missing;
                    changes.entries.push_back(entry);
                    // Added in the same order as to the changes, because the absent rows are
                    // expected in that order after the fleet's.
                    expected.absent.push_back(entry);
                }
                FleetOperations::of(fleet.manager).noteInventoryChanges(changes);
            } else if (pick(3) == 0 && !expected.absent.empty()) {
                // The operator forgets one of them.
                const InventoryEntry gone = expected.absent[size_t(pick(int(expected.absent.size())))];
                // Removes each entry with that identity, not just the one picked: the numbers are
                // random, so two entries can share a MAC or an address.
                std::erase_if(expected.absent,
                              [&gone](const InventoryEntry &entry) { return entry.identity == gone.identity; });
                FleetOperations::of(fleet.manager).forgetMissing({gone.identity});
            } else {
                // Set on both sides, as the channel decides the offers column, the update filter
                // and which versions the text filter finds.
                expected.channel = pick(2) ? QStringLiteral("latest") : QStringLiteral("stable");
                fleet.model.setChannel(expected.channel);
            }
            const std::vector<int> want = expected.rows(text, status, column, order);
            const std::vector<int> have = shown(proxy);
            QVERIFY2(
                have == want,
                qPrintable(
                    QStringLiteral("step %1: shown %2, expected %3").arg(step).arg(describe(have), describe(want))));
            for (size_t i = 0; i < have.size(); ++i)
                QCOMPARE(proxy.mapFromSource(fleet.model.index(have[i])).row(), int(i));
        }
    }

    // A row that changes moves alone: the rows around it and the view's place stay.
    void aChangedRowMovesAlone() {
        Fleet fleet;
        for (int last = 2; last <= 6; ++last)
            fleet.add(QStringLiteral("127.0.1.%1").arg(last))
                .get()
                ->setInfo({QStringLiteral("KX19"), QStringLiteral("aml"), QStringLiteral("nand"), QStringLiteral("b"),
                           QStringLiteral("rig-%1").arg(last)},
                          QStringLiteral("1.0"), {offer(QStringLiteral("latest"), QStringLiteral("2.%1").arg(last))});
        MinerFilterProxy proxy(&fleet.model);
        proxy.sortByColumn(MinerFilterProxy::OffersColumn, Qt::DescendingOrder);
        // Rows 0 to 4 are offered 2.2 to 2.6, so descending order shows the last one first.
        QCOMPARE(shown(proxy), (std::vector<int>{4, 3, 2, 1, 0}));
        // The spies start after the first sort, so they count only what the changes below cause.
        QSignalSpy moved(&proxy, &QAbstractItemModel::rowsMoved);
        QSignalSpy layout(&proxy, &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(&proxy, &QAbstractItemModel::dataChanged);
        // Only the offer changes, from 2.2 to 2.10. By number that beats 2.6, so the row goes from
        // last place to first in a single move.
        fleet.at(0).setInfo(fleet.at(0).info(), QStringLiteral("1.0"),
                            {offer(QStringLiteral("latest"), QStringLiteral("2.10"))});
        QCOMPARE(shown(proxy), (std::vector<int>{0, 4, 3, 2, 1}));
        QCOMPARE(moved.size(), 1);
        QCOMPARE(layout.size(), 0);
        // A change that keeps the order moves nothing.
        fleet.at(2).changeStatus(true, {.progress = 0.5});
        QCOMPARE(moved.size(), 1);
        // Source row 2 stands fourth in 0, 4, 3, 2, 1, so the signal must carry proxy row 3 and
        // not the source row.
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 3);
        QCOMPARE(layout.size(), 0);
    }
};

TAVRO_GUILESS_TEST_MAIN(TestMinerFilterProxy)
#include "test_miner_filter_proxy.moc"
