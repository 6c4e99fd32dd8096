// An update against a hostile network: cut downloads, dropped and silent connections, endless
// answers. Each case ends in a failure with its reason; the device receives at most one complete
// image, and only the right one; nothing partial or unverified stays in the image cache.

#include "core/appupdate/app_update_check.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/http/http_limits.h"
#include "core/korvel/korvel_update_cache.h"
#include "core/miner/miner_korvel_os.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

const QHostAddress MinerAddress(QStringLiteral("127.0.1.2"));
const QString InfoPath = QStringLiteral("/api/v1/info");
const QString UnlockPath = QStringLiteral("/api/v1/unlock");
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
const QString CataloguePath = QStringLiteral("/updater/korvelru.php");
constexpr qint64 ImageSize = 300000;

QByteArray sha256Of(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Every file in the image cache's folder, with its digest.
QHash<QString, QByteArray> cacheFiles() {
    QHash<QString, QByteArray> files;
    const QDir folder(KorvelUpdateCache::instance().config().imageDirectory);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, sha256Of(folder.filePath(name)));
    return files;
}

} // namespace

class TestSafeFlashing : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_miners;
    QString m_imageName;
    int m_images = 0;

    SimulatedMiner &device() { return m_miners->miner(MinerAddress); }

    // A fresh image for each attempt, so that no attempt is served from an earlier one's cache.
    void offerFreshImage() {
        m_imageName = QStringLiteral("fw-%1.bin").arg(++m_images);
        const QUrl url = m_host->addImage(m_imageName, {.size = ImageSize});
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", url.toString()}}});
    }

    std::shared_ptr<MinerKorvelOS> found() {
        const auto miner = runTask(MinerKorvelOS::probe(MinerAddress.toString()));
        if (!miner)
            return nullptr;
        runTask(miner->waitForFirstRefresh());
        return std::static_pointer_cast<MinerKorvelOS>(miner);
    }

private slots:
    void initTestCase() {
        // Silent peers are given up on in a moment here, not after the program's 15 and 30 s, and
        // crawling ones after a second, not a minute.
        HttpLimits::current().answerDeadline = 400ms;
        HttpLimits::current().transferStall = 400ms;
        HttpLimits::current().speedFloor.window = 1s;
        MinerKorvelOS::setRestartWatch({.firstDelay = 1h, .interval = 1h, .limit = 1h});
    }

    void init() {
        EventLog::instance().clear();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        m_miners = std::make_unique<MinerSimulator>();
        m_miners->addMiner(MinerAddress).info =
            SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig"));
    }

    void cleanup() {
        m_miners.reset();
        m_host.reset();
    }

    void eachFaultEndsInAFailureAndNeverInABrokenFlash_data() {
        QTest::addColumn<bool>("onDevice"); // the fault is the device's, else the update host's
        QTest::addColumn<QString>("path");  // empty: the image's own path
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("attempts");
        // Every kind of failure that is a sound ending of the fault.
        QTest::addColumn<QList<int>>("failureKinds");
        QTest::addColumn<bool>("bodyArrives"); // the device may receive the whole image once
        using K = Failure::Kind;
        const QList<int> network{int(K::Network)};
        const QList<int> timeOut{int(K::TimeOut)};
        QTest::newRow("image cut short of its length") << false << QString() << "drop" << 20 << network << false;
        QTest::newRow("image chunks cut") << false << QString() << "drop-chunked" << 20 << network << false;
        QTest::newRow("image empty") << false << QString() << "empty" << 1 << QList<int>{int(K::InvalidData)} << false;
        QTest::newRow("image host silent") << false << QString() << "silent" << 1 << timeOut << false;
        // Ten bytes a second: under the speed floor, and each byte well within the stall time.
        QTest::newRow("image host crawls") << false << QString() << "drip:100" << 1 << timeOut << false;
        QTest::newRow("login dropped after its body")
            << true << UnlockPath << "drop-after-body" << 20 << network << false;
        QTest::newRow("login dropped after its headers")
            << true << UnlockPath << "drop-after-headers" << 20 << network << false;
        QTest::newRow("login silent") << true << UnlockPath << "silent" << 1 << timeOut << false;
        QTest::newRow("upload dropped after its body")
            << true << UploadPath << "drop-after-body" << 20 << network << true;
        QTest::newRow("upload dropped after its headers")
            << true << UploadPath << "drop-after-headers" << 20 << network << false;
        QTest::newRow("upload dropped midway") << true << UploadPath << "drop-midway" << 20 << network << false;
        QTest::newRow("upload never answered") << true << UploadPath << "silent" << 1 << timeOut << true;
        // Cut at the answer's size cap, or, when the answer's body is held up after its headers (seen
        // under Wine and on a loaded machine), by the stall rule first: both end the update safely.
        QTest::newRow("upload answer endless")
            << true << UploadPath << "endless" << 1 << QList<int>{int(K::InvalidData), int(K::TimeOut)} << true;
    }
    void eachFaultEndsInAFailureAndNeverInABrokenFlash() {
        QFETCH(bool, onDevice);
        QFETCH(QString, path);
        QFETCH(QString, rule);
        QFETCH(int, attempts);
        QFETCH(QList<int>, failureKinds);
        QFETCH(bool, bodyArrives);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            offerFreshImage();
            const auto miner = found();
            QVERIFY(miner);
            QVERIFY(miner->offerIn(QStringLiteral("latest")));
            const QByteArray image = m_host->imageSha256(m_imageName);
            const QHash<QString, QByteArray> before = cacheFiles();
            const QString faultPath = path.isEmpty() ? QStringLiteral("/images/") + m_imageName : path;
            (onDevice ? device().faults : m_host->faults()).insert(faultPath, HttpFault::fromRule(rule));
            m_miners->clearRequests();
            const int installedBefore = device().updatesInstalled;

            const MinerTransfer outcome = runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest")));
            const QString where = QStringLiteral("attempt %1").arg(attempt);
            QVERIFY2(!outcome.isAccepted(), qPrintable(where));
            QCOMPARE(outcome.result, MinerTransfer::Result::Failed);
            QVERIFY2(!outcome.failureText.isEmpty(), qPrintable(where));
            QVERIFY2(
                failureKinds.contains(int(outcome.failureKind)),
                qPrintable(where +
                           QStringLiteral(": kind %1, %2").arg(int(outcome.failureKind)).arg(outcome.failureText)));
            QVERIFY(miner->status().hasError());

            // At most one whole image reached the device, and only the right one.
            QTest::qWait(30);
            const QList<QByteArray> received = m_miners->imagesReceived(MinerAddress);
            QVERIFY2(received.size() <= (bodyArrives ? 1 : 0),
                     qPrintable(where + QStringLiteral(": %1 images").arg(received.size())));
            for (const QByteArray &digest : received)
                QCOMPARE(digest, image);
            QCOMPARE(device().updatesInstalled, installedBefore);
            QVERIFY2(m_miners->requestsTo(UnlockPath).size() <= 1, qPrintable(where));
            QVERIFY2(m_miners->requestsTo(UploadPath).size() <= 1, qPrintable(where));

            // Nothing partial or unverified stays: every file the attempt left is the whole image.
            const QHash<QString, QByteArray> after = cacheFiles();
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                if (!before.contains(it.key()))
                    QVERIFY2(it.value() == image, qPrintable(where + QStringLiteral(": left ") + it.key()));
            }
            (onDevice ? device().faults : m_host->faults()).remove(faultPath);
        }
    }

    void anImageUrlThatIsNotWebIsRefused() {
        offerFreshImage();
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", "file:///etc/passwd"}}});
        const auto miner = found();
        QVERIFY(miner);
        const MinerTransfer transfer = runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest")));
        QVERIFY(!transfer.isAccepted());
        QVERIFY2(transfer.failureText.contains(QStringLiteral("file:///etc/passwd")), qPrintable(transfer.failureText));
        QVERIFY(m_miners->requestsTo(UploadPath).isEmpty());
        QVERIFY(m_miners->imagesReceived(MinerAddress).isEmpty());
    }

    // A miner whose information or catalogue cannot be read is unreadable, not "nothing to install";
    // the periodic refresh goes on past a silent one.
    void silentAndEndlessAnswersEndTheRefreshNotTheFleet_data() {
        QTest::addColumn<bool>("onDevice");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QList<int>>("failureKinds");
        using K = Failure::Kind;
        // An endless or huge answer is cut at its size cap, or, on a machine too busy to read it fast
        // enough, by the answer's deadline first: either way the refresh ends and nothing is kept.
        const QList<int> cutShort{int(K::InvalidData), int(K::TimeOut)};
        QTest::newRow("information silent") << true << InfoPath << "silent" << QList<int>{int(K::TimeOut)};
        QTest::newRow("information endless") << true << InfoPath << "endless" << cutShort;
        QTest::newRow("information of 150 MB") << true << InfoPath << "huge:150000000" << cutShort;
        QTest::newRow("catalogue silent") << false << CataloguePath << "silent" << QList<int>{int(K::TimeOut)};
        QTest::newRow("catalogue endless") << false << CataloguePath << "endless" << cutShort;
    }
    void silentAndEndlessAnswersEndTheRefreshNotTheFleet() {
        QFETCH(bool, onDevice);
        QFETCH(QString, path);
        QFETCH(QString, rule);
        QFETCH(QList<int>, failureKinds);
        offerFreshImage();
        (onDevice ? device().faults : m_host->faults()).insert(path, HttpFault::fromRule(rule));
        MinerManager manager;
        manager.setRefreshDelay(50ms);
        FleetOperations &operations = FleetOperations::of(manager);
        const ScanResult scanned = runTask(operations.scan(MinerScanRange::fromInterval(MinerAddress, MinerAddress)));
        QVERIFY(scanned.succeeded);
        QCOMPARE(manager.size(), 1);
        runTask(manager.waitForFirstRefreshes());
        const auto &miner = manager.at(0);
        QVERIFY(miner->refreshFailure());
        QVERIFY2(failureKinds.contains(int(miner->refreshFailure()->failureKind)),
                 qPrintable(miner->refreshFailure()->failureText));
        // Refreshes keep coming although every one of them waits for the silent peer.
        const auto refreshes = [] {
            int count = 0;
            for (const EventRecord &record : EventLog::instance().records())
                count += record.message == QLatin1String("Started periodic network scan.");
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refreshes() >= 3, 10000);
        const BulkUpdateResult result = runTask(operations.update(
            UpdatePlan::of({manager.begin(), manager.end()}, {.channel = QStringLiteral("latest")}),
            []() -> QCoro::Task<MinerPasswords> { co_return MinerPasswords(QStringLiteral("pelko")); }));
        QCOMPARE(result.entries.size(), size_t(1));
        QCOMPARE(result.entries[0].outcome.kind, MinerUpdateOutcome::Kind::Unreadable);
        QVERIFY(!result.allSucceeded());
        QVERIFY(m_miners->requestsTo(UnlockPath).isEmpty());
    }

    void aSilentVersionEndpointIsAnError() {
        m_host->faults().insert(QStringLiteral("/updater/version.php"), HttpFault::fromRule(QStringLiteral("silent")));
        EventLog log;
        runTask(AppUpdateCheck::checkForUpdates(log, QStringLiteral("0.0.24"), true, {}));
        QCOMPARE(log.records().size(), size_t(1));
        QCOMPARE(log.records().front().kind, EventRecord::Kind::Error);
        QVERIFY2(log.records().front().message.startsWith(QStringLiteral("Error checking for updates: [")),
                 qPrintable(log.records().front().message));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestSafeFlashing)
#include "test_safe_flashing.moc"
