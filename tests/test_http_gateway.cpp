/*
 * Runs HttpGateway::send against a loopback TCP server that breaks or slows the exchange in one
 * chosen way, then checks the Failure that comes back and what reached the server. A test picks a
 * Behaviour, aims an Exchange at the peer's url() and passes it to sendExpectingFailure, which
 * hands back the Failure to compare. Because the peer reads raw sockets, a request sent again on
 * another connection shows in its counters. The peer has no thread of its own: it moves on while
 * the test thread's event loop runs.
 */
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/http/http_gateway.h"
#include "core/http/one_shot_body.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// A peer on 127.0.0.1 that misbehaves in one chosen way and counts what reached it, on the raw
// socket: how many request heads and body bytes arrived over all connections.
class HostilePeer final : public QObject {
public:
    // DropAfterHeaders, DropMidway and ReadsSlowly act in serve() while the request is still
    // coming in. The others take effect in answer(), once the announced body is complete.
    enum class Behaviour {
        DropAfterHeaders,
        DropMidway,
        DropAfterBody,
        Silent,
        TrickleThenSilent,
        ReadsSlowly,   // takes the body at 640 bytes a second
        AnswersSlowly, // sends its answer at 10 bytes a second
        Endless,
        AnnouncesHuge
    };

    // Port 0 lets the system choose a free port, so url() has to ask the server for the real one.
    explicit HostilePeer(Behaviour behaviour) : m_behaviour(behaviour) {
        if (!m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            qFatal("cannot listen on loopback");
        // Takes connections until the queue is empty: a client that sends again may open a second
        // one, and its request must be counted too.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url(const QString &path = QStringLiteral("/api/v1/unlock")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // Counted when the blank line after the headers arrives, so a connection that closes before
    // that adds nothing.
    int heads = 0;
    qint64 bodyBytes = 0;

private:
    // The parsing state is per connection and must outlast this call. The lambda copies the shared
    // pointers, so successive readyRead signals go on with the same buffer and counts.
    void serve(QTcpSocket *socket) {
        auto buffer = std::make_shared<QByteArray>();
        // -1 means the head is not complete yet; 0 is a real value, a request without a body.
        auto length = std::make_shared<qint64>(-1);
        auto bodySeen = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            buffer->append(socket->readAll());
            if (*length < 0) {
                // The head may arrive in pieces, so what came so far stays in the buffer until the
                // blank line is found.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                ++heads;
                // Header names may come in any case; lowering the head lets one search find them.
                const QByteArray head = buffer->left(end).toLower();
                // The name with its colon is 15 characters, so "content-length: 200" is read from
                // at + 15 and trimmed to 200. Without the header the length is 0 and the request
                // is answered at once.
                const qsizetype at = head.indexOf("content-length:");
                *length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                // Drops the head and the four bytes of the blank line; what is left is the start
                // of the body.
                buffer->remove(0, end + 4);
                // This drop comes before the body is counted, so bodyBytes stays 0 and a repeated
                // request shows in heads.
                if (m_behaviour == Behaviour::DropAfterHeaders) {
                    socket->abort();
                    return;
                }
                if (m_behaviour == Behaviour::ReadsSlowly) {
                    readSlowly(socket);
                    return;
                }
            }
            *bodySeen += buffer->size();
            // bodySeen decides when this connection's body is complete, while bodyBytes adds up
            // over all connections to reveal a body sent twice.
            bodyBytes += buffer->size();
            buffer->clear();
            // The announced length covers the whole multipart body, so a 4 MiB upload is cut after
            // about 2 MiB.
            if (m_behaviour == Behaviour::DropMidway && *bodySeen >= *length / 2) {
                socket->abort();
                return;
            }
            if (*bodySeen < *length)
                return;
            answer(socket);
        });
    }

    // Replaces the readyRead handler with a timer that takes 64 bytes ten times a second, which
    // makes 640 bytes a second. Were the handler left connected, it would drain the socket at full
    // speed.
    void readSlowly(QTcpSocket *socket) {
        QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        // A small buffer makes the socket leave the rest in the system's, which then fills and holds
        // the sender back.
        socket->setReadBufferSize(64);
        // As a child of the socket the timer is deleted with it, so it cannot fire on a socket
        // that is gone.
        auto *pace = new QTimer(socket);
        connect(pace, &QTimer::timeout, socket, [this, socket] { bodyBytes += socket->read(64).size(); });
        pace->start(100);
    }

    // Reached with the request complete. Silent has no case of its own and falls to the default:
    // nothing is written and the connection stays open.
    void answer(QTcpSocket *socket) {
        switch (m_behaviour) {
        // The client has sent its whole body and gets no byte of an answer, so it cannot tell
        // whether the request was acted on.
        case Behaviour::DropAfterBody:
            socket->abort();
            break;
        // Sends 5 of the 100 announced bytes; the transfer starts, then stops with 95 outstanding.
        case Behaviour::TrickleThenSilent:
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
            break;
        // Without a Content-Length the client cannot know the size beforehand and has to count
        // what arrives.
        case Behaviour::Endless: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
            const QByteArray chunk(qsizetype{64} * 1024, 'x');
            // write() only queues, so the loop needs the limit of 1 MiB waiting to end. The state
            // check ends it when the client hangs up.
            auto more = [socket, chunk] {
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < qint64{1024} * 1024)
                    socket->write(chunk);
            };
            // Refills the queue whenever some of it has gone out; the first call below starts the
            // cycle.
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
            break;
        }
        // One byte each 100 ms is steady movement, yet 100000 bytes would take 10000 seconds.
        case Behaviour::AnswersSlowly: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            auto *pace = new QTimer(socket);
            connect(pace, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            pace->start(100);
            break;
        }
        // Four bytes are far below the test's cap, so counting received bytes would not reach it;
        // the announced length has to. 4000000000 also exceeds a signed 32-bit integer.
        case Behaviour::AnnouncesHuge:
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nxxxx");
            break;
        default:
            break;
        }
    }

    Behaviour m_behaviour;
    // Accepted sockets are children of the server, so they and their timers go when the peer is
    // destroyed.
    QTcpServer m_server;
};

HttpGateway::Exchange post(const QUrl &url, qint64 bodySize) {
    HttpGateway::Exchange exchange;
    exchange.request = QNetworkRequest(url);
    exchange.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    exchange.method = "POST";
    exchange.body = QByteArray(bodySize, 'p');
    return exchange;
}

// The part does not own its body device, which must live as long as the upload; the multipart as
// parent sees to that. The deadline is cleared so that a large body is not bound by a total time,
// and a stall limit is set in its place.
HttpGateway::Exchange multipartPost(const QUrl &url, qint64 imageSize) {
    HttpGateway::Exchange exchange;
    exchange.request = QNetworkRequest(url);
    exchange.method = "POST";
    exchange.multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setRawHeader("Content-Disposition", "form-data; name=\"file\"");
    file.setBodyDevice(new OneShotBody(QByteArray(imageSize, 'i'), exchange.multiPart));
    exchange.multiPart->append(file);
    exchange.deadline.reset();
    exchange.stall = std::chrono::seconds(10);
    return exchange;
}

// Returns the Failure that send() throws. An answer leaves nothing to return, so it ends the whole
// test run; exceptions of other types pass through.
Failure sendExpectingFailure(HttpGateway::Exchange exchange) {
    try {
        const HttpAnswer answer = runTask(HttpGateway::send(std::move(exchange)));
        qFatal("an exchange that should fail was answered with status %d", answer.status);
    } catch (const Failure &failure) {
        return failure;
    }
}

} // namespace

class TestHttpGateway : public QObject {
    Q_OBJECT

private slots:
    // Sizes are body bytes: 200 for the login, 2 << 20 (2 MiB) or 4 << 20 (4 MiB) for the uploads.
    void aPostIsSentAtMostOnce_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<bool>("multipart");
        QTest::addColumn<qint64>("size");
        using B = HostilePeer::Behaviour;
        QTest::newRow("login, dropped after the headers") << int(B::DropAfterHeaders) << false << qint64(200);
        QTest::newRow("login, dropped after the body") << int(B::DropAfterBody) << false << qint64(200);
        QTest::newRow("upload, dropped after the headers") << int(B::DropAfterHeaders) << true << qint64(2 << 20);
        QTest::newRow("upload, dropped midway") << int(B::DropMidway) << true << qint64(4 << 20);
        QTest::newRow("upload, dropped after the body") << int(B::DropAfterBody) << true << qint64(2 << 20);
    }
    void aPostIsSentAtMostOnce() {
        QFETCH(int, behaviour);
        QFETCH(bool, multipart);
        QFETCH(qint64, size);
        // The client's re-sending depends on when the close meets its state: many attempts.
        for (int attempt = 0; attempt < 25; ++attempt) {
            // A new peer for each attempt starts the counters from zero.
            HostilePeer peer{HostilePeer::Behaviour(behaviour)};
            const Failure failure =
                sendExpectingFailure(multipart ? multipartPost(peer.url(), size) : post(peer.url(), size));
            QCOMPARE(failure.kind(), Failure::Kind::Network);
            QVERIFY2(!failure.text().isEmpty(), "a failure without a reason");
            // Let a re-sent request arrive if the client made one.
            QTest::qWait(20);
            // Exactly one: 0 would mean the request did not arrive, 2 that it was sent again.
            QVERIFY2(peer.heads == 1,
                     qPrintable(QStringLiteral("attempt %1: %2 requests").arg(attempt).arg(peer.heads)));
            // The extra 1024 bytes leave room for the multipart boundaries and part headers: a 2
            // MiB upload may count up to 2098176 bytes.
            QVERIFY2(peer.bodyBytes <= size + 1024,
                     qPrintable(QStringLiteral("attempt %1: %2 body bytes for one body of %3")
                                    .arg(attempt)
                                    .arg(peer.bodyBytes)
                                    .arg(size)));
        }
    }

    // With RequestRecord::AtSend the request must be in the log although no answer came, and the
    // failure must add no second record.
    void aSilentPeerIsATimeOutWithItsRequestAlreadyLogged() {
        HostilePeer peer(HostilePeer::Behaviour::Silent);
        EventLog log;
        HttpGateway::Exchange exchange;
        exchange.request = QNetworkRequest(peer.url(QStringLiteral("/api/v1/info")));
        exchange.deadline = std::chrono::milliseconds(300);
        exchange.log = &log;
        exchange.record = HttpGateway::RequestRecord::AtSend;
        const Failure failure = sendExpectingFailure(std::move(exchange));
        QCOMPARE(failure.kind(), Failure::Kind::TimeOut);
        QCOMPARE(failure.text(), HttpGateway::timeOutText(peer.url(QStringLiteral("/api/v1/info")).toString(),
                                                          std::chrono::milliseconds(300)));
        QCOMPARE(log.records().size(), size_t(1));
        QCOMPARE(log.records().front().kind, EventRecord::Kind::HttpRequest);
    }

    // The deadline is off, so the 300 ms stall limit has to end the exchange after the first 5
    // bytes. The word "stalled" tells this time-out from the others of the same kind.
    void aTransferThatStopsMovingStalls() {
        HostilePeer peer(HostilePeer::Behaviour::TrickleThenSilent);
        HttpGateway::Exchange exchange;
        exchange.request = QNetworkRequest(peer.url(QStringLiteral("/images/a.bin")));
        exchange.deadline.reset();
        exchange.stall = std::chrono::milliseconds(300);
        const Failure failure = sendExpectingFailure(std::move(exchange));
        QCOMPARE(failure.kind(), Failure::Kind::TimeOut);
        QVERIFY2(failure.text().contains(QStringLiteral("stalled")), qPrintable(failure.text()));
        QVERIFY(failure.text().contains(peer.url(QStringLiteral("/images/a.bin")).toString()));
    }

    // A peer that goes on moving, but far too slowly: never stalled, ended by the speed floor.
    void aTransferThatCrawlsFailsAtTheSpeedFloor_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload taken slowly") << int(HostilePeer::Behaviour::ReadsSlowly) << true;
        QTest::newRow("answer sent slowly") << int(HostilePeer::Behaviour::AnswersSlowly) << false;
    }
    void aTransferThatCrawlsFailsAtTheSpeedFloor() {
        QFETCH(int, behaviour);
        QFETCH(bool, upload);
        HostilePeer peer{HostilePeer::Behaviour(behaviour)};
        const QUrl url = peer.url(QStringLiteral("/api/v1/firmware/update"));
        // At 640 bytes a second 32 MiB would take more than fourteen hours, so the upload cannot
        // finish before the floor is applied.
        HttpGateway::Exchange exchange = upload ? multipartPost(url, qint64{32} << 20) : HttpGateway::Exchange{};
        if (!upload) {
            exchange.request = QNetworkRequest(url);
            exchange.deadline.reset();
        }
        // Far longer than the one-second window, and it replaces the 10 seconds multipartPost
        // sets, so the floor is reached before a stall could be.
        exchange.stall = std::chrono::seconds(30);
        const HttpLimits::SpeedFloor floor{.bytesPerSecond = 1024, .window = std::chrono::milliseconds(1000)};
        exchange.speedFloor = floor;
        QElapsedTimer clock;
        clock.start();
        const Failure failure = sendExpectingFailure(std::move(exchange));
        QCOMPARE(failure.kind(), Failure::Kind::TimeOut);
        QCOMPARE(failure.text(), HttpGateway::tooSlowText(url.toString(), floor));
        // Speed is judged over a window of 1000 ms; an earlier failure would mean a verdict on
        // less than a full window.
        QVERIFY(clock.elapsed() >= 1000);
    }

    void answersAreCutAtTheirCap_data() {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("endless") << int(HostilePeer::Behaviour::Endless);
        QTest::newRow("announced larger than the cap") << int(HostilePeer::Behaviour::AnnouncesHuge);
    }
    // Both peers must end in InvalidData, not a time-out, with the cap of 65536 bytes named in the
    // text.
    void answersAreCutAtTheirCap() {
        QFETCH(int, behaviour);
        HostilePeer peer{HostilePeer::Behaviour(behaviour)};
        HttpGateway::Exchange exchange;
        exchange.request = QNetworkRequest(peer.url(QStringLiteral("/api/v1/info")));
        exchange.maxAnswerBytes = qint64{64} * 1024;
        const Failure failure = sendExpectingFailure(std::move(exchange));
        QCOMPARE(failure.kind(), Failure::Kind::InvalidData);
        QCOMPARE(failure.text(),
                 HttpGateway::tooLargeText(peer.url(QStringLiteral("/api/v1/info")).toString(), qint64{64} * 1024));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestHttpGateway)
#include "test_http_gateway.moc"
