/*
 * Runs HttpGateway::send with direct exchanges against a scripted TCP peer on loopback and checks
 * the answer or the failure that comes back. A test first puts raw answer bytes into the peer's
 * scripts, keyed by path, then sends an exchange built by directGet through runTask, and last
 * looks at the returned HttpAnswer and at the request heads the peer recorded. The count of heads
 * shows how many requests were really made, which is how redirects and the second request for a
 * compressed body are seen. Scripts have to be inserted before the request is sent, since the peer
 * looks them up when a head is complete.
 */
#include "core/async/failure.h"
#include "core/http/direct_get.h"
#include "core/http/http_gateway.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A peer on 127.0.0.1 that answers each request head with the bytes scripted for its path, then
// closes the connection (or leaves it open when told to). A path without a script gets no answer.
class ScriptedPeer final : public QObject {
public:
    struct Script {
        QByteArray answer;
        // True by default, so a script given only its answer bytes closes the connection after
        // them. Rows that pass false prove that the reader finds the end of the answer, or its
        // fault, without help from a closed connection.
        bool close = true;
    };

    ScriptedPeer() {
        // Port 0 lets the system choose a free port, so peers can live side by side, as two do in
        // the redirect test. url() and port() tell which one it became.
        if (!m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            qFatal("cannot listen on loopback");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url(const QString &path = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }

    QHash<QByteArray, Script> scripts;
    QList<QByteArray> heads;

private:
    void serve(QTcpSocket *socket) {
        // The lambda copies this pointer, so each connection has its own buffer, which lives as
        // long as the connection's handler.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            buffer->append(socket->readAll());
            // A head may arrive in several pieces. Until the blank line is there, nothing is
            // recorded or answered, and the bytes wait in the buffer for the next readyRead.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The four bytes of the blank line belong to the recorded head, so a test can compare
            // the request to its very last byte.
            const QByteArray head = buffer->left(end + 4);
            buffer->clear();
            heads << head;
            // The second word of the request line is the target: "GET /page?q=1 HTTP/1.1" gives
            // "/page?q=1", query included. value() gives an empty array when there is no second
            // word, where at() would assert.
            const QByteArray target = head.split(' ').value(1);
            const auto script = scripts.constFind(target);
            if (script == scripts.constEnd())
                return;
            // write() only queues the bytes. disconnectFromHost() sends what is queued before it
            // closes, so the answer is not cut short by the close.
            socket->write(script->answer);
            if (script->close)
                socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
};

// Five redirects and a five second deadline are the limits the tests below count on. The deadline
// can be shortened where running into it is the point of the test.
HttpGateway::Exchange directGet(const QUrl &url, std::chrono::milliseconds deadline = 5s) {
    HttpGateway::Exchange exchange;
    exchange.request = QNetworkRequest(url);
    exchange.request.setMaximumRedirectsAllowed(5);
    exchange.deadline = deadline;
    exchange.direct = true;
    return exchange;
}

} // namespace

class TestDirectGet : public QObject {
    Q_OBJECT

private slots:
    // The host has to be a literal IPv4 address and the scheme http. A port, path or query changes
    // nothing, while user information in the URL rules it out.
    void suitsOnlyPlainHttpToAnIPv4Address_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("suits");
        QTest::newRow("address") << "http://127.0.1.2/" << true;
        QTest::newRow("address and port") << "http://127.0.1.2:8080/x?y=1" << true;
        QTest::newRow("https") << "https://127.0.1.2/" << false;
        QTest::newRow("name") << "http://miner.local/" << false;
        QTest::newRow("IPv6") << "http://[::1]/" << false;
        QTest::newRow("user") << "http://root@127.0.1.2/" << false;
    }
    void suitsOnlyPlainHttpToAnIPv4Address() {
        QFETCH(QString, url);
        QFETCH(bool, suits);
        QCOMPARE(DirectGet::suits(QUrl(url)), suits);
    }

    // What a device may answer, and what is read of it.
    void answersAreRead_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        // The connection stays open, so only Content-Length can end the body: 5 bytes give
        // "hello", and "EXTRA" is left out.
        QTest::newRow("length, more bytes after it")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 5\r\n\r\n"
                          "helloEXTRA")
            << false << 200 << QByteArray("hello") << QByteArray("text/html; charset=utf-8");
        // Chunks of 4 and 5 bytes, "Sorb" and "exOS!", join to the 9 bytes "SorbexOS!". The chunk
        // extension ";ext=1" and the trailer after the zero chunk must not get into the body.
        QTest::newRow("chunks, the marker split across two")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nSorb\r\n5\r\nexOS!\r\n"
                          "0\r\nTrailer: x\r\n\r\n")
            << false << 200 << QByteArray("SorbexOS!") << QByteArray();
        // With neither a length nor chunks, the close is the only sign that the body is complete,
        // so this row needs close to be true. A 404 is an answer like any other and not a failure.
        QTest::newRow("until the connection ends") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\nnot here") << true
                                                   << 404 << QByteArray("not here") << QByteArray();
        // A 1xx head is followed by the real one on the same connection, so reading has to start
        // over after its blank line.
        QTest::newRow("an interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << 200
            << QByteArray("ok") << QByteArray();
        // A 204 never has a body. With no length and an open connection, a reader that waited for
        // one would run into the deadline.
        QTest::newRow("no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204 << QByteArray()
                                 << QByteArray();
    }
    void answersAreRead() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        ScriptedPeer peer;
        peer.scripts.insert("/page?q=1", {answer, close});
        const HttpAnswer read = runTask(HttpGateway::send(directGet(peer.url(QStringLiteral("/page?q=1")))));
        QCOMPARE(read.status, status);
        QCOMPARE(read.body, body);
        QCOMPARE(read.contentType, contentType);
        QCOMPARE(read.url, peer.url(QStringLiteral("/page?q=1")).toString());
        QCOMPARE(peer.heads.size(), 1);
        // Nothing of the program's own beyond what HTTP/1.1 needs.
        QCOMPARE(peer.heads[0], "GET /page?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()) +
                                    "\r\nConnection: close\r\n\r\n");
    }

    void redirectsAreFollowedUpToTheLimit() {
        ScriptedPeer peer;
        // This Location is only a path and has to be resolved against the URL just asked for; the
        // next one is a whole URL.
        peer.scripts.insert("/", {"HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n"});
        peer.scripts.insert(
            "/a", {"HTTP/1.1 301 Moved\r\nLocation: " + peer.url(QStringLiteral("/b")).toEncoded() + "\r\n\r\n"});
        peer.scripts.insert("/b", {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nSorbexOS"});
        const HttpAnswer read = runTask(HttpGateway::send(directGet(peer.url())));
        QCOMPARE(read.status, 200);
        QCOMPARE(read.body, QByteArray("SorbexOS"));
        // One request each for "/", "/a" and "/b".
        QCOMPARE(peer.heads.size(), 3);

        ScriptedPeer loop;
        // The path redirects to itself, so following it ends only at the limit of five set in
        // directGet.
        loop.scripts.insert("/", {"HTTP/1.1 307 Again\r\nLocation: /\r\nContent-Length: 0\r\n\r\n"});
        try {
            runTask(HttpGateway::send(directGet(loop.url())));
            QFAIL("a redirect loop was answered");
        } catch (const Failure &failure) {
            QCOMPARE(failure.kind(), Failure::Kind::Network);
            QVERIFY2(failure.text().contains(QStringLiteral("too many redirects")), qPrintable(failure.text()));
        }
        // The first request and five redirects.
        QCOMPARE(loop.heads.size(), 6);
    }

    // A compressed body is not undone here: the exchange goes on with the HTTP client, which asks
    // for it compressed and undoes it.
    void aCompressedBodyGoesOnWithTheClient() {
        ScriptedPeer peer;
        const QByteArray text("<html>SorbexOS</html>");
        const QByteArray deflated = qCompress(text).mid(4); // a zlib stream without Qt's length prefix
        peer.scripts.insert("/", {"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                                  QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated});
        const HttpAnswer read = runTask(HttpGateway::send(directGet(peer.url())));
        QCOMPARE(read.body, text);
        // The peer gives the same compressed answer twice: first to the direct request, then to
        // the client that takes over. Only the second request is expected to offer encodings.
        QCOMPARE(peer.heads.size(), 2);
        QVERIFY(peer.heads[1].toLower().contains("accept-encoding"));
    }

    // Hostile and broken answers end as failures of their kind, never as an answer.
    void brokenAnswersFail_data() {
        // The kind tells two cases apart: Network when the connection ends too early, InvalidData
        // when the bytes themselves are wrong. The InvalidData rows keep the connection open, so
        // the reader has to give up because of what it read.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("kind");
        QTest::newRow("closed before its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << int(Failure::Kind::Network);
        // Chunk sizes are hexadecimal, so "10" announces 16 bytes, of which 3 arrive.
        QTest::newRow("closed inside a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc") << true
            << int(Failure::Kind::Network);
        QTest::newRow("closed before the head ends")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true << int(Failure::Kind::Network);
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false
                                  << int(Failure::Kind::InvalidData);
        // The blank line never comes. The head has to be refused for its size, because waiting on
        // would end as a timeout, which is another kind.
        QTest::newRow("a head without end")
            << "HTTP/1.1 200 OK\r\nX-Flood: " + QByteArray(DirectGet::MaxHeadBytes + 10, 'f') << false
            << int(Failure::Kind::InvalidData);
        // Four bytes follow the announced four billion, so the refusal must come from the
        // announcement and not from the bytes received.
        QTest::newRow("announces more than the cap")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nxxxx") << false
            << int(Failure::Kind::InvalidData);
        // Nine hexadecimal digits make 2^36 - 1, which does not fit into 32 bits. A size cut down
        // to 32 bits would hide how large it is.
        QTest::newRow("a chunk larger than the cap")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n") << false
            << int(Failure::Kind::InvalidData);
        QTest::newRow("a chunk size that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false
            << int(Failure::Kind::InvalidData);
        QTest::newRow("a length that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n") << false << int(Failure::Kind::InvalidData);
    }
    void brokenAnswersFail() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(int, kind);
        ScriptedPeer peer;
        peer.scripts.insert("/", {answer, close});
        try {
            const HttpAnswer read = runTask(HttpGateway::send(directGet(peer.url(), 3s)));
            QFAIL(qPrintable(QStringLiteral("answered with status %1").arg(read.status)));
        } catch (const Failure &failure) {
            QCOMPARE(int(failure.kind()), kind);
            // The text of a failure starts with "[" and the URL, so a message shows which peer it
            // is about.
            QVERIFY2(failure.text().startsWith(QLatin1Char('[') + peer.url().toString()), qPrintable(failure.text()));
        }
    }

    void aSilentPeerTimesOutAtTheDeadline() {
        ScriptedPeer peer; // no script: the request is read and never answered
        QElapsedTimer clock;
        clock.start();
        try {
            runTask(HttpGateway::send(directGet(peer.url(), 300ms)));
            QFAIL("a silent peer answered");
        } catch (const Failure &failure) {
            QCOMPARE(failure.kind(), Failure::Kind::TimeOut);
        }
        // Ten milliseconds of slack, since a timer may fire a little early. A clearly earlier end
        // would mean that something other than the deadline ended the exchange.
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));

        // Nobody listens there at all.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // Listening and closing again yields a port that was free a moment ago. The number has to
        // be read before close(), after which serverPort() returns 0.
        const quint16 port = closed.serverPort();
        closed.close();
        try {
            runTask(HttpGateway::send(directGet(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
            QFAIL("a closed port answered");
        } catch (const Failure &failure) {
            QCOMPARE(failure.kind(), Failure::Kind::Network);
        }
    }
};

QTEST_GUILESS_MAIN(TestDirectGet)
#include "test_direct_get.moc"
