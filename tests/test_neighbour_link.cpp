// The neighbour table read for real: a veth link from this test's private network namespace to a
// second one where simulated miners listen on test addresses (198.18.0.0/15), each behind an
// interface with a known MAC. A scan must report those MACs; after the miners move to other
// addresses, the next scan reports them as moved, their update history attached, and a roll-back
// finds the miner it recorded by MAC at its new address.

#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/rollback_plan.h"
#include "core/history/update_history.h"
#include "core/miner/miner_scan_range_by_intervals.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString Simulator = QStringLiteral(TAVRO_MINERSIM_PROGRAM);
// Indexed by link number. The scan's results are compared with these texts as they stand, so they
// keep lower case and colons. The first octet 02 marks a locally administered unicast address,
// which keeps them apart from the addresses makers assign to their cards.
const QStringList Macs{QStringLiteral("02:00:5e:10:01:0a"), QStringLiteral("02:00:5e:10:02:0a")};
// Miner i stands on link i, in 198.18.(i+1).0/24; this side of the link is .1 there.
constexpr int MinerCount = 2;
constexpr int Stride = 256;

// Side "a" stays in this namespace and "b" goes to the far one, so link 0 is the pair tvinva0 and
// tvinvb0. initTestCase and leftoverLinks know the test's interfaces by the prefix tvinv, and
// Linux allows an interface name 15 characters at most.
QString linkName(const char *side, int link) {
    return QStringLiteral("tvinv%1%2").arg(QLatin1String(side)).arg(link);
}

QString minerAddress(int link, int host) {
    return QStringLiteral("198.18.%1.%2").arg(link + 1).arg(host);
}

// Runs a command to its end; its error output when it failed.
std::optional<QString> run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false for a program that could not be started. The exit status is
    // looked at before the exit code, which means nothing after a crash.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return std::nullopt;
}

// The far namespace with its miners, and the links to it; everything goes with the object.
class FarLinks final {
public:
    FarLinks() = default;
    FarLinks(const FarLinks &) = delete;
    FarLinks &operator=(const FarLinks &) = delete;
    ~FarLinks() { stop(); }

    // The miners at host `host` of each link. Empty when they answer; else why not.
    QString start(int host) {
        // The shell reports "ready" from inside the new namespace and then blocks on read, because
        // the interfaces it is to set up are moved in only after start has learnt its process id.
        // A fresh namespace has its loopback down, hence the first ip command.
        QString script = QStringLiteral("echo ready; read go; ip link set lo up");
        for (int link = 0; link < MinerCount; ++link) {
            script +=
                QStringLiteral(" && ip link set dev %1 address %2 && ip addr add %3/24 dev %1 && ip link set %1 up")
                    .arg(linkName("b", link), Macs[link], minerAddress(link, host));
        }
        // Joined with && so that the simulator starts only if the ip commands before it worked;
        // otherwise the shell ends and the connection attempts below run out of time. exec puts
        // the simulator in the shell's place under the same process id, so the kill in stop
        // reaches it directly.
        script += QStringLiteral(" && exec %1 --miners %2 --first %3 --stride %4 --update-port 0")
                      .arg(Simulator)
                      .arg(MinerCount)
                      .arg(minerAddress(0, host))
                      .arg(Stride);
        m_far.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_far.start(QStringLiteral("unshare"),
                    {QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        if (!m_far.waitForReadyRead(10000) || !m_far.readLine().startsWith("ready"))
            return QStringLiteral("the second namespace did not start");
        // unshare turns into sh without a fork, so this is the id of a process already inside the
        // new namespace, and ip takes it as the name of that namespace.
        const QString pid = QString::number(m_far.processId());
        for (int link = 0; link < MinerCount; ++link) {
            const QString near = linkName("a", link);
            // The pair is created here and its far end moved by process id; the script on the
            // other side gives that end its MAC and address. The near ends get 02:00:5e:10:0f:01
            // and 02:00:5e:10:0f:02, distinct from Macs, and host 1 of the miner's own /24, which
            // makes the miner a direct neighbour with no router between.
            for (const QStringList &step :
                 {QStringList{"link", "add", near, "type", "veth", "peer", "name", linkName("b", link)},
                  QStringList{"link", "set", linkName("b", link), "netns", pid},
                  QStringList{"link", "set", "dev", near, "address",
                              QStringLiteral("02:00:5e:10:0f:%1").arg(link + 1, 2, 10, QLatin1Char('0'))},
                  QStringList{"addr", "add", minerAddress(link, 1) + QStringLiteral("/24"), "dev", near},
                  QStringList{"link", "set", near, "up"}}) {
                if (const auto failure = run(QStringLiteral("ip"), step))
                    return *failure;
            }
            m_links << near;
        }
        // Releases the shell's read. This must wait until both far ends have been moved, since an
        // ip command on a missing interface would end the script.
        m_far.write("go\n");
        // The simulator listens once it has started: each miner's port accepts a connection.
        for (int link = 0; link < MinerCount; ++link) {
            const QString address = minerAddress(link, host);
            // Each try uses a new socket and waits at most 200 ms. Tries go on for up to 15 s,
            // which has to cover the script's set-up and the simulator's start.
            const bool listening = QTest::qWaitFor(
                [&address] {
                    QTcpSocket socket;
                    socket.connectToHost(address, 80);
                    return socket.waitForConnected(200);
                },
                15000);
            if (!listening)
                return QStringLiteral("no simulated miner answers at ") + address;
        }
        return {};
    }

    // A second call finds no running process and an empty list, so an explicit call may come
    // before the destructor's. What run returns is dropped on purpose: when the pair has already
    // gone with the namespace, the deletion fails.
    void stop() {
        if (m_far.state() != QProcess::NotRunning) {
            m_far.kill();
            m_far.waitForFinished(10000);
        }
        // The far ends went with their namespace, and a veth pair with either end; the near ends are
        // deleted all the same, should the namespace still be held.
        for (const QString &link : std::as_const(m_links))
            run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), link});
        m_links.clear();
    }

private:
    QProcess m_far;
    QStringList m_links;
};

// Hosts 10 to 20 on each link, 11 addresses apiece. Both ends matter: the miners stand at host 10
// before the move and at host 20 after it, and this one range has to find them in both places. The
// near end, host 1, stays outside.
std::shared_ptr<const MinerScanRange> linksRange() {
    std::vector<MinerScanRangeByIntervals::Interval> intervals;
    for (int link = 0; link < MinerCount; ++link)
        intervals.emplace_back(QHostAddress(minerAddress(link, 10)).toIPv4Address(),
                               QHostAddress(minerAddress(link, 20)).toIPv4Address());
    return std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
}

QString leftoverLinks() {
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")});
    ip.waitForFinished(10000);
    const QString text = QString::fromLocal8Bit(ip.readAllStandardOutput());
    QStringList left;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("tvinv")))
            left << line;
    }
    return left.join(QLatin1Char('\n'));
}

} // namespace

// Each test builds the links twice: miners at host 10 in an inner block, then the same MACs at
// host 20. The end of the block tears down the first set, which frees the interface names and near
// addresses for the second.
class TestNeighbourLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Nothing the miners ask of the maker's hosts may leave this process's namespace.
        qputenv("TAVRO_UPDATE_BASE_URL", "http://127.0.0.1:9");
        if (geteuid() != 0)
            QSKIP("needs root in a private network namespace (the test command's unshare -n) to make veth links");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs the ip and unshare programs (iproute2, util-linux)");
        // Never on a real network: only inside the test command's namespace, whose only link is loopback.
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")});
        QVERIFY(ip.waitForFinished(10000));
        for (const QString &line : QString::fromLocal8Bit(ip.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // A tvinv interface is let through here so that the check after the loop fails on it;
            // a skip would hide that an earlier run left it behind.
            if (!line.trimmed().isEmpty() && !line.contains(QLatin1String(": lo:")) &&
                !line.contains(QLatin1String("tvinv")))
                QSKIP("runs only in a private network namespace with nothing but loopback");
        }
        QVERIFY2(leftoverLinks().isEmpty(), qPrintable(leftoverLinks()));
    }

    void aScanReportsTheMacsAndAMoveKeepsTheHistory() {
        QTemporaryDir dir;
        UpdateHistory history(dir.filePath(QStringLiteral("history.sqlite")));
        QVERIFY(history.isOpen());
        // Declared before the FarLinks objects and so destroyed after them: it looks once they
        // have been torn down, whichever way the test ends.
        const auto noLinksLeft = qScopeGuard([] { QVERIFY2(leftoverLinks().isEmpty(), qPrintable(leftoverLinks())); });

        {
            FarLinks links;
            const QString why = links.start(10);
            // The first build may fail for want of rights or kernel support, which skips the test.
            // Once it has worked, the second build further down has no such excuse, and a failure
            // there counts.
            if (!why.isEmpty()) {
                links.stop();
                QSKIP(qPrintable(QStringLiteral("cannot build the veth links: ") + why));
            }
            MinerManager manager;
            FleetOperations &operations = FleetOperations::of(manager);
            const ScanResult scanned = runTask(operations.scan(linksRange()), 60s);
            QVERIFY2(scanned.succeeded, qPrintable(scanned.failureText));
            QCOMPARE(manager.size(), MinerCount);
            for (int link = 0; link < MinerCount; ++link) {
                QCOMPARE(manager.at(link)->name(), minerAddress(link, 10));
                QCOMPARE(manager.at(link)->hardwareAddress(), Macs[link]);
                QCOMPARE(manager.at(link)->inventoryIdentity(), Macs[link]);
            }
            // The history is new, so both miners count as New. This is the scan that the one after
            // the move is compared with.
            const InventoryChanges first = history.recordScan(operations.lastSighting());
            QCOMPARE(first.count(InventoryChange::New), MinerCount);

            UpdateAttempt attempt;
            attempt.endedAt = QDateTime::currentDateTimeUtc();
            attempt.address = manager.at(0)->name();
            attempt.identity = manager.at(0)->inventoryIdentity();
            attempt.mac = manager.at(0)->hardwareAddress();
            attempt.outcome.kind = MinerUpdateOutcome::Kind::Failed;
            history.record(attempt);
        }

        FarLinks moved;
        const QString why = moved.start(20);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        MinerManager manager;
        FleetOperations &operations = FleetOperations::of(manager);
        const ScanResult scanned = runTask(operations.scan(linksRange()), 60s);
        QVERIFY2(scanned.succeeded, qPrintable(scanned.failureText));
        QCOMPARE(manager.size(), MinerCount);
        // Matched by address, this scan would give two New and two Missing miners; two Moved and
        // nothing else show that the MAC decides. The manager is a new one, so the old addresses
        // can come from the history alone.
        const InventoryChanges changes = history.recordScan(operations.lastSighting());
        QCOMPARE(changes.count(InventoryChange::Moved), MinerCount);
        QCOMPARE(changes.count(InventoryChange::New), 0);
        QCOMPARE(changes.count(InventoryChange::Missing), 0);
        for (int link = 0; link < MinerCount; ++link) {
            const InventoryEntry &entry = changes.entries[size_t(link)];
            QCOMPARE(entry.mac, Macs[link]);
            QCOMPARE(entry.address, minerAddress(link, 20));
            QCOMPARE(entry.changedFrom, minerAddress(link, 10));
        }
        // Nothing was recorded at 198.18.1.20. The row is reached through the MAC and still shows
        // the address it was recorded with, 198.18.1.10.
        UpdateHistory::Filter atNewAddress;
        atNewAddress.address = minerAddress(0, 20);
        const QList<UpdateHistory::Row> rows = history.query(atNewAddress);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].attempt.address, minerAddress(0, 10));
        QCOMPARE(rows[0].attempt.mac, Macs[0]);
    }

    // A rollout took the miners from 2024.1.0 to 2024.2.0; then they got new addresses. The roll-back
    // finds the one recorded with its MAC at its new address; the one recorded by its address alone
    // is no longer found, and says so.
    void aRollbackFindsAMinerThatMovedByItsMac() {
        // The catalogue is asked on this side of the links, on loopback.
        UpdateHostSimulator host;
        host.listen();
        qputenv("TAVRO_UPDATE_BASE_URL", host.baseUrl().toString().toUtf8());
        const auto restoreHost = qScopeGuard([] { qputenv("TAVRO_UPDATE_BASE_URL", "http://127.0.0.1:9"); });
        QJsonArray offers;
        for (const char *version : {"2024.2.0", "2024.1.0"})
            offers.append(QJsonObject{
                {"channel", "latest"},
                {"version", version},
                {"label", "SorbexOS"},
                {"url",
                 host.addImage(QStringLiteral("fw-%1.bin").arg(QLatin1String(version)), {.size = 1000}).toString()}});
        host.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"), offers);
        const auto noLinksLeft = qScopeGuard([] { QVERIFY2(leftoverLinks().isEmpty(), qPrintable(leftoverLinks())); });

        QList<UpdateAttempt> recorded;
        {
            FarLinks links;
            const QString why = links.start(10);
            if (!why.isEmpty()) {
                links.stop();
                QSKIP(qPrintable(QStringLiteral("cannot build the veth links: ") + why));
            }
            MinerManager manager;
            const ScanResult scanned = runTask(FleetOperations::of(manager).scan(linksRange()), 60s);
            QVERIFY2(scanned.succeeded, qPrintable(scanned.failureText));
            QCOMPARE(manager.size(), MinerCount);
            for (int link = 0; link < MinerCount; ++link) {
                UpdateAttempt attempt;
                attempt.startedAt = QDateTime::currentDateTimeUtc();
                attempt.endedAt = attempt.startedAt;
                attempt.address = manager.at(link)->name();
                // The second miner's MAC was not known when it was updated.
                attempt.mac = link == 0 ? manager.at(link)->hardwareAddress() : QString();
                attempt.identity = link == 0 ? manager.at(link)->inventoryIdentity() : attempt.address;
                attempt.fromVersion = QStringLiteral("2024.1.0");
                attempt.toVersion = QStringLiteral("2024.2.0");
                attempt.channel = QStringLiteral("latest");
                attempt.rolloutId = QStringLiteral("R1");
                attempt.outcome.kind = MinerUpdateOutcome::Kind::Succeeded;
                recorded << attempt;
            }
        }

        FarLinks moved;
        const QString why = moved.start(20);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        MinerManager manager;
        const ScanResult scanned = runTask(FleetOperations::of(manager).scan(linksRange()), 60s);
        QVERIFY2(scanned.succeeded, qPrintable(scanned.failureText));
        runTask(manager.waitForFirstRefreshes(), 30s);
        const UpdatePlan plan =
            RollbackPlan::of(QStringLiteral("R1"), recorded, {manager.begin(), manager.end()}).plan(UpdateChoices{});
        QCOMPARE(plan.entries().size(), size_t(MinerCount));
        // Entries are told apart by identity, not by position. For the miner found, the plan turns
        // the recorded versions round: from 2024.2.0 back to 2024.1.0.
        for (const UpdatePlan::Entry &entry : plan.entries()) {
            if (entry.identity == Macs[0]) {
                QVERIFY2(entry.isFlashed(), qPrintable(entry.reasonText(QStringLiteral("latest"))));
                QCOMPARE(entry.address, minerAddress(0, 20));
                QCOMPARE(entry.miner->hardwareAddress(), Macs[0]);
                QCOMPARE(entry.from, QStringLiteral("2024.2.0"));
                QCOMPARE(entry.to, QStringLiteral("2024.1.0"));
            } else {
                QCOMPARE(entry.identity, minerAddress(1, 10));
                QCOMPARE(entry.reason, UpdatePlan::Reason::NotFound);
            }
        }
        QCOMPARE(plan.flashedCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNeighbourLink)
#include "test_neighbour_link.moc"
