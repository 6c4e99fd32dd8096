// The update plan as a value: which miners are flashed, from and to which version, in which wave, and
// why the others are not; and the plan of a roll-back, which finds its miners by identity.

#include "core/fleet/rollback_plan.h"
#include "core/fleet/update_plan.h"
#include "fake_miner.h"
#include "test_support.h"

#include <QTest>

namespace {

using Reason = UpdatePlan::Reason;
using Action = UpdatePlan::Action;

// The one channel shared by the offers, the recorded attempts, the plan's choices and the reason
// texts. The roll-back tests leave it out of their choices and still expect it in the plan.
const QString Channel = QStringLiteral("latest");

// "2.0/2.0,1.9" is a miner that runs 2.0 and is offered 2.0 then 1.9; "?" a miner whose catalogue
// was not read; "1.9/" one offered nothing; "-" one that reports no version.
std::shared_ptr<FakeMiner> minerOf(int index, const QString &text) {
    auto miner = FakeMiner::at(QStringLiteral("127.0.44.%1").arg(index + 2));
    // Returns before setInfo, so this miner has no catalogue at all, which a plan must tell apart
    // from a catalogue that was read and is empty.
    if (text == QLatin1String("?"))
        return miner;
    const QString runs = text.section(QLatin1Char('/'), 0, 0);
    // "1.9/" leaves an empty part after the slash. Without SkipEmptyParts, split would give one
    // empty string and the miner would be offered an update with no version, instead of nothing.
    QList<KorvelUpdate> offers;
    for (const QString &version : text.section(QLatin1Char('/'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        offers << KorvelUpdate(Channel, version, QStringLiteral("SorbexOS"), QStringLiteral("http://127.0.0.1/fw"));
    // For "-" the info is still set, only without a version. Such a miner counts as read and can
    // be flashed, unlike "?".
    miner->setInfo({QStringLiteral("rig"), QStringLiteral("S19")},
                   runs == QLatin1String("-") ? std::nullopt : std::optional(runs), offers);
    return miner;
}

std::vector<std::shared_ptr<Miner>> fleetOf(const QStringList &miners) {
    std::vector<std::shared_ptr<Miner>> fleet;
    // The size is read before the push, so it is the index of the miner being added: 0, 1, 2 and
    // so on.
    for (const QString &text : miners)
        fleet.push_back(minerOf(int(fleet.size()), text));
    return fleet;
}

// One letter per entry: F flashed (U upgrade, D downgrade, R reinstall), else the reason's letter.
QString shapeOf(const UpdatePlan &plan) {
    QString shape;
    for (const UpdatePlan::Entry &entry : plan.entries()) {
        switch (entry.reason) {
        case Reason::None:
            // Whatever is neither a downgrade nor a reinstall counts as U, and that includes a
            // miner that reports no version.
            shape += entry.action == Action::Downgrade   ? QLatin1Char('D')
                     : entry.action == Action::Reinstall ? QLatin1Char('R')
                                                         : QLatin1Char('U');
            break;
        case Reason::AlreadyCurrent:
            shape += QLatin1Char('c');
            break;
        case Reason::NoOffer:
            shape += QLatin1Char('n');
            break;
        case Reason::VersionNotOffered:
            shape += QLatin1Char('v');
            break;
        case Reason::Unreadable:
            shape += QLatin1Char('u');
            break;
        // The roll-back reasons end up here. No row of plans() expects "?", so such a reason
        // turning up in an ordinary plan fails the comparison.
        default:
            shape += QLatin1Char('?');
        }
    }
    return shape;
}

// "3,6": the waves' sizes.
QString wavesOf(const UpdatePlan &plan) {
    // A plan without waves gives an empty string, which is what the rows with nothing to flash
    // expect.
    QStringList sizes;
    for (const auto &wave : plan.waves())
        sizes << QString::number(wave.size());
    return sizes.join(QLatin1Char(','));
}

// A finished, successful attempt in roll-out R1, the id both roll-back tests ask for. A test that
// needs another outcome or start time changes it on the returned value.
UpdateAttempt attemptOf(const QString &address, const QString &mac, const QString &from, const QString &to) {
    UpdateAttempt attempt;
    attempt.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    attempt.endedAt = attempt.startedAt.addSecs(60);
    attempt.address = address;
    attempt.mac = mac;
    // The MAC is the identity when there is one, else the address. This decides whether a
    // roll-back can follow a miner that moved.
    attempt.identity = mac.isEmpty() ? address : mac;
    attempt.model = QStringLiteral("S19");
    attempt.fromVersion = from;
    attempt.toVersion = to;
    attempt.channel = Channel;
    attempt.rolloutId = QStringLiteral("R1");
    attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
    return attempt;
}

} // namespace

// Qt Test runs each private slot as a test, and runs it once for each row when a slot of the same
// name ending in _data exists. QFETCH finds its columns by name, so a column and the variable that
// fetches it must be renamed together.
class TestUpdatePlan : public QObject {
    Q_OBJECT

private slots:
    // An empty version takes the channel's first entry; a named one must be among the miner's
    // offers. The shape has one letter per miner, in fleet order.
    void plans_data() {
        QTest::addColumn<QStringList>("miners");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("reinstall");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("waves");
        QTest::addColumn<int>("downgradesToConfirm");

        const QString current = QStringLiteral("2.0/2.0,1.9");
        const QString behind = QStringLiteral("1.9/2.0,1.9");
        // Three current miners, then nine behind. The current ones take no canary places, so the
        // nine flashed split into 3 and 6; counting places over the whole fleet would leave the
        // canary with nothing to flash.
        QStringList currentFirst{current, current, current};
        for (int i = 0; i < 9; ++i)
            currentFirst << behind;
        // Canary 3 and limit 10 throughout: the canary is the first three miners that get an image.
        QTest::newRow("current miners first") << currentFirst << "" << false << "cccUUUUUUUUU"
                                              << "3,6" << 0;
        // Two flashed miners do not fill a canary of 3, so they make a single wave.
        QTest::newRow("current ones reinstalled on request") << QStringList{current, behind} << "" << true << "RU"
                                                             << "2" << 0;
        QTest::newRow("nothing offered, not read, no version reported")
            << QStringList{QStringLiteral("1.9/"), QStringLiteral("?"), QStringLiteral("-/2.0")} << "" << false << "nuU"
            << "1" << 0;
        // Both miners run 1.9, but the second is offered only 2.0. The missing offer is reported,
        // not that it is already current.
        QTest::newRow("a version by name, missing for one")
            << QStringList{behind, QStringLiteral("1.9/2.0")} << "1.9" << false << "cv"
            << "" << 0;
        // 2.0 to 1.9 and 2.1 to 1.9 are downgrades to a version somebody named, so both need
        // confirming; the miner on 1.9 stays as it is.
        QTest::newRow("a version by name that takes some back")
            << QStringList{current, behind, QStringLiteral("2.1/2.0,1.9")} << "1.9" << false << "DcD"
            << "2" << 2;
        // The channel's first entry is what the maker offers everyone: not asked about.
        QTest::newRow("the channel's first entry older than a miner runs")
            << QStringList{QStringLiteral("2.1/2.0"), behind} << "" << false << "DU"
            << "2" << 0;
        // No wave at all is expected here, not one empty wave.
        QTest::newRow("nothing to flash") << QStringList{current, current} << "" << false << "cc"
                                          << "" << 0;
    }
    void plans() {
        QFETCH(QStringList, miners);
        QFETCH(QString, version);
        QFETCH(bool, reinstall);
        QFETCH(QString, shape);
        QFETCH(QString, waves);
        QFETCH(int, downgradesToConfirm);
        const std::vector<std::shared_ptr<Miner>> fleet = fleetOf(miners);
        UpdateChoices choices;
        choices.channel = Channel;
        choices.version = version;
        choices.reinstall = reinstall;
        choices.staged = true;
        choices.canary = WavePlan::Canary{3, false};
        choices.limit = 10;
        const UpdatePlan plan = UpdatePlan::of(fleet, choices);

        QCOMPARE(shapeOf(plan), shape);
        QCOMPARE(wavesOf(plan), waves);
        QCOMPARE(plan.downgradesToConfirm(), qsizetype(downgradesToConfirm));
        // The expected count comes from the shape: "DcD" gives 2. The pattern is case-sensitive,
        // which keeps "u" for unreadable apart from "U" for upgrade.
        QCOMPARE(plan.flashedCount(), qsizetype(shape.count(QRegularExpression(QStringLiteral("[UDR]")))));
        // The waves hold the flashed entries in the plan's order, and each entry knows its wave.
        std::vector<std::shared_ptr<Miner>> inWaves;
        for (size_t wave = 0; wave < plan.waves().size(); ++wave) {
            for (const UpdatePlan::Entry &entry : plan.waves()[wave]) {
                // Entries number their waves from 1, because 0 means not flashed; the check on
                // isFlashed below relies on that.
                QCOMPARE(entry.wave, int(wave) + 1);
                inWaves.push_back(entry.miner);
            }
        }
        // Compares pointers, so these must be the same miner objects in the same order, not just
        // equal-looking ones.
        QCOMPARE(inWaves, plan.flashedMiners());
        std::vector<std::shared_ptr<Miner>> flashedInOrder;
        for (const UpdatePlan::Entry &entry : plan.entries()) {
            QCOMPARE(entry.isFlashed(), entry.wave > 0);
            QCOMPARE(entry.reasonText(Channel).isEmpty(), entry.isFlashed());
            // What is flashed says the exact version it installs; what is current says the one it runs.
            if (entry.isFlashed() || entry.reason == Reason::AlreadyCurrent)
                QVERIFY(!entry.to.isEmpty());
            // An entry that is passed over must not carry a successful outcome, or it would read
            // as an update that took place.
            if (entry.isFlashed())
                flashedInOrder.push_back(entry.miner);
            else
                QVERIFY(entry.outcome.kind != MinerUpdateOutcome::Kind::Succeeded);
        }
        QCOMPARE(flashedInOrder, plan.flashedMiners());

        // All at once, the same miners in one wave.
        choices.staged = false;
        // Only staged differs from the first plan, so the shape and the flashed miners must stay
        // the same and just the split into waves may change.
        const UpdatePlan atOnce = UpdatePlan::of(fleet, choices);
        QCOMPARE(shapeOf(atOnce), shape);
        QCOMPARE(atOnce.waves().size(), plan.flashedCount() > 0 ? size_t(1) : size_t(0));
        QCOMPARE(atOnce.flashedMiners(), plan.flashedMiners());
    }

    // A roll-back finds each miner by what it is known by: a MAC wherever the miner went, an address
    // only where it was.
    void rollbackFindsMinersByIdentity_data() {
        QTest::addColumn<QString>("recordedAddress");
        QTest::addColumn<QString>("recordedMac");
        QTest::addColumn<QString>("nowAddress"); // empty: not in the fleet
        QTest::addColumn<QString>("nowMac");
        QTest::addColumn<QString>("nowRuns");
        QTest::addColumn<Reason>("reason");

        const QString mac = QStringLiteral("02:00:00:00:00:07");
        QTest::newRow("moved to another address, same MAC")
            << "127.0.44.2" << mac << "127.0.44.9" << mac << "2.0" << Reason::None;
        // An unread MAC does not contradict the recorded one, so the address is enough to find the
        // miner.
        QTest::newRow("at its address, its MAC not read this time") << "127.0.44.2" << mac << "127.0.44.2"
                                                                    << ""
                                                                    << "2.0" << Reason::None;
        // Here the MAC was read and differs, so the matching address must not get a stranger
        // flashed.
        QTest::newRow("another miner at its old address") << "127.0.44.2" << mac << "127.0.44.2"
                                                          << "02:00:00:00:00:08"
                                                          << "2.0" << Reason::NotFound;
        QTest::newRow("known by its address, still there") << "127.0.44.2"
                                                           << ""
                                                           << "127.0.44.2" << mac << "2.0" << Reason::None;
        // The attempt recorded no MAC, so nothing ties it to the miner now at 127.0.44.9.
        QTest::newRow("known by its address, gone from it") << "127.0.44.2"
                                                            << ""
                                                            << "127.0.44.9" << mac << "2.0" << Reason::NotFound;
        // The roll-out went from 1.9 to 2.0. A miner on 2.1 runs neither, so it is left alone.
        QTest::newRow("moved and changed by someone else since")
            << "127.0.44.2" << mac << "127.0.44.9" << mac << "2.1" << Reason::ChangedSince;
        QTest::newRow("moved and already back on its previous version")
            << "127.0.44.2" << mac << "127.0.44.9" << mac << "1.9" << Reason::AlreadyPrevious;
    }
    void rollbackFindsMinersByIdentity() {
        QFETCH(QString, recordedAddress);
        QFETCH(QString, recordedMac);
        QFETCH(QString, nowAddress);
        QFETCH(QString, nowMac);
        QFETCH(QString, nowRuns);
        QFETCH(Reason, reason);
        std::vector<std::shared_ptr<Miner>> fleet;
        auto miner = FakeMiner::at(nowAddress);
        // The version to return to, 1.9, is last in the list. A plan that took the channel's first
        // entry would aim at 2.1 and fail the check on entry.to.
        miner->setInfo({QStringLiteral("rig"), QStringLiteral("S19")}, nowRuns,
                       {KorvelUpdate(Channel, QStringLiteral("2.1"), QStringLiteral("SorbexOS"), QStringLiteral("x")),
                        KorvelUpdate(Channel, QStringLiteral("2.0"), QStringLiteral("SorbexOS"), QStringLiteral("x")),
                        KorvelUpdate(Channel, QStringLiteral("1.9"), QStringLiteral("SorbexOS"), QStringLiteral("x"))});
        miner->setHardwareAddress(nowMac);
        fleet.push_back(miner);

        const QList<UpdateAttempt> attempts{
            attemptOf(recordedAddress, recordedMac, QStringLiteral("1.9"), QStringLiteral("2.0"))};
        UpdateChoices choices;
        choices.canary = WavePlan::Canary{1, false};
        const UpdatePlan plan = RollbackPlan::of(QStringLiteral("R1"), attempts, fleet).plan(choices);
        // A miner that was not found still has its entry, so the plan can say what became of it.
        QCOMPARE(plan.entries().size(), size_t(1));
        const UpdatePlan::Entry &entry = plan.entries().front();
        QCOMPARE(entry.reason, reason);
        // The choices passed in set neither the roll-out nor the channel; the roll-back plan has
        // to fill in both.
        QCOMPARE(plan.choices().undoesRollout, QStringLiteral("R1"));
        QCOMPARE(plan.choices().channel, Channel);
        // Without a miner there is only the recorded address to show. The return matters, as the
        // checks below expect a miner.
        if (reason == Reason::NotFound) {
            QVERIFY(!entry.miner);
            QCOMPARE(entry.address, recordedAddress);
            QCOMPARE(entry.reasonText(Channel), QStringLiteral("no longer found"));
            return;
        }
        // Found, it is rolled back where it is now.
        QCOMPARE(entry.miner, std::shared_ptr<Miner>(miner));
        QCOMPARE(entry.address, nowAddress);
        // This is the version running now, such as 2.1 in the changed-since row, not the one the
        // attempt installed.
        QCOMPARE(entry.from, nowRuns);
        QCOMPARE(entry.to, QStringLiteral("1.9"));
        if (reason == Reason::None) {
            QCOMPARE(entry.action, Action::Downgrade);
            QCOMPARE(plan.flashedMiners(), fleet);
            // Asked for as a roll-back: not a downgrade to confirm again.
            QCOMPARE(plan.downgradesToConfirm(), 0);
        }
    }

    // Two tries of one miner that moved between them are one miner: it gets back what it ran before
    // the first.
    void triesAtTwoAddressesAreOneMiner() {
        const QString mac = QStringLiteral("02:00:00:00:00:07");
        auto miner = FakeMiner::at(QStringLiteral("127.0.44.9"));
        miner->setInfo({QStringLiteral("rig"), QStringLiteral("S19")}, QStringLiteral("2.0"),
                       {KorvelUpdate(Channel, QStringLiteral("1.8"), QStringLiteral("SorbexOS"), QStringLiteral("x"))});
        miner->setHardwareAddress(mac);
        UpdateAttempt first =
            attemptOf(QStringLiteral("127.0.44.2"), mac, QStringLiteral("1.8"), QStringLiteral("2.0"));
        // A failed first try still counts: its starting version, 1.8, is the one to restore.
        first.outcome.kind = MinerUpdateOutcome::Kind::Failed;
        UpdateAttempt second =
            attemptOf(QStringLiteral("127.0.44.9"), mac, QStringLiteral("1.9"), QStringLiteral("2.0"));
        // Both attempts take their start from the clock, moments apart, so the order is set
        // explicitly.
        second.startedAt = first.startedAt.addSecs(600);
        // The later attempt is passed first, so the earliest must be found by start time and not
        // by position. Taking the second attempt would give 1.9, which this miner is not even
        // offered.
        const UpdatePlan plan = RollbackPlan::of(QStringLiteral("R1"), {second, first}, {miner}).plan(UpdateChoices{});
        QCOMPARE(plan.entries().size(), size_t(1));
        QCOMPARE(plan.entries().front().to, QStringLiteral("1.8"));
        QVERIFY(plan.entries().front().isFlashed());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdatePlan)
#include "test_update_plan.moc"
