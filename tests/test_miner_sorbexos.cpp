/*
 * Drives MinerKorvelOS over real HTTP against simulated devices on loopback addresses and a
 * simulated update host, and MinerManager's scan over the same devices. Control runs from probing
 * a host, through the first refresh that reads the device's information and the update catalogue,
 * to an update that logs in, downloads the image and uploads it. A test shapes the simulators'
 * answers, runs the task to its end, then checks the miner's state, the requests the simulators
 * recorded and the event log. The log, the restart watch and the image cache belong to the
 * process, so they have to be reset, or avoided with fresh names, between tests.
 */
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/miner_manager.h"
#include "core/miner/miner_korvel_os.h"
#include "memory_password_memory.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

using namespace std::chrono_literals;
using MinerPtr = std::shared_ptr<Miner>;

namespace {
const QHostAddress minerAddress(QStringLiteral("127.0.1.2"));
const QString base = QStringLiteral("http://127.0.1.2/");

// A complete answer for /api/v1/info. The host name sits two objects deep, in
// system.network_status, so a test that wants to change it has to replace the whole "system"
// member. Tests pass another version to see whether an answer was taken over.
QJsonObject deviceInfo(const QString &model = QStringLiteral("S19"), const QString &fw = QStringLiteral("2024.1")) {
    return QJsonObject{
        {"model", model},         {"platform", "aml"},
        {"install_type", "nand"}, {"build_name", "release"},
        {"fw_version", fw},       {"system", QJsonObject{{"network_status", QJsonObject{{"hostname", "rig-1"}}}}}};
}

// Collects the messages of one kind in the order of the log. The log also holds what probing and
// the first refresh wrote, so a test that counts messages clears it right before the step it
// checks.
QStringList messages(EventRecord::Kind kind) {
    QStringList result;
    for (const EventRecord &record : EventLog::instance().records())
        if (record.kind == kind)
            result << record.message;
    return result;
}

// The status after every change signal of a miner.
struct StatusTrail {
    // Copies taken at the time of each signal, so later changes of the miner don't alter them.
    // Declared before the context, so it is destroyed after it: the connection is gone before the
    // list is.
    QList<MinerStatus> seen;
    // Ends the connection with the trail: the miner can outlive it, still watching for the device to
    // come back after an update when the test is over.
    QObject context;
    // The lambda keeps the address of this trail, so a trail has to stay where it was made; the
    // QObject member already rules out copying it.
    explicit StatusTrail(Miner &miner) {
        QObject::connect(&miner, &Miner::changed, &context, [this, &miner] { seen << miner.status(); });
    }
};
} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for data-driven ones
// around each row, so a row starts with fresh simulators, one device and an empty log.
class TestMinerSorbexOS : public QObject {
    Q_OBJECT

    std::unique_ptr<MinerSimulator> m_miners;
    std::unique_ptr<UpdateHostSimulator> m_host;
    // Where both entries of the default catalogue point; a test can make the download fail by
    // setting a fault on its path.
    QUrl m_imageUrl;
    // Goes up in each init(), so also for each data row. Tests rebuild the current image name from
    // it, as in "fw-%1.bin".
    int m_image = 0;

    // Looked up on each call because init() replaces the simulator; a reference from it must not
    // be kept beyond the test.
    SimulatedMiner &device() { return m_miners->miner(minerAddress); }

    MinerPtr probe(const QString &host = QStringLiteral("127.0.1.2")) { return runTask(MinerKorvelOS::probe(host)); }
    // Probes the default device and waits until its first refresh is over, so that information,
    // version and updates are loaded and one request each to the information and the catalogue has
    // been recorded. Returns null when the probe finds no miner. Changes to the device or the
    // catalogue that the first refresh should see have to be made before this call.
    std::shared_ptr<MinerKorvelOS> found() {
        MinerPtr miner = probe();
        if (!miner)
            return nullptr;
        // Without this wait the first refresh would still be running while the test changes the
        // device or clears the log, and its requests and messages would mix with those being
        // checked.
        runTask(miner->waitForFirstRefresh());
        return std::static_pointer_cast<MinerKorvelOS>(miner);
    }

private slots:
    void init() {
        EventLog::instance().clear();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Set before a miner is probed, because the first refresh already asks this host for the
        // catalogue.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        // A fresh image name per test: the process's cache outlives each test.
        const QString name = QStringLiteral("fw-%1.bin").arg(++m_image);
        // The hour of max-age lets a second update in the same test take the image from the cache
        // instead of asking the host again.
        m_imageUrl = m_host->addImage(name, {.size = 100000, .cacheControl = "max-age=3600"});
        // Both channels offer the same image under different versions, 2.0 for latest and 1.9 for
        // stable. The order counts: refreshReadsInformationAndUpdates expects the stable entry at
        // index 1.
        m_host->setCatalogue(
            "S19", "aml", "nand",
            QJsonArray{
                QJsonObject{
                    {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", m_imageUrl.toString()}},
                QJsonObject{
                    {"channel", "stable"}, {"version", "1.9"}, {"label", "SorbexOS"}, {"url", m_imageUrl.toString()}}});
        m_miners = std::make_unique<MinerSimulator>();
        SimulatedMiner &miner = m_miners->addMiner(minerAddress);
        miner.info = deviceInfo();
    }
    // The restart watch is a setting of the whole process, so the short delays some tests choose
    // are put back here, or they would carry over into the tests after them.
    void cleanup() {
        m_miners.reset();
        m_host.reset();
        MinerKorvelOS::setRestartWatch({});
    }

    void probeRecognisesTheMarker_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("isMiner");
        QTest::newRow("marker") << QByteArray("<html><title>SorbexOS</title></html>") << 200 << true;
        // The marker is matched with its capitals; the same word in lower case is not enough.
        QTest::newRow("lower case only") << QByteArray("<html>sorbexos</html>") << 200 << false;
        // The text of the page decides, not the status: an error page that carries the marker
        // still makes a miner.
        QTest::newRow("404 with marker") << QByteArray("not found, SorbexOS") << 404 << true;
    }
    void probeRecognisesTheMarker() {
        QFETCH(QByteArray, page);
        QFETCH(int, status);
        QFETCH(bool, isMiner);
        device().page = page;
        // A page with status 200 is served by the device itself; another status needs a fault,
        // which then has to bring the page along as its body.
        if (status != 200)
            device().faults.insert(QStringLiteral("/"), HttpFault{.status = status, .body = page});
        const MinerPtr miner = probe();
        QCOMPARE(bool(miner), isMiner);
        // The exchange is logged either way: request then response, paired.
        const auto &records = EventLog::instance().records();
        // At least two, not exactly two: when a miner is recognised, its first refresh may already
        // have logged requests of its own. The probe's exchange comes first either way.
        QVERIFY(records.size() >= 2);
        QCOMPARE(records[0].kind, EventRecord::Kind::HttpRequest);
        QCOMPARE(records[0].url, base);
        QCOMPARE(records[0].method, QStringLiteral("GET"));
        QCOMPARE(records[1].kind, EventRecord::Kind::HttpResponse);
        QCOMPARE(records[1].exchangeId, records[0].exchangeId);
        QCOMPARE(records[1].status, status);
        QCOMPARE(records[1].body, QString::fromUtf8(page));
        if (miner) {
            QCOMPARE(miner->toString(), QStringLiteral("MinerKorvelOS@") + base);
            QCOMPARE(miner->name(), QStringLiteral("127.0.1.2"));
            // Lets the refresh that follows a successful probe finish before cleanup() takes the
            // simulators away.
            runTask(miner->waitForFirstRefresh());
        }
    }

    // Covers two ways of getting no answer: a host that stays silent until the probe gives up, and
    // an address where nobody listens. Neither leaves a record, unlike an answer without the
    // marker, which is logged.
    void probeWithoutAnswerLogsNothing() {
        m_miners->addSilentHost(QHostAddress(QStringLiteral("127.0.1.3")));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!probe(QStringLiteral("127.0.1.3")));
        // The lower bound shows that the probe really waited for a slow host, the upper one that
        // it does not wait much beyond five seconds.
        QVERIFY2(clock.elapsed() >= 4900 && clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!probe(QStringLiteral("127.0.1.4"))); // nobody listens
        QVERIFY(EventLog::instance().records().empty());
    }

    void refreshReadsInformationAndUpdates() {
        const auto miner = found();
        QVERIFY(miner);
        // The order is fixed: model, platform, install type, build name, host name. The firmware
        // version is kept apart from this list.
        QCOMPARE(miner->info(), (QStringList{"S19", "aml", "nand", "release", "rig-1"}));
        QCOMPARE(miner->fwVersion(), std::optional<QString>(QStringLiteral("2024.1")));
        QCOMPARE(miner->updates().size(), 2);
        QCOMPARE(miner->updates().at(1).version(), QStringLiteral("1.9"));
        const auto catalogue = m_host->requestsTo(QStringLiteral("/updater/korvelru.php"));
        QCOMPARE(catalogue.size(), 1);
        // The query is built from the information just read, so the catalogue can only be asked
        // after the device has answered.
        QCOMPARE(catalogue.at(0).query, QByteArray("minerName=S19&platform=aml&installationType=nand"));
    }

    // Absent and null are treated alike: the build name falls back to "korvel", the model,
    // platform and host name to "unknown", and the version to no value. The install type was left
    // in and keeps its own value. A member of the wrong type is a failure instead, as the next
    // test shows.
    void absentAndNullMembersGetDefaults() {
        QJsonObject info = deviceInfo();
        info.remove("model");
        info.remove("platform");
        info.remove("build_name");
        info["fw_version"] = QJsonValue::Null;
        info["system"] = QJsonObject{{"network_status", QJsonObject{{"hostname", QJsonValue::Null}}}};
        device().info = info;
        const auto miner = found();
        QCOMPARE(miner->info(), (QStringList{"unknown", "unknown", "nand", "korvel", "unknown"}));
        QVERIFY(!miner->fwVersion());
    }

    // Every failure of the information names its request.
    void failedRefreshKeepsWhatWasThere_data() {
        // "change" names what is done to the device's answer; for "null", "5" and "[{}]" it is
        // also the very body that is sent.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        const QString request = QStringLiteral("[http://127.0.1.2/api/v1/info] ");
        QJsonParseError notJson;
        // The expected text and offset are taken from Qt's own parser, so the row does not depend
        // on how Qt words the error.
        QJsonDocument::fromJson("<html>", &notJson);
        // Unlike the model or the build name, "system" has no default: an answer without it is
        // refused as a whole.
        QTest::newRow("no system") << "no system" << request + R"(TypeError: "system" is absent, not an object)";
        QTest::newRow("model a number") << "model number"
                                        << request + R"(TypeError: "model" is a number, not a string)";
        QTest::newRow("not json")
            << "not json"
            << request +
                   QStringLiteral("FormatException: %1 at offset %2").arg(notJson.errorString()).arg(notJson.offset);
        QTest::newRow("null") << "null" << request + "TypeError: the answer is null, not an object";
        QTest::newRow("a number") << "5" << request + "TypeError: the answer is a number, not an object";
        QTest::newRow("a list") << "[{}]" << request + "TypeError: the answer is a list, not an object";
        QTest::newRow("status 500") << "500" << request + "server returned 500";
    }
    void failedRefreshKeepsWhatWasThere() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        const auto miner = found();
        const QStringList infoBefore = miner->info();
        // The answer carries a new version on purpose. If a refresh took over some members before
        // it met the bad one, 2025.9 would show up below in place of 2024.1.
        QJsonObject info = deviceInfo(QStringLiteral("S19"), QStringLiteral("2025.9"));
        if (change == "no system")
            info.remove("system");
        else if (change == "model number")
            info["model"] = 19;
        device().info = info;
        // A fault replaces the device's answer, so in these cases the information set above is
        // never sent.
        if (change == "not json")
            device().faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.body = QByteArray("<html>")});
        if (change == "null" || change == "5" || change == "[{}]")
            device().faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.body = change.toUtf8()});
        if (change == "500")
            device().faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.status = 500});
        EventLog::instance().clear();
        runTask(miner->refresh());
        const QStringList errors = messages(EventRecord::Kind::Error);
        QCOMPARE(errors.size(), 1);
        // The log puts the miner's address before the reason, while the failure kept on the miner
        // holds the reason alone.
        QCOMPARE(errors[0], QStringLiteral("Failed to refresh Miner http://127.0.1.2/: ") + reason);
        QVERIFY(miner->refreshFailure());
        QCOMPARE(miner->refreshFailure()->failureText, reason);
        // The status 500 is the one row of kind HttpStatus; the others got an answer that could be
        // read but made no sense.
        QCOMPARE(miner->refreshFailure()->failureKind,
                 change == "500" ? Failure::Kind::HttpStatus : Failure::Kind::InvalidData);
        QCOMPARE(miner->info(), infoBefore);
        QCOMPARE(miner->fwVersion(), std::optional<QString>(QStringLiteral("2024.1")));
        QCOMPARE(miner->updates().size(), 2);
    }

    // The two halves of a refresh stand on their own: the information is taken over even when the
    // catalogue then fails, so the version becomes 2025.2 while the two updates of the earlier
    // refresh stay.
    void catalogueFailureKeepsUpdates() {
        const auto miner = found();
        // The URL's own escapes (%2B, %2F) stay as they are in the message.
        device().info = deviceInfo(QStringLiteral("S19+/2"), QStringLiteral("2025.2"));
        m_host->faults().insert(QStringLiteral("/updater/korvelru.php"), HttpFault{.status = 404});
        EventLog::instance().clear();
        runTask(miner->refresh());
        QCOMPARE(miner->fwVersion(), std::optional<QString>(QStringLiteral("2025.2")));
        QCOMPARE(miner->updates().size(), 2);
        // The model "S19+/2" has to be escaped: "+" becomes %2B and "/" becomes %2F, so that
        // neither is read as a part of the query's syntax.
        const QString url =
            m_host->baseUrl().toString() +
            QStringLiteral("/updater/korvelru.php?minerName=S19%2B%2F2&platform=aml&installationType=nand");
        QCOMPARE(messages(EventRecord::Kind::Error),
                 QStringList{QStringLiteral("Failed to refresh Miner http://127.0.1.2/: Exception: [") + url +
                             QStringLiteral("] server returned 404")});
    }

    // Miners of one model that read the catalogue at the same time share one query and its outcome,
    // an answer or a failure; a query after that outcome is a new one.
    void minersOfOneModelShareOneCatalogueQuery_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }
    void minersOfOneModelShareOneCatalogueQuery() {
        QFETCH(int, status);
        const QString path = QStringLiteral("/updater/korvelru.php");
        // The delay keeps the first query open while the other miners are probed and come to ask
        // as well; with a fast answer they would find no query to share.
        HttpFault slow{.delayMs = 400};
        if (status != 200)
            slow.status = status;
        m_host->faults().insert(path, slow);
        QList<MinerPtr> miners;
        for (int last = 2; last <= 5; ++last) {
            const QString host = QStringLiteral("127.0.1.%1").arg(last);
            if (last > 2)
                m_miners->addMiner(QHostAddress(host)).info = deviceInfo();
            miners << probe(host);
            QVERIFY(miners.last());
        }
        // The waiting has its own loop: waiting inside the loop above would finish one miner's
        // refresh before the next is probed, and the queries would never overlap.
        for (const MinerPtr &miner : miners)
            runTask(miner->waitForFirstRefresh());
        QCOMPARE(m_host->requestsTo(path).size(), 1);
        for (const MinerPtr &miner : miners) {
            // These miners had no earlier catalogue, so a failure leaves them with no updates at
            // all.
            QCOMPARE(miner->updates().size(), status == 200 ? 2 : 0);
            QCOMPARE(bool(miner->refreshFailure()), status != 200);
            if (status != 200)
                QVERIFY2(miner->refreshFailure()->failureText.contains(path + QStringLiteral("?minerName=S19")),
                         qPrintable(miner->refreshFailure()->failureText));
        }
        // With the fault gone the next refresh must send a second request, even after a failure:
        // an outcome is shared with those who were waiting for it, not kept for later.
        m_host->faults().remove(path);
        runTask(miners.first()->refresh());
        QCOMPARE(m_host->requestsTo(path).size(), 2);
        QCOMPARE(miners.first()->updates().size(), 2);
    }

    void updateSendsExactlyWhatTheDeviceExpects() {
        const auto miner = found();
        device().password = QStringLiteral("s3cret-pw");
        StatusTrail trail(*miner);
        EventLog::instance().clear();
        QVERIFY(runTask(miner->update(QStringLiteral("s3cret-pw"), QStringLiteral("stable"))).isAccepted());

        const auto logins = m_miners->requestsTo(QStringLiteral("/api/v1/unlock"));
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].method, QByteArray("POST"));
        // Compared byte for byte, so the login body has to stay compact JSON with "pw" as its
        // single member.
        QCOMPARE(logins[0].body, QByteArray(R"({"pw":"s3cret-pw"})"));
        QCOMPARE(logins[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));

        const auto uploads = m_miners->requestsTo(QStringLiteral("/api/v1/firmware/update"));
        QCOMPARE(uploads.size(), 1);
        const RecordedRequest &upload = uploads[0];
        QCOMPARE(upload.header("Authorization"), "Bearer " + miner->token()->toUtf8());
        QVERIFY(upload.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // The length announced has to match the bytes that arrived, which means the size of the
        // multipart body is known before sending starts.
        QCOMPARE(upload.header("Content-Length").toLongLong(), upload.bodySize);
        QCOMPARE(upload.parts.size(), 2);
        // The order of the parts is checked too: the setting first, then the image. Neither
        // carries a file name.
        QCOMPARE(upload.parts[0].name, QByteArray("keep_settings"));
        QVERIFY(!upload.parts[0].fileName);
        QCOMPARE(upload.parts[0].data, QByteArray("true"));
        QCOMPARE(upload.parts[1].name, QByteArray("file"));
        QVERIFY(!upload.parts[1].fileName);
        QCOMPARE(upload.parts[1].contentType, QByteArray("application/octet-stream"));
        // The simulator makes the image's bytes from its name and size, so the expected content
        // can be made again here; it proves that the image passed through the download and the
        // upload unchanged.
        QCOMPARE(upload.parts[1].data,
                 UpdateHostSimulator::imageBytes(QStringLiteral("fw-%1.bin").arg(m_image), 100000));
        QCOMPARE(device().updatesInstalled, 1);

        QCOMPARE(miner->status().progress(), 1.0);
        QVERIFY(miner->status().hasSuccess());
        QVERIFY(!miner->status().hasError());
        // The login has no measurable progress: hasProgress() is false while progress() reads 0.0.
        QVERIFY(!trail.seen.first().hasProgress());
        QCOMPARE(trail.seen.first().progress(), 0.0);
        // Uploading is likewise unmeasured but stands at 0.75. Comparing with == is fine, as 0.75
        // has an exact binary form.
        const auto uploading = std::find_if(trail.seen.cbegin(), trail.seen.cend(),
                                            [](const MinerStatus &s) { return s.progress() == 0.75; });
        QVERIFY(uploading != trail.seen.cend() && !uploading->hasProgress());

        // An update is written as channel/label-version@url.
        const QString entry = QStringLiteral("stable/SorbexOS-1.9@") + m_imageUrl.toString();
        QCOMPARE(messages(EventRecord::Kind::Information),
                 (QStringList{QStringLiteral("Update ") + entry + QStringLiteral(" fetched from Online."),
                              QStringLiteral("Update installation succeeded on Miner http://127.0.1.2/.")}));

        // Neither the password nor the token reaches the log.
        for (const EventRecord &record : EventLog::instance().records()) {
            QVERIFY(!record.body.contains(QStringLiteral("s3cret-pw")));
            QVERIFY(!record.body.contains(*miner->token()));
            for (const auto &[name, value] : record.headers)
                QVERIFY(!value.contains(miner->token()->toUtf8()));
        }
        const auto &records = EventLog::instance().records();
        // The log holds other exchanges as well, so the response to the upload is found through
        // the exchange id of its request.
        const auto uploadRequest = std::find_if(records.cbegin(), records.cend(), [](const EventRecord &r) {
            return r.kind == EventRecord::Kind::HttpRequest && r.url.endsWith(QStringLiteral("api/v1/firmware/update"));
        });
        QVERIFY(uploadRequest != records.cend());
        QVERIFY(std::any_of(records.cbegin(), records.cend(), [&](const EventRecord &r) {
            return r.kind == EventRecord::Kind::HttpResponse && r.exchangeId == uploadRequest->exchangeId &&
                   r.status == 200;
        }));

        // A second update reuses the token and the cached image.
        EventLog::instance().clear();
        // "latest" is another version but has the same image URL as "stable", so the image comes
        // from the cache although this entry was not installed before.
        QVERIFY(runTask(miner->update(QStringLiteral("s3cret-pw"), QStringLiteral("latest"))).isAccepted());
        QCOMPARE(m_miners->requestsTo(QStringLiteral("/api/v1/unlock")).size(), 1);
        QVERIFY(messages(EventRecord::Kind::Information).first().endsWith(QStringLiteral(" fetched from Cache.")));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/images/fw-%1.bin").arg(m_image)).size(), 1);
    }

    // The stages come from the miner itself, and after its update it is asked again until it reports
    // the version it was given; a restarting device that does not answer for a while is no error.
    void stagesAndTheNewVersionOnceTheMinerIsBack() {
        using namespace std::chrono_literals;
        // The times are cut so the watch asks several times within the 300 ms outage below: first
        // after 30 ms, then every 50 ms, with 5 seconds as the limit.
        MinerKorvelOS::setRestartWatch({.firstDelay = 30ms, .interval = 50ms, .limit = 5000ms});
        const auto miner = found();
        QList<MinerStatus::Stage> stages;
        // Ends the connection before the locals it touches: the miner outlives this function.
        QObject context;
        // The signal also comes for progress within a stage, so a status whose stage equals the
        // last one noted is skipped.
        QObject::connect(miner.get(), &Miner::changed, &context, [&stages, &miner] {
            if (stages.isEmpty() || stages.last() != miner->status().stage())
                stages << miner->status().stage();
        });
        // Plays a restart: from the upload on, the information answers 503, and 300 ms later it
        // works again and reports 1.9. Both the connection and the timer belong to the simulator,
        // so they end with it.
        QObject::connect(m_miners.get(), &MinerSimulator::requestReceived, m_miners.get(),
                         [this](const RecordedRequest &request) {
                             if (request.path != QLatin1String("/api/v1/firmware/update"))
                                 return;
                             device().faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.status = 503});
                             QTimer::singleShot(300, m_miners.get(), [this] {
                                 device().faults.remove(QStringLiteral("/api/v1/info"));
                                 device().info.insert(QStringLiteral("fw_version"), QStringLiteral("1.9"));
                             });
                         });
        EventLog::instance().clear();
        const MinerTransfer transfer = runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("stable")));
        QVERIFY(transfer.isAccepted());
        QCOMPARE(transfer.version, QStringLiteral("1.9"));
        using Stage = MinerStatus::Stage;
        QCOMPARE(stages, (QList<Stage>{Stage::LoggingIn, Stage::Downloading, Stage::Uploading, Stage::Succeeded}));
        // Taking the image is all the miner says: how the update ended is its owner's to settle.
        QCOMPARE(miner->lastUpdate().kind, MinerUpdateOutcome::Kind::NotStarted);
        // The upload itself set the 503, so right after the update the new version cannot have
        // been seen yet.
        QVERIFY(!miner->isBackWithNewVersion());
        QTRY_VERIFY_WITH_TIMEOUT(miner->isBackWithNewVersion(), 5000);
        QCOMPARE(miner->fwVersion(), std::optional<QString>(QStringLiteral("1.9")));
        QVERIFY(messages(EventRecord::Kind::Error).isEmpty());
        // One request came from the first refresh and at least two from the watch: one met by the
        // 503 and the one that finally read 1.9.
        QVERIFY(m_miners->requestsTo(QStringLiteral("/api/v1/info")).size() >= 3);
    }

    void aMinerThatDoesNotComeBackIsReported() {
        using namespace std::chrono_literals;
        // Here the device never recovers, so the short limit of 300 ms is what ends the watch; it
        // appears in the message as "0.3".
        MinerKorvelOS::setRestartWatch({.firstDelay = 10ms, .interval = 20ms, .limit = 300ms});
        const auto miner = found();
        device().faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.status = 503});
        EventLog::instance().clear();
        // The update itself still counts as accepted, because the device took the image; that it
        // stays away is reported later and separately.
        QVERIFY(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("stable"))).isAccepted());
        QTRY_COMPARE_WITH_TIMEOUT(messages(EventRecord::Kind::Error).size(), 1, 5000);
        QCOMPARE(messages(EventRecord::Kind::Error).first(),
                 MinerKorvelOS::NotBackPrefix.arg(QStringLiteral("http://127.0.1.2/"), QStringLiteral("1.9"),
                                                  QStringLiteral("0.3")));
        QVERIFY(!miner->isBackWithNewVersion());
    }

    void noUpdateInTheChannel() {
        const auto miner = found();
        // Clears the requests of the probe and the first refresh, so the empty list below proves
        // that a missing offer is noticed before any login.
        m_miners->clearRequests();
        EventLog::instance().clear();
        QCOMPARE(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("beta"))).result,
                 MinerTransfer::Result::NoOffer);
        QCOMPARE(messages(EventRecord::Kind::Information),
                 QStringList{QStringLiteral("No update available in channel beta.")});
        QVERIFY(m_miners->requests().isEmpty());
        // The miner is at rest again: a measurable 0.0, not the unmeasured 0.0 of a running login.
        QVERIFY(miner->status().hasProgress());
        QCOMPARE(miner->status().progress(), 0.0);
    }

    // Miners of several batches: the passwords in the order for this miner, one attempt each, on to
    // the next only when the miner refuses one; the one that worked is remembered by name.
    void loginTriesEachPasswordOnce_data() {
        QTest::addColumn<QString>("devicePassword");
        QTest::addColumn<QString>("remembered");
        // 0 means no fault: the device then judges the passwords itself.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("rememberedAfter");
        const QString refused = QStringLiteral("Exception: * Login failed : Wrong Password, server responded with: ");
        // Nothing is remembered here: the first password in the list would be tried first anyway.
        QTest::newRow("the first") << "pelko" << QString() << 0 << QStringList{"pelko"} << QString() << QString();
        QTest::newRow("the last") << "b-S3cret" << QString() << 0 << QStringList{"pelko", "a-S3cret", "b-S3cret"}
                                  << QString() << "batch b";
        QTest::newRow("the remembered one first")
            << "b-S3cret"
            << "batch b" << 0 << QStringList{"b-S3cret"} << QString() << "batch b";
        // The remembered password moves to the front and the others keep their order: "batch b" is
        // refused, then "default", and "batch a" works and replaces it in the memory.
        QTest::newRow("the remembered one changed")
            << "a-S3cret"
            << "batch b" << 0 << QStringList{"b-S3cret", "pelko", "a-S3cret"} << QString() << "batch a";
        QTest::newRow("none of them") << "other" << QString() << 0 << QStringList{"pelko", "a-S3cret", "b-S3cret"}
                                      << refused + "403; passwords tried: \"default\", \"batch a\", \"batch b\""
                                      << QString();
        // The fault refuses even the right password, so all three are tried and none is
        // remembered.
        QTest::newRow("401 is a refusal too")
            << "pelko" << QString() << 401 << QStringList{"pelko", "a-S3cret", "b-S3cret"}
            << refused + "401; passwords tried: \"default\", \"batch a\", \"batch b\"" << QString();
        // Not about the password: trying the others would only load a miner in trouble.
        QTest::newRow("a server error ends the login")
            << "b-S3cret" << QString() << 500 << QStringList{"pelko"} << refused + "500" << QString();
    }
    void loginTriesEachPasswordOnce() {
        QFETCH(QString, devicePassword);
        QFETCH(QString, remembered);
        QFETCH(int, faultStatus);
        QFETCH(QStringList, sent);
        QFETCH(QString, failure);
        QFETCH(QString, rememberedAfter);
        const auto miner = found();
        device().password = devicePassword;
        if (faultStatus != 0)
            device().faults.insert(QStringLiteral("/api/v1/unlock"), HttpFault{.status = faultStatus});
        auto memory = std::make_shared<MemoryPasswordMemory>();
        if (!remembered.isEmpty())
            memory->names.insert(QStringLiteral("127.0.1.2"), remembered);
        const MinerPasswords passwords({{QStringLiteral("default"), QStringLiteral("pelko")},
                                        {QStringLiteral("batch a"), QStringLiteral("a-S3cret")},
                                        {QStringLiteral("batch b"), QStringLiteral("b-S3cret")}},
                                       memory);
        EventLog::instance().clear();
        const MinerTransfer transfer = runTask(miner->update(passwords, QStringLiteral("latest"), QString()));
        QCOMPARE(transfer.isAccepted(), failure.isEmpty());

        // Read from the bodies the device received, so it shows what was really sent and in which
        // order, repeated attempts included.
        QStringList tried;
        for (const RecordedRequest &login : m_miners->requestsTo(QStringLiteral("/api/v1/unlock")))
            tried << QJsonDocument::fromJson(login.body).object().value(QStringLiteral("pw")).toString();
        QCOMPARE(tried, sent);
        QCOMPARE(device().updatesInstalled, failure.isEmpty() ? 1 : 0);
        QCOMPARE(transfer.failureText, failure);
        // A login that ended with a server error counts as an authentication failure too.
        if (!failure.isEmpty())
            QCOMPARE(transfer.failureKind, Failure::Kind::Authentication);
        // A host without a remembered name gives no value, which the rows write as an empty
        // string.
        QCOMPARE(memory->nameFor(QStringLiteral("127.0.1.2")).value_or(QString()), rememberedAfter);
        // The log names the passwords, never their values.
        for (const EventRecord &record : EventLog::instance().records()) {
            for (const QString &value :
                 {QStringLiteral("pelko"), QStringLiteral("a-S3cret"), QStringLiteral("b-S3cret")})
                QVERIFY2(!record.message.contains(value) && !record.body.contains(value), qPrintable(record.message));
        }
        // The message is expected when an earlier password was refused; a login that works at the
        // first attempt is not checked for it.
        if (sent.size() > 1 && failure.isEmpty())
            QVERIFY(messages(EventRecord::Kind::Information)
                        .contains(
                            QStringLiteral("Miner http://127.0.1.2/ accepted password \"%1\".").arg(rememberedAfter)));
    }

    void failedUpdates_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // Where the miner stopped: 0.0 when the login or the start of the download failed, 0.75
        // when the upload did.
        QTest::addColumn<double>("progress");
        QTest::newRow("wrong password") << "/api/v1/unlock" << 403 << QByteArray()
                                        << "Exception: * Login failed : Wrong Password, server responded with: 403"
                                        << 0.0;
        QTest::newRow("no token") << "/api/v1/unlock" << 200 << QByteArray(R"({"error":"nope"})")
                                  << "Exception: Login succeeded, but server returned invalid data: {error: nope}"
                                  << 0.0;
        QTest::newRow("upload refused") << "/api/v1/firmware/update" << 500 << QByteArray()
                                        << "Exception: Update failed, server responded with: 500" << 0.75;
        // A status of 200 is not enough: the device confirms an upload with "after" set to 3, and
        // another value or none at all is a failure.
        QTest::newRow("after is 2")
            << "/api/v1/firmware/update" << 200 << QByteArray(R"({"after":2})")
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{after: 2}\"." << 0.75;
        QTest::newRow("after missing")
            << "/api/v1/firmware/update" << 200 << QByteArray(R"({"ok":true})")
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{ok: true}\"." << 0.75;
        // "image" is not a path on the device but stands for the image on the update host, and
        // "404" is just a piece of the expected message.
        QTest::newRow("image missing") << "image" << 404 << QByteArray() << "404" << 0.0;
    }
    void failedUpdates() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(double, progress);
        const auto miner = found();
        HttpFault fault{.status = status};
        // Rows without a body leave the fault's own default in place.
        if (!body.isEmpty())
            fault.body = body;
        if (path == "image")
            m_host->faults().insert(m_imageUrl.path(), fault);
        else
            device().faults.insert(path, fault);
        EventLog::instance().clear();
        QVERIFY(!runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        const QStringList errors = messages(EventRecord::Kind::Error);
        QCOMPARE(errors.size(), 1);
        const QString prefix = QStringLiteral("Update installation failed on Miner http://127.0.1.2/: ");
        QVERIFY2(errors[0].startsWith(prefix) && errors[0].contains(failure), qPrintable(errors[0]));
        // The image row gives a fragment, so it gets the looser check above; the others must match
        // to the last character.
        if (path != "image")
            QCOMPARE(errors[0], prefix + failure);
        QVERIFY(miner->status().hasError());
        QVERIFY(!miner->status().hasSuccess());
        QVERIFY(miner->status().hasProgress());
        QCOMPARE(miner->status().progress(), progress);
        // A failed upload or download keeps the token for the next attempt; after a failed login
        // there is none. A 401 on the upload is different, see the next test.
        QCOMPARE(miner->token().has_value(), path != "/api/v1/unlock");
    }

    void refusedTokenIsDroppedAndTheNextUpdateLogsInAgain() {
        const auto miner = found();
        QVERIFY(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        const QString firstToken = *miner->token();
        // The device forgets its tokens (a changed password, a reboot).
        device().validTokens.clear();
        // The update with the stale token fails and is not repeated with a fresh login; it just
        // drops the token, so the next one logs in.
        QVERIFY(!runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        QVERIFY(messages(EventRecord::Kind::Error)
                    .last()
                    .endsWith(QStringLiteral("Exception: Update failed, server responded with: 401")));
        QVERIFY(!miner->token());
        QVERIFY(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        // Three updates but two logins: the first and the third. The second went straight to the
        // upload with the old token.
        QCOMPARE(m_miners->requestsTo(QStringLiteral("/api/v1/unlock")).size(), 2);
        QVERIFY(*miner->token() != firstToken);
    }

    void progressWithoutContentLength() {
        const QUrl url = m_host->addImage(QStringLiteral("nolength-%1.bin").arg(m_image),
                                          {.size = 300000, .sendContentLength = false});
        // Has to come before found(), whose first refresh reads the catalogue.
        m_host->setCatalogue(
            "S19", "aml", "nand",
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "3.0"}, {"label", "SorbexOS"}, {"url", url.toString()}}});
        const auto miner = found();
        StatusTrail trail(*miner);
        QVERIFY(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        QList<double> progress;
        for (const MinerStatus &status : trail.seen)
            progress << status.progress();
        // Without a length no share of the download can be worked out, so there is no step between
        // 0.0 and 0.5, the end of the download.
        QCOMPARE(progress, (QList<double>{0.0, 0.5, 0.75, 1.0}));
    }

    void progressClimbsToHalfWhileDownloading() {
        // A larger image with a pause between its chunks, so the download lasts long enough for
        // several progress signals.
        m_host->image(QStringLiteral("fw-%1.bin").arg(m_image)).size = 3'000'000;
        m_host->image(QStringLiteral("fw-%1.bin").arg(m_image)).chunkDelayMs = 2;
        const auto miner = found();
        StatusTrail trail(*miner);
        QVERIFY(runTask(miner->update(QStringLiteral("pelko"), QStringLiteral("latest"))).isAccepted());
        QList<double> downloading;
        // Keeps the measured steps of the download, up to 0.5; the unmeasured login and upload and
        // the final 1.0 fall out.
        for (const MinerStatus &status : trail.seen)
            if (status.hasProgress() && status.progress() > 0.0 && status.progress() <= 0.5)
                downloading << status.progress();
        QVERIFY(downloading.size() >= 3);
        QVERIFY(std::is_sorted(downloading.cbegin(), downloading.cend()));
        QCOMPARE(downloading.last(), 0.5);
    }

    void scanFindsMinersInFleetOrderOverTheNetwork() {
        // Added in an order that is not the expected one, with a web server in between that is no
        // miner and must not be found.
        m_miners->addMiner(QHostAddress(QStringLiteral("127.0.1.20"))).info = deviceInfo();
        m_miners->addMiner(QHostAddress(QStringLiteral("127.0.1.9"))).info = deviceInfo();
        m_miners->addWebHost(QHostAddress(QStringLiteral("127.0.1.5")), "<html>router</html>");
        // The lowest address answers last.
        device().faults.insert(QStringLiteral("/"), HttpFault{.delayMs = 300});
        MinerManager manager;
        QSignalSpy changed(&manager, &MinerManager::changed);
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.0.1.1")),
                                                                QHostAddress(QStringLiteral("127.0.1.30")))));
        QStringList names;
        for (const MinerPtr &miner : manager)
            names << miner->name();
        QCOMPARE(names, (QStringList{"127.0.1.2", "127.0.1.9", "127.0.1.20"}));
        // One signal for each miner found.
        QCOMPARE(changed.count(), 3);
        runTask(manager.waitForFirstRefreshes());
        for (const MinerPtr &miner : manager)
            QCOMPARE(miner->info().size(), 5);
    }
};

// The class has Q_OBJECT and lives in a .cpp, so its moc result has to be included after it;
// without that its meta-object would be missing at link time.
TAVRO_GUILESS_TEST_MAIN(TestMinerSorbexOS)
#include "test_miner_sorbexos.moc"
