#include "miner_simulator.h"
#include "multipart_stream_parser.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>

Q_DECLARE_METATYPE(HttpFault)

namespace {

const QHostAddress firstMiner(QStringLiteral("127.0.1.2"));
const QHostAddress secondMiner(QStringLiteral("127.0.1.3"));

struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QNetworkReply *reply = nullptr; // for headers; deleted with the manager's children
};

QUrl minerUrl(const QHostAddress &address, const QString &path) {
    return QUrl(QStringLiteral("http://%1%2").arg(address.toString(), path));
}

QJsonObject jsonObject(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

QByteArray sha256(const QByteArray &data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Bytes that look like the start of a multipart delimiter without being one.
QByteArray trickyContent(const QByteArray &boundary, qsizetype size) {
    const QByteArray decoys[] = {"\r\n--" + boundary.chopped(1), "\r\n-", "\r\n--" + boundary.chopped(1) + "X", "\r"};
    QByteArray content;
    for (int i = 0; content.size() < size; ++i)
        content += decoys[i % 4] + "#" + QByteArray::number(i);
    content.truncate(size);
    return content;
}

// Reads from a raw socket until `done` holds for what has arrived. The simulator answers from this
// thread's event loop, so the wait must run it.
QByteArray readUntil(QTcpSocket &socket, const std::function<bool(const QByteArray &)> &done) {
    QByteArray received;
    for (int i = 0; i < 250 && !done(received); ++i) {
        QTest::qWait(20);
        received += socket.readAll();
    }
    return received;
}

} // namespace

class TestMinerSim : public QObject {
    Q_OBJECT

    std::unique_ptr<QNetworkAccessManager> m_network;

    Answer wait(QNetworkReply *reply, int timeoutMs = 10000) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(timeoutMs);
        Answer answer;
        answer.reply = reply;
        answer.error = reply->error();
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        return answer;
    }

    Answer get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return wait(m_network->get(request));
    }

    Answer unlock(const QHostAddress &miner, const QByteArray &body) {
        QNetworkRequest request(minerUrl(miner, QStringLiteral("/api/v1/unlock")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return wait(m_network->post(request, body));
    }

    QString token(const QHostAddress &miner) {
        return jsonObject(unlock(miner, R"({"pw":"pelko"})").body).value(QStringLiteral("token")).toString();
    }

    // The upload as the application sends it: "keep_settings" = "true", then a nameless file part.
    Answer upload(const QHostAddress &miner, const QByteArray &authorization, const QByteArray &image,
                  const QByteArray &boundary = {}) {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        if (!boundary.isEmpty())
            multiPart->setBoundary(boundary);
        QHttpPart keepSettings;
        keepSettings.setHeader(QNetworkRequest::ContentDispositionHeader,
                               QByteArrayLiteral("form-data; name=\"keep_settings\""));
        keepSettings.setBody("true");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"file\""));
        file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        file.setBody(image);
        multiPart->append(keepSettings);
        multiPart->append(file);
        QNetworkRequest request(minerUrl(miner, QStringLiteral("/api/v1/firmware/update")));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = m_network->post(request, multiPart);
        multiPart->setParent(reply);
        return wait(reply);
    }

private slots:
    void init() {
        m_network = std::make_unique<QNetworkAccessManager>();
        m_network->setProxy(QNetworkProxy::NoProxy);
    }

    void cleanup() { m_network.reset(); }

    void listenersRefuseAddressesOutsideLoopback() {
        MinerSimulator simulator;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, simulator.addMiner(QHostAddress(QStringLiteral("192.0.2.1"))));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, simulator.addSilentHost(QHostAddress::AnyIPv4));
        QVERIFY(simulator.miners().empty());
    }

    void probePageInfoAndOtherHosts() {
        MinerSimulator simulator;
        simulator.addMiners(firstMiner, 2);
        simulator.addWebHost(QHostAddress(QStringLiteral("127.0.1.4")), "<html>printer</html>", 404);
        QSignalSpy received(&simulator, &MinerSimulator::requestReceived);

        const Answer page = get(minerUrl(secondMiner, QStringLiteral("/")));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("SorbexOS"));

        const Answer info = get(minerUrl(secondMiner, QStringLiteral("/api/v1/info")));
        QCOMPARE(info.status, 200);
        QCOMPARE(QJsonDocument::fromJson(info.body).object(), simulator.miner(secondMiner).info);
        QCOMPARE(jsonObject(info.body)
                     .value(QStringLiteral("system"))
                     .toObject()
                     .value(QStringLiteral("network_status"))
                     .toObject()
                     .value(QStringLiteral("hostname"))
                     .toString(),
                 QStringLiteral("miner-127-0-1-3"));

        const Answer other = get(QUrl(QStringLiteral("http://127.0.1.4/")));
        QCOMPARE(other.status, 404);
        QCOMPARE(other.body, QByteArray("<html>printer</html>"));

        QCOMPARE(get(minerUrl(firstMiner, QStringLiteral("/api/v2/nothing"))).status, 404);

        QCOMPARE(received.count(), 4);
        QCOMPARE(simulator.requests().size(), 4);
        const RecordedRequest first = simulator.requests().first();
        QCOMPARE(first.localAddress, secondMiner);
        QCOMPARE(first.localPort, quint16(80));
        QCOMPARE(first.method, QByteArray("GET"));
        QCOMPARE(first.path, QStringLiteral("/"));
        QCOMPARE(simulator.requestsTo(QStringLiteral("/api/v1/info")).size(), 1);
        QCOMPARE(simulator.miner(secondMiner).hits.value(QStringLiteral("/api/v1/info")), 1);
        QCOMPARE(simulator.miner(firstMiner).hits.value(QStringLiteral("/api/v1/info")), 0);
    }

    void unlock_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("right password") << QByteArray(R"({"pw":"pelko"})") << 200;
        QTest::newRow("wrong password") << QByteArray(R"({"pw":"Pelko"})") << 403;
        QTest::newRow("password of the wrong kind") << QByteArray(R"({"pw":5})") << 400;
        QTest::newRow("not JSON") << QByteArray("pw=pelko") << 400;
    }
    void unlock() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);

        const Answer answer = unlock(firstMiner, body);
        QCOMPARE(answer.status, status);
        const QJsonObject json = jsonObject(answer.body);
        if (status == 200) {
            const QString token = json.value(QStringLiteral("token")).toString();
            QVERIFY(!token.isEmpty());
            QCOMPARE(miner.validTokens, QStringList{token});
            QVERIFY(token != this->token(firstMiner));
        } else {
            QVERIFY(json.value(QStringLiteral("error")).isString());
            QVERIFY(miner.validTokens.isEmpty());
        }
        QCOMPARE(simulator.requestsTo(QStringLiteral("/api/v1/unlock")).first().body, body);
    }

    void uploadIsRecordedPartByPart() {
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        const QByteArray image = UpdateHostSimulator::imageBytes(QStringLiteral("upload.img"), 300000);

        const Answer answer = upload(firstMiner, "Bearer " + token(firstMiner).toLatin1(), image);
        QCOMPARE(answer.status, 200);
        QCOMPARE(jsonObject(answer.body), (QJsonObject{{QStringLiteral("after"), 3}}));
        QCOMPARE(miner.updatesInstalled, 1);

        const RecordedRequest request = simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(request.bodySize, request.header("Content-Length").toLongLong());
        QCOMPARE(request.body.size(), request.bodySize);
        QCOMPARE(request.parts.size(), 2);
        const RecordedPart &keepSettings = request.parts[0];
        QCOMPARE(keepSettings.name, QByteArray("keep_settings"));
        QVERIFY(!keepSettings.fileName);
        QVERIFY(keepSettings.contentType.isEmpty());
        QCOMPARE(keepSettings.data, QByteArray("true"));
        const RecordedPart &file = request.parts[1];
        QCOMPARE(file.name, QByteArray("file"));
        QVERIFY(!file.fileName);
        QCOMPARE(file.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(file.size, image.size());
        QCOMPARE(file.data, image);
        QCOMPARE(file.sha256, sha256(image));
    }

    void uploadWithoutRecordingKeepsSizesAndHashes() {
        MinerSimulator simulator;
        simulator.setRecordBodies(false);
        simulator.addMiner(firstMiner);
        const QByteArray boundary = "simboundary42";
        const QByteArray image = trickyContent(boundary, 3 * 1024 * 1024 + 17);

        QCOMPARE(upload(firstMiner, "Bearer " + token(firstMiner).toLatin1(), image, boundary).status, 200);

        const RecordedRequest request = simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).first();
        QVERIFY(request.body.isEmpty());
        QVERIFY(request.bodySize > image.size());
        QCOMPARE(request.parts.size(), 2);
        QVERIFY(request.parts[1].data.isEmpty());
        QCOMPARE(request.parts[1].size, image.size());
        QCOMPARE(request.parts[1].sha256, sha256(image));
        QCOMPARE(request.parts[0].sha256, sha256("true"));
    }

    void multipartParserIsIndependentOfHowTheBodyIsCut() {
        const QByteArray boundary = "b0und";
        const QByteArray content = trickyContent(boundary, 5000);
        const QByteArray body = "preamble\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
                                content + "\r\n--" + boundary +
                                "  \r\nContent-Disposition: form-data; name=\"f\"; filename=\"x \\\"y\\\".bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                                boundary + "--\r\nepilogue";
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), body.size()}) {
            MultipartStreamParser parser(boundary, true);
            for (qsizetype at = 0; at < body.size(); at += piece)
                parser.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)));
            QVERIFY(parser.isComplete());
            QCOMPARE(parser.parts().size(), 2);
            QCOMPARE(parser.parts()[0].name, QByteArray("a"));
            QCOMPARE(parser.parts()[0].data, content);
            QCOMPARE(parser.parts()[1].fileName, std::optional<QByteArray>("x \"y\".bin"));
            QCOMPARE(parser.parts()[1].size, 0);
        }
        QCOMPARE(MultipartStreamParser::boundaryOf("multipart/form-data; boundary=\"a b\""),
                 std::optional<QByteArray>("a b"));
        QCOMPARE(MultipartStreamParser::boundaryOf("application/json"), std::nullopt);
    }

    void uploadAnswerCarriesTheConfiguredAfter_data() {
        QTest::addColumn<QJsonValue>("after");
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("3") << QJsonValue(3) << QJsonObject{{QStringLiteral("after"), 3}};
        QTest::newRow("2") << QJsonValue(2) << QJsonObject{{QStringLiteral("after"), 2}};
        QTest::newRow("text") << QJsonValue(QStringLiteral("3"))
                              << QJsonObject{{QStringLiteral("after"), QStringLiteral("3")}};
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QJsonObject{};
    }
    void uploadAnswerCarriesTheConfiguredAfter() {
        QFETCH(QJsonValue, after);
        QFETCH(QJsonObject, answer);
        MinerSimulator simulator;
        simulator.addMiner(firstMiner).after = after;
        const Answer reply = upload(firstMiner, "Bearer " + token(firstMiner).toLatin1(), "image");
        QCOMPARE(reply.status, 200);
        QCOMPARE(QJsonDocument::fromJson(reply.body).object(), answer);
    }

    void uploadRefusesTokens_data() {
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no header") << QByteArray();
        QTest::newRow("unknown token") << QByteArray("Bearer 0123456789abcdef");
        QTest::newRow("token of another miner") << QByteArray("other");
        QTest::newRow("not a bearer") << QByteArray("Basic cGVsa28=");
    }
    void uploadRefusesTokens() {
        QFETCH(QByteArray, authorization);
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        simulator.addMiner(secondMiner);
        token(firstMiner);
        if (authorization == "other")
            authorization = "Bearer " + token(secondMiner).toLatin1();

        const Answer answer = upload(firstMiner, authorization, "image");
        QCOMPARE(answer.status, 401);
        QVERIFY(jsonObject(answer.body).value(QStringLiteral("error")).isString());
        QCOMPARE(miner.updatesInstalled, 0);
    }

    void concurrentUploadsAreCounted() {
        MinerSimulator simulator;
        simulator.addMiners(firstMiner, 2);
        const QByteArray head = "POST /api/v1/firmware/update HTTP/1.1\r\nHost: miner\r\nContent-Length: 10\r\n\r\n";
        auto startUpload = [&head](QTcpSocket &socket, const QHostAddress &miner) {
            socket.connectToHost(miner, 80);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(head + "12345");
            QVERIFY(socket.waitForBytesWritten(5000));
        };
        QTcpSocket a, b;
        startUpload(a, firstMiner);
        startUpload(b, secondMiner);
        QTRY_COMPARE(simulator.peakConcurrentUploads(), 2);

        // One upload breaks off, the other ends: neither is counted as running any more.
        a.abort();
        b.write("67890");
        QTRY_COMPARE(simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).size(), 1);
        QTest::qWait(50);
        QTcpSocket c, d;
        startUpload(c, firstMiner);
        startUpload(d, firstMiner);
        QTRY_COMPARE(simulator.peakConcurrentUploads(), 2);
        QTest::qWait(100);
        QCOMPARE(simulator.peakConcurrentUploads(), 2);
    }

    void keepAliveAndChunkedRequestBody() {
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        QTcpSocket socket;
        socket.connectToHost(firstMiner, 80);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /api/v1/unlock HTTP/1.1\r\nHost: miner\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Type: application/json\r\n\r\n5\r\n{\"pw\"\r\n9;ext=1\r\n:\"pelko\"}\r\n0\r\n\r\n"
                     "GET /api/v1/info HTTP/1.1\r\nHost: miner\r\n\r\n");
        const QByteArray info = QJsonDocument(miner.info).toJson(QJsonDocument::Compact);
        const QByteArray received = readUntil(socket, [&info](const QByteArray &data) { return data.endsWith(info); });
        QCOMPARE(received.count("HTTP/1.1 200 OK\r\n"), 2);
        QVERIFY(received.endsWith(info));
        QCOMPARE(miner.validTokens.size(), 1);
        QCOMPARE(simulator.requests().first().body, QByteArray(R"({"pw":"pelko"})"));
        QCOMPARE(simulator.requests().size(), 2);
    }

    void faultsReplaceTheAnswer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpFault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        HttpFault notFound;
        notFound.status = 404;
        QTest::newRow("status keeps the page") << QStringLiteral("/") << notFound << 404 << QByteArray("SorbexOS");
        HttpFault notJson;
        notJson.body = "<html>oops";
        QTest::newRow("body not JSON") << QStringLiteral("/api/v1/info") << notJson << 200 << QByteArray("<html>oops");
        HttpFault refused;
        refused.status = 500;
        refused.body = R"({"token":null})";
        QTest::newRow("unlock without token")
            << QStringLiteral("/api/v1/unlock") << refused << 500 << QByteArray(R"({"token":null})");
    }
    void faultsReplaceTheAnswer() {
        QFETCH(QString, path);
        QFETCH(HttpFault, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        miner.faults.insert(path, fault);

        const Answer answer = path == QLatin1String("/api/v1/unlock") ? unlock(firstMiner, R"({"pw":"pelko"})")
                                                                      : get(minerUrl(firstMiner, path));
        QCOMPARE(answer.status, status);
        QVERIFY(answer.body.contains(body));
        // A replaced answer has none of the request's effects.
        QVERIFY(miner.validTokens.isEmpty());
        QCOMPARE(miner.hits.value(path), 1);
    }

    void faultDelaysTheAnswer() {
        MinerSimulator simulator;
        simulator.addMiner(firstMiner).faults[QStringLiteral("/api/v1/info")].delayMs = 400;
        QNetworkReply *reply = m_network->get(QNetworkRequest(minerUrl(firstMiner, QStringLiteral("/api/v1/info"))));
        QTRY_COMPARE(simulator.requests().size(), 1);
        QTest::qWait(100);
        QVERIFY(!reply->isFinished());
        const Answer answer = wait(reply);
        QCOMPARE(answer.status, 200);
        QVERIFY(jsonObject(answer.body).contains(QStringLiteral("model")));
    }

    void faultDropsTheConnectionMidBody() {
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        miner.faults[QStringLiteral("/api/v1/info")].dropMidBody = true;
        const Answer answer = get(minerUrl(firstMiner, QStringLiteral("/api/v1/info")));
        QVERIFY(answer.error != QNetworkReply::NoError);
        const qint64 fullSize = QJsonDocument(miner.info).toJson(QJsonDocument::Compact).size();
        QCOMPARE(answer.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), fullSize);
        QVERIFY(answer.body.size() < fullSize);
    }

    void silentPeersNeverAnswer() {
        MinerSimulator simulator;
        simulator.addMiner(firstMiner).faults[QStringLiteral("/")].silent = true;
        simulator.addSilentHost(secondMiner);
        QNetworkReply *toMiner = m_network->get(QNetworkRequest(minerUrl(firstMiner, QStringLiteral("/"))));
        QNetworkReply *toHost = m_network->get(QNetworkRequest(minerUrl(secondMiner, QStringLiteral("/"))));
        QTRY_COMPARE(simulator.requests().size(), 2);
        QTest::qWait(300);
        QVERIFY(!toMiner->isFinished());
        QVERIFY(!toHost->isFinished());
        // The miner keeps serving other connections meanwhile.
        QCOMPARE(get(minerUrl(firstMiner, QStringLiteral("/api/v1/info"))).status, 200);
        toMiner->abort();
        toHost->abort();
    }

    void catalogueByQuery_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("expectedLabel");
        QTest::newRow("space as +") << QByteArray("minerName=KX19+Pro&platform=aml&installationType=nand") << "pro";
        QTest::newRow("space as %20") << QByteArray("minerName=KX19%20Pro&platform=aml&installationType=nand") << "pro";
        QTest::newRow("other order") << QByteArray("installationType=nand&platform=aml&minerName=KX19+Pro") << "pro";
        QTest::newRow("empty platform without =")
            << QByteArray("minerName=KX19+Pro&platform&installationType=nand") << "no platform";
        QTest::newRow("UTF-8") << QByteArray("minerName=%C3%96+1&platform=aml&installationType=sd") << "umlaut";
        QTest::newRow("unknown") << QByteArray("minerName=KX19&platform=aml&installationType=nand") << QString();
        QTest::newRow("no query") << QByteArray() << QString();
    }
    void catalogueByQuery() {
        QFETCH(QByteArray, query);
        QFETCH(QString, expectedLabel);
        UpdateHostSimulator host;
        host.listen();
        auto entry = [](const QString &label) {
            return QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("latest")},
                                          {QStringLiteral("version"), QStringLiteral("1.0")},
                                          {QStringLiteral("label"), label},
                                          {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/images/a")}}};
        };
        host.setCatalogue(QStringLiteral("KX19 Pro"), QStringLiteral("aml"), QStringLiteral("nand"), entry("pro"));
        host.setCatalogue(QStringLiteral("KX19 Pro"), QString(), QStringLiteral("nand"), entry("no platform"));
        host.setCatalogue(QStringLiteral("Ö 1"), QStringLiteral("aml"), QStringLiteral("sd"), entry("umlaut"));

        QUrl url = host.baseUrl();
        url.setPath(QStringLiteral("/updater/korvelru.php"));
        if (!query.isEmpty())
            url.setQuery(QString::fromLatin1(query));
        const Answer answer = get(url);
        QCOMPARE(answer.status, 200);
        const QJsonDocument json = QJsonDocument::fromJson(answer.body);
        QVERIFY(json.isArray());
        if (expectedLabel.isEmpty())
            QCOMPARE(answer.body, QByteArray("[]"));
        else
            QCOMPARE(json.array(), entry(expectedLabel));
        const RecordedRequest request = host.requestsTo(QStringLiteral("/updater/korvelru.php")).first();
        QCOMPARE(request.query, query);
        QCOMPARE(request.rawTarget, query.isEmpty() ? "/updater/korvelru.php" : "/updater/korvelru.php?" + query);
    }

    void versionEndpointAndFaultsOnTheHost() {
        UpdateHostSimulator host;
        host.listen();
        host.setVersionBody(R"({"version":"0.0.23"})");
        QUrl url = host.baseUrl();
        QCOMPARE(url.toString(), QStringLiteral("http://127.0.0.1:%1").arg(host.port()));
        url.setPath(QStringLiteral("/updater/version.php"));
        const Answer answer = get(url);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"version":"0.0.23"})"));

        host.faults()[QStringLiteral("/updater/version.php")].status = 404;
        QCOMPARE(get(url).status, 404);
        QCOMPARE(host.requests().size(), 2);
        host.clearRequests();
        QVERIFY(host.requests().isEmpty());
    }

    void imageWithEtagThenNotModified_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sendContentLength");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::newRow("with length") << qint64(200000) << true << 200 << QByteArray("max-age=60");
        QTest::newRow("without length") << qint64(200000) << false << 200 << QByteArray();
        QTest::newRow("status 202, no-cache") << qint64(1000) << true << 202 << QByteArray("no-cache");
        QTest::newRow("empty image") << qint64(0) << true << 200 << QByteArray();
    }
    void imageWithEtagThenNotModified() {
        QFETCH(qint64, size);
        QFETCH(bool, sendContentLength);
        QFETCH(int, status);
        QFETCH(QByteArray, cacheControl);
        UpdateHostSimulator host;
        host.listen();
        UpdateHostSimulator::Image image;
        image.size = size;
        image.etag = "\"e-42\"";
        image.sendContentLength = sendContentLength;
        image.status = status;
        if (!cacheControl.isEmpty())
            image.cacheControl = cacheControl;
        const QUrl url = host.addImage(QStringLiteral("fw 1.img"), image);
        QCOMPARE(url.path(), QStringLiteral("/images/fw 1.img"));

        const Answer first = get(url);
        QCOMPARE(first.error, QNetworkReply::NoError);
        QCOMPARE(first.status, status);
        QCOMPARE(first.body, UpdateHostSimulator::imageBytes(QStringLiteral("fw 1.img"), size));
        QCOMPARE(first.reply->rawHeader("ETag"), QByteArray("\"e-42\""));
        QCOMPARE(first.reply->rawHeader("Cache-Control"), cacheControl);
        QCOMPARE(first.reply->hasRawHeader("Content-Length"), sendContentLength);
        if (!sendContentLength)
            QCOMPARE(first.reply->rawHeader("Connection"), QByteArray("close"));

        const Answer second = get(url, {{"If-None-Match", "\"e-41\", \"e-42\""}});
        QCOMPARE(second.status, 304);
        QVERIFY(second.body.isEmpty());
        QCOMPARE(second.reply->rawHeader("ETag"), QByteArray("\"e-42\""));

        host.image(QStringLiteral("fw 1.img")).etag = "\"e-43\"";
        QCOMPARE(get(url, {{"If-None-Match", "\"e-42\""}}).status, status);
        QCOMPARE(host.requestsTo(QStringLiteral("/images/fw 1.img")).size(), 3);
    }

    void slowImageFailedImageAndImageCutOff() {
        UpdateHostSimulator host;
        host.listen();
        UpdateHostSimulator::Image image;
        image.size = 4 * 64 * 1024;
        image.chunkDelayMs = 50;
        const QUrl url = host.addImage(QStringLiteral("slow.img"), image);
        QNetworkReply *reply = m_network->get(QNetworkRequest(url));
        QTRY_VERIFY(reply->bytesAvailable() > 0);
        QVERIFY(!reply->isFinished());
        const Answer slow = wait(reply);
        QCOMPARE(slow.error, QNetworkReply::NoError);
        QCOMPARE(slow.body, UpdateHostSimulator::imageBytes(QStringLiteral("slow.img"), image.size));

        host.faults()[QStringLiteral("/images/slow.img")].status = 500;
        const Answer failed = get(url);
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.body, QByteArray("error 500\n"));

        host.faults()[QStringLiteral("/images/slow.img")] = HttpFault();
        host.faults()[QStringLiteral("/images/slow.img")].dropMidBody = true;
        host.image(QStringLiteral("slow.img")).chunkDelayMs = 0;
        // Read on a raw socket: what the simulator sends, not how an HTTP client copes with a close
        // that may race its own reading.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, url.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /images/slow.img HTTP/1.1\r\nHost: update\r\n\r\n");
        const QByteArray received = readUntil(socket, [&socket](const QByteArray &) {
            return socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0;
        });
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        QVERIFY(received.left(headEnd).contains("Content-Length: " + QByteArray::number(image.size)));
        QCOMPARE(received.mid(headEnd + 4), UpdateHostSimulator::imageBytes(QStringLiteral("slow.img"), 2 * 64 * 1024));
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    void imageBytesAreAStablePattern() {
        const QByteArray bytes = UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 3 * 65536 + 5);
        QCOMPARE(bytes.size(), 3 * 65536 + 5);
        QCOMPARE(UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 1000), bytes.left(1000));
        QVERIFY(UpdateHostSimulator::imageBytes(QStringLiteral("other.img"), 1000) != bytes.left(1000));
        // Every block differs, so a repeated or skipped block shows in the hash.
        QVERIFY(bytes.mid(0, 65536) != bytes.mid(65536, 65536));
        QCOMPARE(bytes.mid(8, 100), bytes.mid(65536 + 8, 100));
        // The same in every process and on every run: downloads are checked against it elsewhere.
        QCOMPARE(sha256(UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 200000)).toHex(),
                 QByteArray("ed70d360cdec0e64fc818ea38d6cc81c3a00c02c193c1b312a5f94a3e1c47c5e"));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestMinerSim)
#include "test_minersim.moc"
