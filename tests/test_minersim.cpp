/*
 * Exercises a simulated miner and a simulated update host, both serving HTTP on loopback from the
 * test's own thread, so a test has to run the event loop to get an answer. Ordinary exchanges go
 * through Qt's network client and end up in one struct; framing, cuts and closes are read from raw
 * TCP sockets by a small HTTP answer parser. A typical test sets up its simulators on the stack,
 * gives them faults or images, sends requests, then compares what came back with the simulator's
 * own record of requests and its counters. Faults can leave a request recorded without an answer,
 * so that record, not the reply, shows that it arrived.
 */
#include "fake_http_server.h"
#include "fault_answer.h"
#include "miner_simulator.h"
#include "multipart_stream_parser.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>

// Lets a fault be a column of a test table: addColumn and QFETCH carry the values in a QVariant,
// which needs the type to be known to the meta-type system.
Q_DECLARE_METATYPE(HttpFault)

namespace {

const QHostAddress firstMiner(QStringLiteral("127.0.1.2"));
const QHostAddress secondMiner(QStringLiteral("127.0.1.3"));

// What a finished or timed-out request left behind. The body has been read out of the reply by
// then, so take it from here; reading the reply again gives nothing of it.
struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QNetworkReply *reply = nullptr; // for headers; deleted with the manager's children
};

QUrl minerUrl(const QHostAddress &address, const QString &path) {
    return QUrl(QStringLiteral("http://%1%2").arg(address.toString(), path));
}

// Text that is not JSON, or whose top level is not an object, gives an empty object. A test then
// fails on the missing key it compares and needs no check of its own for the parse.
QJsonObject jsonObject(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

// Gives the 32 raw bytes of the digest, the form the simulators' records are compared in. Call
// toHex() on it where the expected value is written as text.
QByteArray sha256(const QByteArray &data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Bytes that look like the start of a multipart delimiter without being one.
QByteArray trickyContent(const QByteArray &boundary, qsizetype size) {
    // Each decoy leaves the real delimiter at a different depth. For the boundary "b0und" they are
    // CR LF "--b0un", CR LF "-", CR LF "--b0unX" and a lone CR, so a parser has to give back bytes
    // it had already held as a possible match.
    const QByteArray decoys[] = {"\r\n--" + boundary.chopped(1), "\r\n-", "\r\n--" + boundary.chopped(1) + "X", "\r"};
    QByteArray content;
    // The running number makes the pieces differ, so a piece that is lost or repeated changes the
    // content. The first two pieces for "b0und" are CR LF "--b0un#0" and CR LF "-#1".
    for (int i = 0; content.size() < size; ++i)
        content += decoys[i % 4] + "#" + QByteArray::number(i);
    // The last piece usually overshoots the wanted size. Cutting it can leave part of a decoy at
    // the very end, directly before the real delimiter that follows the content in a body.
    content.truncate(size);
    return content;
}

// Reads from a raw socket until `done` holds for what has arrived. The simulator answers from this
// thread's event loop, so the wait must run it.
QByteArray readUntil(QTcpSocket &socket, const std::function<bool(const QByteArray &)> &done) {
    // Grows over the polls, and the predicate sees everything so far, since one poll may bring
    // just a fragment of an answer.
    QByteArray received;
    // The caller judges what arrived, also when the wait ran out.
    [[maybe_unused]] const bool satisfied = QTest::qWaitFor(
        [&] {
            // Reading comes before asking: a predicate that looks for the peer's close needs the
            // socket's buffer emptied first, or it would answer no while bytes are waiting.
            received += socket.readAll();
            return done(received);
        },
        10000);
    return received;
}

// A closed socket can still hold bytes that nobody has read, so the state alone is not enough.
// Call readAll() first, then this. A socket that was not yet connected looks the same, so it has
// meaning only after connectRaw().
bool closedByPeer(const QTcpSocket &socket) {
    return socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0;
}

// Raw sockets show what the simulator did, connection by connection, where an HTTP client would
// retry, reconnect or hide a close.
void connectRaw(QTcpSocket &socket, const QHostAddress &address, quint16 port) {
    // connectToHost() returns at once; the state changes while the event loop runs, which the
    // retrying compare below takes care of.
    socket.connectToHost(address, port);
    QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

// One HTTP answer as it arrived on a raw socket, its body taken out of its framing.
struct RawAnswer {
    // Stays 0 when no head arrived or when the status line has no number, so a comparison with a
    // real status fails clearly.
    int status = 0;
    // A list and not a map, so the order and any repeated header stay as they came.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The framing says the body is all there: its Content-Length, the last chunk, or the close.
    bool whole = false;
    bool closed = false; // the server had closed the connection when the answer was read
    // How many bytes from the start of the parsed data belong to this answer, with its head and
    // its chunk framing. The reader removes that many, and what is left is the start of the next
    // answer.
    qsizetype consumed = 0;

    // The first header of that name wins, in any letter case. An absent header and an empty one
    // both give an empty value; hasHeader() tells them apart.
    QByteArray header(const QByteArray &name) const {
        for (const auto &[headerName, value] : headers)
            if (headerName.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    // Needed where a header must be absent, for instance Content-Length in an answer that ends
    // with the connection, since header() gives an empty value for that too.
    bool hasHeader(const QByteArray &name) const {
        return std::any_of(headers.cbegin(), headers.cend(), [&name](const auto &header) {
            return header.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
};

// Decodes the chunks of `data` from `at`; sets `whole` at the last chunk.
void decodeChunks(const QByteArray &data, qsizetype at, RawAnswer &answer) {
    // One pass takes one chunk: size line, data, closing CR LF. For "5", "hello", "0" and the
    // blank line, the first pass finds the size line ending at 1 and moves to 10, and the second
    // finds the zero size and ends with 15 bytes consumed.
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        // The size line has not fully arrived. What was decoded before stays in the answer, so the
        // caller can drop those bytes and come back with more data.
        if (lineEnd < 0)
            return;
        bool ok = false;
        // Chunk sizes are hexadecimal, so "10" means 16 bytes. A size line with an extension does
        // not parse as a number and ends the decoding here.
        const qsizetype size = data.mid(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok)
            return;
        if (size == 0) {
            // The zero chunk alone is not the end: the blank line after it must be there too,
            // directly, without trailer fields. Until then the answer does not count as whole.
            answer.whole = data.mid(lineEnd + 2, 2) == "\r\n";
            answer.consumed = lineEnd + 4;
            return;
        }
        // A chunk is taken only when its data and the CR LF after it have arrived. For an answer
        // that is cut, the body therefore holds complete chunks and nothing of the one that was
        // broken off.
        if (data.size() < lineEnd + 2 + size + 2)
            return;
        answer.body += data.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
        // Moved on after each complete chunk, so a caller that feeds a stream can remove what is
        // decoded and keep the unfinished rest for its next call.
        answer.consumed = at;
    }
}

// The answer at the start of `data`; none while its head is incomplete.
std::optional<RawAnswer> parseAnswer(const QByteArray &data, bool closed) {
    // The blank line ends the head. Without it nothing can be said about status or framing, so the
    // caller gets no answer and has to wait for more bytes.
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    RawAnswer answer;
    answer.closed = closed;
    // Splitting at LF leaves a CR at the end of each line; trimming removes it from the header
    // lines, and the status is not touched by it unless it is the last word.
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    // The second word of the status line: "HTTP/1.1 404 Not Found" gives 404. A line without a
    // second word gives 0 and does not fail.
    answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // The first colon separates name from value, so a value may hold colons of its own, as a
        // host with a port does.
        const qsizetype colon = line.indexOf(':');
        answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const qsizetype bodyStart = headEnd + 4;
    answer.consumed = bodyStart;
    // HTTP gives these answers no body, whatever their headers say. Without this case a 304 on a
    // connection that stays open would reach the last branch and be waited for until the time ran
    // out.
    if (answer.status == 304 || answer.status == 204 || answer.status < 200) {
        answer.whole = true;
    } else if (answer.header("Transfer-Encoding") == "chunked") {
        // Asked before Content-Length, as HTTP lets the chunked framing win. Decoding starts at
        // the body but counts positions in the whole data, so the consumed count includes the
        // head.
        decodeChunks(data, bodyStart, answer);
    } else if (answer.hasHeader("Content-Length")) {
        // Bytes beyond the length are left for the next answer, and fewer bytes leave the answer
        // not whole. A length of 200000 with 100000 bytes received gives a body of 100000 and no
        // wholeness, also after a close.
        const qint64 length = answer.header("Content-Length").toLongLong();
        answer.body = data.mid(bodyStart, length);
        answer.whole = answer.body.size() == length;
        answer.consumed = bodyStart + answer.body.size();
    } else {
        // With neither framing the connection's end is the body's end. All that came belongs to
        // the body, and until the close it is not known whether more follows.
        answer.body = data.mid(bodyStart);
        answer.whole = closed;
        answer.consumed = data.size();
    }
    return answer;
}

// Reads one answer, until its framing says it is whole or the server closes. `pending` carries the
// bytes that arrived after it, the start of the next answer on the connection.
RawAnswer readAnswer(QTcpSocket &socket, QByteArray &pending) {
    // Built anew on each poll from all the pending bytes, so a head or body that arrives in
    // fragments needs no state between polls.
    std::optional<RawAnswer> answer;
    bool closed = false;
    // The caller judges the answer, also a partial one when the wait ran out.
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            // Bytes left from the previous answer come first, and new ones are added behind them.
            // The read must also precede the question about the close, which looks at the socket's
            // buffer.
            pending += socket.readAll();
            closed = closedByPeer(socket);
            answer = parseAnswer(pending, closed);
            // A close ends the wait even for a partial answer, because nothing more can come. A
            // whole answer ends it without a close, which is the case for connections that are
            // kept open.
            return closed || (answer && answer->whole);
        },
        10000);
    // No complete head came. The status stays 0, the pending bytes are left alone, and the caller
    // still learns whether the connection was closed.
    if (!answer) {
        RawAnswer none;
        none.closed = closed;
        return none;
    }
    pending.remove(0, answer->consumed);
    return *answer;
}

// Runs the event loop until `done` holds, without qWaitFor's pause between passes, so that hundreds
// of megabytes pass at loopback speed. `done` is asked also whenever `source` has data, and stops the
// pass from inside: Windows' event dispatcher goes on dispatching while messages keep coming, and a
// body without end keeps them coming, so the pass would never return to the loop below.
template <typename Predicate> bool pumpUntil(QIODevice &source, Predicate done, int timeoutMs) {
    // Limits the whole wait and not one pass. The predicate is asked before the deadline is looked
    // at, so a result that comes with the last pass still counts.
    QDeadlineTimer deadline(timeoutMs);
    bool finished = false;
    // Remembers a success and does not ask again. The predicates used here read from the socket
    // and add to counters, so a further call after the end would take bytes that belong to nobody.
    const auto check = [&finished, &done] {
        if (!finished)
            finished = done();
        return finished;
    };
    // Owns the connection made below. It is declared after the deadline and the check, so it is
    // destroyed first and the slot, which refers to both, can't run once this function has
    // returned.
    QObject context;
    // Runs inside the event pass, for each arrival of data, and asks the predicate there and then.
    // The interrupt makes processEvents() return so that the loop can see the result or the
    // expired deadline.
    QObject::connect(&source, &QIODevice::readyRead, &context, [&check, &deadline] {
        if (check() || deadline.hasExpired())
            QAbstractEventDispatcher::instance()->interrupt();
    });
    // Wakes the wait for events when nothing else happens, so the deadline is seen.
    QTimer wake;
    // Without a timer, WaitForMoreEvents could sleep past the deadline on a connection that has
    // gone quiet. With it the loop comes round about every 50 ms.
    wake.start(50);
    while (!check()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until something happens and does not spin, but adds no pause of its own once data
        // is there.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Sends `data` in pieces of `piece` bytes and lets the peer run after each, so that it receives what
// came so far; stops when the peer has closed.
void sendInPieces(QTcpSocket &socket, const QByteArray &data, qsizetype piece) {
    // The piece size must be above zero, or the position would not advance while the socket is
    // connected. Ten bytes in pieces of 4 go out as 4, 4 and 2.
    for (qsizetype at = 0; at < data.size() && socket.state() == QAbstractSocket::ConnectedState; at += piece) {
        // write() puts the bytes in Qt's buffer, flush() offers them to the system, and the pass
        // of the event loop lets the simulator, which lives in this thread, read them before the
        // next piece.
        socket.write(data.mid(at, piece));
        socket.flush();
        QCoreApplication::processEvents();
    }
}

// Bodies large enough that a chunked answer of them has several chunks.
QByteArray longBody(qsizetype size) {
    // Each letter follows from its position in the text, so a piece that is missing or moved shows
    // in a comparison. The opening is 12 characters long, which makes the first letter an "m".
    QByteArray body = "{\"padding\":\"";
    // Two characters are kept free for the closing quote and brace. A size of 200000 fills up to
    // 199998 and comes out at exactly 200000; below 14 the result is 14 long, since opening and
    // end are there in any case.
    while (body.size() < size - 2)
        body += char('a' + body.size() % 26);
    return body + "\"}";
}

// The fields of a fault that are set, to compare faults as texts.
QString describe(const HttpFault &fault) {
    // The order of the checks below is the order of the words in the text, and the expected texts
    // in faultRules_data() rely on it: "delay:250,503" reads "delay 250, status 503". A new field
    // needs its place chosen here and its rows written to match.
    QStringList fields;
    if (fault.delayMs != 0)
        fields << QStringLiteral("delay %1").arg(fault.delayMs);
    if (fault.status)
        fields << QStringLiteral("status %1").arg(*fault.status);
    // A body that is set but empty replaces the answer's content with nothing, while a body that
    // is not set leaves the content alone. The text has to keep the two apart.
    if (fault.body)
        fields << (fault.body->isEmpty() ? QStringLiteral("empty body") : QStringLiteral("body"));
    if (fault.silent)
        fields << QStringLiteral("silent");
    if (fault.dropMidBody)
        fields << QStringLiteral("cut");
    if (fault.framing)
        fields << (*fault.framing == BodyFraming::Chunked      ? QStringLiteral("chunked")
                   : *fault.framing == BodyFraming::UntilClose ? QStringLiteral("until close")
                                                               : QStringLiteral("with length"));
    if (fault.endless)
        fields << QStringLiteral("endless");
    if (fault.generatedSize)
        fields << QStringLiteral("generated %1").arg(*fault.generatedSize);
    // The three points of a request drop are compared one by one. With none of them chosen nothing
    // is added, so a default fault is described by an empty text.
    if (fault.dropRequest == RequestDrop::AfterHeaders)
        fields << QStringLiteral("drop after headers");
    if (fault.dropRequest == RequestDrop::Midway)
        fields << QStringLiteral("drop midway");
    if (fault.dropRequest == RequestDrop::AfterBody)
        fields << QStringLiteral("drop after body");
    if (fault.keepVersion)
        fields << QStringLiteral("keeps its version");
    if (fault.dripMs)
        fields << QStringLiteral("a byte every %1 ms").arg(*fault.dripMs);
    return fields.join(QStringLiteral(", "));
}

// A multipart upload as the application sends it, written by hand for a raw socket.
QByteArray uploadRequest(const QByteArray &token, const QByteArray &image) {
    // Fixed, so requests are the same on each run. The image must not contain this delimiter, or
    // the body would end early for the parser.
    const QByteArray boundary = "rawboundary7";
    // The settings part comes before the file part, and the file part names no file name.
    // requestDrops() relies on this order: a cut in the middle of the body leaves the short first
    // part complete and the image unfinished.
    const QByteArray body = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\ntrue\r\n--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                            image + "\r\n--" + boundary + "--\r\n";
    // Content-Length is computed from the finished body, so the simulator knows when the request
    // is complete and where half of it lies.
    return "POST /api/v1/firmware/update HTTP/1.1\r\nHost: miner\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The body goes out as given, valid login or not; its length is counted here, so a caller can pass
// other text without breaking the framing.
QByteArray loginRequest(const QByteArray &body) {
    return "POST /api/v1/unlock HTTP/1.1\r\nHost: miner\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Counts what follows the blank line. The request must have a complete head, and for a chunked one
// the count would include the chunk framing, which is why requestDrops() takes the size of the
// plain login text there.
qint64 bodySizeOf(const QByteArray &request) {
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    return request.size() - headEnd - 4;
}

} // namespace

// The simulators live inside the single tests, while the network manager is shared by the helpers
// and made anew around each test. Only private slots are run by Qt Test, so the helpers above them
// can take arguments and return answers.
class TestMinerSim : public QObject {
    Q_OBJECT

    std::unique_ptr<QNetworkAccessManager> m_network;

    // Turns an asynchronous reply into an Answer by running the event loop. When the time runs out
    // it returns what there is: status 0 if no head came, and no error, as the reply is still
    // under way. The reply itself stays alive, owned by the manager.
    Answer wait(QNetworkReply *reply, int timeoutMs = 10000) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has already finished will not send its signal again, so waiting for it
        // would use up the whole timeout.
        if (!reply->isFinished())
            finished.wait(timeoutMs);
        Answer answer;
        answer.reply = reply;
        answer.error = reply->error();
        // Without a received status line the attribute is invalid and becomes 0, which no expected
        // status equals.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        return answer;
    }

    // Waits for the end of the exchange, so it does not suit a peer that stays silent; tests of
    // those start the request on the manager themselves.
    Answer get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return wait(m_network->get(request));
    }

    // A helper with the same name as the test slot unlock(). The arguments tell them apart, and it
    // stands outside the private slots.
    Answer unlock(const QHostAddress &miner, const QByteArray &body) {
        QNetworkRequest request(minerUrl(miner, QStringLiteral("/api/v1/unlock")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return wait(m_network->post(request, body));
    }

    // Logs in anew on each call, which adds a request to the simulator's record and a valid token
    // to the miner. A refused login gives an empty text.
    QString token(const QHostAddress &miner) {
        return jsonObject(unlock(miner, R"({"pw":"pelko"})").body).value(QStringLiteral("token")).toString();
    }

    // The upload as the application sends it: "keep_settings" = "true", then a nameless file part.
    Answer upload(const QHostAddress &miner, const QByteArray &authorization, const QByteArray &image,
                  const QByteArray &boundary = {}) {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        // Without a given boundary Qt makes up its own. A test passes one when the image holds
        // near misses of that very delimiter.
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
        // The order of the parts matters: the tests read the settings as part 0 and the image as
        // part 1.
        multiPart->append(keepSettings);
        multiPart->append(file);
        QNetworkRequest request(minerUrl(miner, QStringLiteral("/api/v1/firmware/update")));
        // An empty value means that no Authorization header is sent at all, which is a case of its
        // own in uploadRefusesTokens().
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = m_network->post(request, multiPart);
        // The upload reads from the multipart object while it runs, so it must live as long as the
        // reply. As the reply's child it is deleted together with it.
        multiPart->setParent(reply);
        return wait(reply);
    }

private slots:
    // Runs before each test and each table row, so no kept-alive connection of the client reaches
    // into the next one. Proxies are turned off because a system-wide one could take the requests
    // meant for loopback.
    void init() {
        m_network = std::make_unique<QNetworkAccessManager>();
        m_network->setProxy(QNetworkProxy::NoProxy);
    }

    // Deletes the manager and with it the replies that are its children, also after a test that
    // failed halfway.
    void cleanup() { m_network.reset(); }

    void listenersRefuseAddressesOutsideLoopback() {
        MinerSimulator simulator;
        // Neither address is a loopback one; listening on AnyIPv4 would cover the machine's
        // outside interfaces as well. The list is checked afterwards to show that a refused
        // address leaves no miner behind.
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
        // The host name is derived from the miner's address with dashes for dots, so an answer of
        // the wrong miner would show here.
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

        // Asked of the first miner on purpose: it gives that miner a request of its own, while its
        // count for the info path must stay 0 below.
        QCOMPARE(get(minerUrl(firstMiner, QStringLiteral("/api/v2/nothing"))).status, 404);

        // Four requests were made: page, info, the other host and the unknown path. Answers with
        // 404 are recorded and signalled like the others.
        QCOMPARE(received.count(), 4);
        QCOMPARE(simulator.requests().size(), 4);
        // The record keeps the order of arrival across the hosts of the simulator, so the first
        // entry is the page asked of the second miner.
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
        // Differs from the right password only in the capital letter, so the comparison has to
        // respect case. A well-formed but wrong password gives 403, while a body without a
        // password text gives 400.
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
            // Compared while one login has been made; the next line logs in again and would change
            // the list.
            QCOMPARE(miner.validTokens, QStringList{token});
            // The member function has to be called through this, because the local variable of the
            // same name hides it. A second login must bring a different token.
            QVERIFY(token != this->token(firstMiner));
        } else {
            QVERIFY(json.value(QStringLiteral("error")).isString());
            QVERIFY(miner.validTokens.isEmpty());
        }
        // Takes the first record, since the row with the right password has logged in twice by
        // now. The body must be on record as sent, also when it was not JSON.
        QCOMPARE(simulator.requestsTo(QStringLiteral("/api/v1/unlock")).first().body, body);
    }

    void uploadIsRecordedPartByPart() {
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        const QByteArray image = UpdateHostSimulator::imageBytes(QStringLiteral("upload.img"), 300000);

        const Answer answer = upload(firstMiner, "Bearer " + token(firstMiner).toLatin1(), image);
        QCOMPARE(answer.status, 200);
        // The value a miner answers with when the test sets none; other values are tried in
        // uploadAnswerCarriesTheConfiguredAfter().
        QCOMPARE(jsonObject(answer.body), (QJsonObject{{QStringLiteral("after"), 3}}));
        QCOMPARE(miner.updatesInstalled, 1);

        const RecordedRequest request = simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary="));
        // The whole multipart body is counted, with part headers and delimiters, and must agree
        // with the length the client announced.
        QCOMPARE(request.bodySize, request.header("Content-Length").toLongLong());
        QCOMPARE(request.body.size(), request.bodySize);
        QCOMPARE(request.parts.size(), 2);
        const RecordedPart &keepSettings = request.parts[0];
        QCOMPARE(keepSettings.name, QByteArray("keep_settings"));
        // The file name is an optional: here the part names none, which is different from an empty
        // name.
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
        // Set before the requests come in. From then on the record keeps sizes and hashes, while
        // the body and the data of the parts stay empty.
        simulator.setRecordBodies(false);
        simulator.addMiner(firstMiner);
        const QByteArray boundary = "simboundary42";
        // Three MiB and 17 bytes, 3145745 in all, so the image does not end on a round block size.
        // The hash must come out right although the content is full of near delimiters.
        const QByteArray image = trickyContent(boundary, 3 * 1024 * 1024 + 17);

        QCOMPARE(upload(firstMiner, "Bearer " + token(firstMiner).toLatin1(), image, boundary).status, 200);

        const RecordedRequest request = simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).first();
        QVERIFY(request.body.isEmpty());
        // The body is larger than the image by the settings part, the part headers and the
        // delimiters, so only a lower limit is checked.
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
        // Puts the less common forms into one body: text before the first delimiter and after the
        // last, spaces behind a delimiter, escaped quotes in a file name, and a second part with
        // no content at all.
        const QByteArray body = "preamble\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
                                content + "\r\n--" + boundary +
                                "  \r\nContent-Disposition: form-data; name=\"f\"; filename=\"x \\\"y\\\".bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                                boundary + "--\r\nepilogue";
        // With pieces of one byte every delimiter and header is cut at every possible place; 3 and
        // 7 shift the cuts, and the whole body in one piece is the plain case. All of them must
        // give the same parts.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), body.size()}) {
            MultipartStreamParser parser(boundary, true);
            for (qsizetype at = 0; at < body.size(); at += piece)
                parser.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)));
            QVERIFY(parser.isComplete());
            QCOMPARE(parser.parts().size(), 2);
            QCOMPARE(parser.parts()[0].name, QByteArray("a"));
            QCOMPARE(parser.parts()[0].data, content);
            // The escapes are undone: the header says x \"y\".bin and the recorded name holds
            // plain quotes.
            QCOMPARE(parser.parts()[1].fileName, std::optional<QByteArray>("x \"y\".bin"));
            QCOMPARE(parser.parts()[1].size, 0);
        }
        // The quotes belong to the header's syntax and not to the boundary, which may then contain
        // a space. A content type without a boundary gives no value, not an empty one.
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
        // An undefined JSON value is not stored in an object, so the key is missing from the
        // answer altogether. The text row shows the opposite case: a value of an unexpected kind
        // is sent as it is.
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
        // Gives the first miner a valid token, so the refusals below come from the token that was
        // sent and not from a miner that knows none.
        token(firstMiner);
        if (authorization == "other")
            authorization = "Bearer " + token(secondMiner).toLatin1();

        const Answer answer = upload(firstMiner, authorization, "image");
        QCOMPARE(answer.status, 401);
        QVERIFY(jsonObject(answer.body).value(QStringLiteral("error")).isString());
        // The refused image must have had no effect; checking the status alone would not show
        // that.
        QCOMPARE(miner.updatesInstalled, 0);
    }

    void concurrentUploadsAreCounted() {
        MinerSimulator simulator;
        simulator.addMiners(firstMiner, 2);
        // Announces ten bytes of body, of which five are sent at first. The request stays open, so
        // both uploads are under way at the same moment without any timing.
        const QByteArray head = "POST /api/v1/firmware/update HTTP/1.1\r\nHost: miner\r\nContent-Length: 10\r\n\r\n";
        auto startUpload = [&head](QTcpSocket &socket, const QHostAddress &miner) {
            connectRaw(socket, miner, 80);
            socket.write(head + "12345");
        };
        QTcpSocket a, b;
        startUpload(a, firstMiner);
        startUpload(b, secondMiner);
        QTRY_COMPARE(simulator.concurrentUploads(), 2);
        QCOMPARE(simulator.peakConcurrentUploads(), 2);

        // One upload breaks off, the other ends: neither is counted as running any more. The one cut
        // off is on record as incomplete, with the half of its body that came.
        a.abort();
        // Brings the second upload to its ten bytes. The first was aborted with five received, and
        // both must then be on record.
        b.write("67890");
        QTRY_COMPARE(simulator.requestsTo(QStringLiteral("/api/v1/firmware/update")).size(), 2);
        for (const RecordedRequest &upload : simulator.requestsTo(QStringLiteral("/api/v1/firmware/update"))) {
            // Only the upload to the second miner was completed, so the address tells which of the
            // two records is expected to be complete.
            QCOMPARE(upload.complete, upload.localAddress == secondMiner);
            QCOMPARE(upload.bodySize, upload.complete ? 10 : 5);
        }
        // An upload that broke off still counts as a hit on its path.
        QCOMPARE(simulator.miner(firstMiner).hits.value(QStringLiteral("/api/v1/firmware/update")), 1);
        QCOMPARE(simulator.concurrentUploads(), 0);
        // Two new uploads, this time to the same miner. The peak stays at 2, which it would not if
        // the two ended ones were still counted as running.
        QTcpSocket c, d;
        startUpload(c, firstMiner);
        startUpload(d, firstMiner);
        QTRY_COMPARE(simulator.concurrentUploads(), 2);
        QCOMPARE(simulator.peakConcurrentUploads(), 2);
    }

    void keepAliveAndChunkedRequestBody() {
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        QTcpSocket socket;
        connectRaw(socket, firstMiner, 80);
        // Both requests go out in one write, so the second waits in the server's buffer while the
        // first is answered. The login body is split into chunks of 5 and 9 bytes, the second with
        // a chunk extension, and must be put together to 14 bytes.
        socket.write("POST /api/v1/unlock HTTP/1.1\r\nHost: miner\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Type: application/json\r\n\r\n5\r\n{\"pw\"\r\n9;ext=1\r\n:\"pelko\"}\r\n0\r\n\r\n"
                     "GET /api/v1/info HTTP/1.1\r\nHost: miner\r\n\r\n");
        const QByteArray info = QJsonDocument(miner.info).toJson(QJsonDocument::Compact);
        // The info object is the end of the second answer, so the wait ends when both answers are
        // there. It is written in the compact form, as the miner sends it.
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
        // A text that the answer must contain, not the whole of it, since the first row checks a
        // word from the miner's normal page.
        QTest::addColumn<QByteArray>("body");
        // Sets the status and no body, so the usual page has to come with the new status. The next
        // fault does the reverse and keeps status 200.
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

        // The login is a POST with a body; the other paths are fetched.
        const Answer answer = path == QLatin1String("/api/v1/unlock") ? unlock(firstMiner, R"({"pw":"pelko"})")
                                                                      : get(minerUrl(firstMiner, path));
        QCOMPARE(answer.status, status);
        QVERIFY(answer.body.contains(body));
        // A replaced answer has none of the request's effects.
        QVERIFY(miner.validTokens.isEmpty());
        // The request is counted although its answer was replaced.
        QCOMPARE(miner.hits.value(path), 1);
    }

    void faultDelaysTheAnswer() {
        MinerSimulator simulator;
        simulator.addMiner(firstMiner).faults[QStringLiteral("/api/v1/info")].delayMs = 400;
        QNetworkReply *reply = m_network->get(QNetworkRequest(minerUrl(firstMiner, QStringLiteral("/api/v1/info"))));
        // The request is on record before its answer is sent, so the short wait below starts at
        // its arrival. 100 ms later a delay of 400 ms must still be running.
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
        // The size the full answer would have. The header still announces it, while fewer bytes
        // arrive, and this is how the client notices the cut and reports an error.
        const qint64 fullSize = QJsonDocument(miner.info).toJson(QJsonDocument::Compact).size();
        QCOMPARE(answer.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), fullSize);
        QVERIFY(answer.body.size() < fullSize);
    }

    void silentPeersNeverAnswer() {
        MinerSimulator simulator;
        simulator.addMiner(firstMiner).faults[QStringLiteral("/")].silent = true;
        // A host that accepts connections and puts requests on record, but sends nothing; the
        // miner above is silent on one path only.
        simulator.addSilentHost(secondMiner);
        QNetworkReply *toMiner = m_network->get(QNetworkRequest(minerUrl(firstMiner, QStringLiteral("/"))));
        QNetworkReply *toHost = m_network->get(QNetworkRequest(minerUrl(secondMiner, QStringLiteral("/"))));
        // Both requests have arrived, so the silence that follows is the peers' doing and not a
        // connection that is still being made.
        QTRY_COMPARE(simulator.requests().size(), 2);
        QTest::qWait(300);
        QVERIFY(!toMiner->isFinished());
        QVERIFY(!toHost->isFinished());
        // The miner keeps serving other connections meanwhile.
        QCOMPARE(get(minerUrl(firstMiner, QStringLiteral("/api/v1/info"))).status, 200);
        // The two replies would otherwise stay open until the manager goes, after the simulator
        // they are talking to.
        toMiner->abort();
        toHost->abort();
    }

    void catalogueByQuery_data() {
        QTest::addColumn<QByteArray>("query");
        // Empty when no catalogue is expected to match; otherwise the label tells which of the
        // stored ones was found.
        QTest::addColumn<QString>("expectedLabel");
        QTest::newRow("space as +") << QByteArray("minerName=KX19+Pro&platform=aml&installationType=nand") << "pro";
        QTest::newRow("space as %20") << QByteArray("minerName=KX19%20Pro&platform=aml&installationType=nand") << "pro";
        QTest::newRow("other order") << QByteArray("installationType=nand&platform=aml&minerName=KX19+Pro") << "pro";
        // A key without an equals sign counts as a key with an empty value, and so finds the
        // catalogue stored for an empty platform.
        QTest::newRow("empty platform without =")
            << QByteArray("minerName=KX19+Pro&platform&installationType=nand") << "no platform";
        // The percent codes are the two UTF-8 bytes of "Ö", and the plus is a space, so the name
        // looked up is "Ö 1".
        QTest::newRow("UTF-8") << QByteArray("minerName=%C3%96+1&platform=aml&installationType=sd") << "umlaut";
        QTest::newRow("unknown") << QByteArray("minerName=KX19&platform=aml&installationType=nand") << QString();
        QTest::newRow("no query") << QByteArray() << QString();
    }
    void catalogueByQuery() {
        QFETCH(QByteArray, query);
        QFETCH(QString, expectedLabel);
        UpdateHostSimulator host;
        host.listen();
        // Makes a catalogue of one entry whose label is the one thing that differs, so the answer
        // shows which key was matched.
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
        // Setting even an empty query could add a question mark to the target. Without the call
        // the request has none, as the last comparison of the target expects.
        if (!query.isEmpty())
            url.setQuery(QString::fromLatin1(query));
        const Answer answer = get(url);
        QCOMPARE(answer.status, 200);
        const QJsonDocument json = QJsonDocument::fromJson(answer.body);
        QVERIFY(json.isArray());
        // No match is not an error to the host: it answers 200 with an empty array.
        if (expectedLabel.isEmpty())
            QCOMPARE(answer.body, QByteArray("[]"));
        else
            QCOMPARE(json.array(), entry(expectedLabel));
        const RecordedRequest request = host.requestsTo(QStringLiteral("/updater/korvelru.php")).first();
        QCOMPARE(request.query, query);
        // The target has to be on record just as it was written in the table, with its order and
        // escapes, which also shows that the client did not rewrite it.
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

        // Faults are looked up by path on the host too, and this one takes effect on the next
        // request without a restart.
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
        // An empty body with Content-Length 0 is complete at once, and the connection stays open
        // as it does for a longer image.
        QTest::newRow("empty image") << qint64(0) << true << 200 << QByteArray();
    }
    // On raw sockets: an HTTP client may send a request again when the server closes the connection
    // right after a close-delimited answer (Qt's does, when the answer arrives before it has finished
    // its own sending), which would count as a request the server never asked for.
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
        // Left unset for an empty column, in which case the answer has no such header and header()
        // gives an empty value to compare with.
        if (!cacheControl.isEmpty())
            image.cacheControl = cacheControl;
        // The image is stored under its name, and the returned address holds the space of that
        // name in its path. On the wire the same path is written with %20, which the host has to
        // decode.
        const QUrl url = host.addImage(QStringLiteral("fw 1.img"), image);
        QCOMPARE(url.path(), QStringLiteral("/images/fw 1.img"));
        // The common start of three requests; a header or just the closing blank line is added to
        // each.
        const QByteArray get = "GET /images/fw%201.img HTTP/1.1\r\nHost: update\r\n";
        const QByteArray bytes = UpdateHostSimulator::imageBytes(QStringLiteral("fw 1.img"), size);

        QTcpSocket first;
        QByteArray pending;
        connectRaw(first, QHostAddress::LocalHost, host.port());
        first.write(get + "\r\n");
        const RawAnswer full = readAnswer(first, pending);
        QCOMPARE(full.status, status);
        QVERIFY(full.whole);
        QCOMPARE(full.body, bytes);
        QCOMPARE(full.header("ETag"), QByteArray("\"e-42\""));
        QCOMPARE(full.header("Cache-Control"), cacheControl);
        QCOMPARE(full.hasHeader("Content-Length"), sendContentLength);
        QVERIFY(!full.hasHeader("Transfer-Encoding"));
        // Without a length the body ends with the connection; with one the connection stays open.
        QCOMPARE(full.header("Connection"), sendContentLength ? QByteArray("keep-alive") : QByteArray("close"));
        QCOMPARE(full.closed, !sendContentLength);

        QTcpSocket second;
        // A connection that announced the length is used again. After an answer that ended with
        // the close a new one is needed; the pending bytes are shared, since that answer took all
        // of them.
        QTcpSocket &next = sendContentLength ? first : second;
        if (!sendContentLength)
            connectRaw(second, QHostAddress::LocalHost, host.port());
        // The header lists two tags and the second is the current one, so a match anywhere in the
        // list has to give 304.
        next.write(get + "If-None-Match: \"e-41\", \"e-42\"\r\n\r\n");
        const RawAnswer notModified = readAnswer(next, pending);
        QCOMPARE(notModified.status, 304);
        QVERIFY(notModified.body.isEmpty());
        QCOMPARE(notModified.header("ETag"), QByteArray("\"e-42\""));
        // A 304 has no body whose end would need marking, so the connection stays open even for an
        // image sent without a length.
        QVERIFY(!notModified.closed);

        // Changes the stored image in place. The client's tag is now out of date, so the full
        // image must come again with the new tag.
        host.image(QStringLiteral("fw 1.img")).etag = "\"e-43\"";
        next.write(get + "If-None-Match: \"e-42\"\r\n\r\n");
        const RawAnswer changed = readAnswer(next, pending);
        QCOMPARE(changed.status, status);
        QVERIFY(changed.whole);
        QCOMPARE(changed.body, bytes);
        QCOMPARE(changed.header("ETag"), QByteArray("\"e-43\""));
        // Nothing was sent beyond the last answer, and the count that follows shows that three
        // requests arrived and none was repeated.
        QVERIFY(pending.isEmpty());
        QCOMPARE(host.requestsTo(QStringLiteral("/images/fw 1.img")).size(), 3);
    }

    void slowImageFailedImageAndImageCutOff() {
        UpdateHostSimulator host;
        host.listen();
        UpdateHostSimulator::Image image;
        // 262144 bytes, four blocks of 64 KiB, with a pause of 50 ms between pieces, so the
        // transfer lasts long enough to be seen while it is under way.
        image.size = qint64{4} * 64 * 1024;
        image.chunkDelayMs = 50;
        const QUrl url = host.addImage(QStringLiteral("slow.img"), image);
        QNetworkReply *reply = m_network->get(QNetworkRequest(url));
        // Some bytes are there and the reply is not finished: the image arrives gradually and not
        // in one go after the delay.
        QTRY_VERIFY(reply->bytesAvailable() > 0);
        QVERIFY(!reply->isFinished());
        const Answer slow = wait(reply);
        QCOMPARE(slow.error, QNetworkReply::NoError);
        QCOMPARE(slow.body, UpdateHostSimulator::imageBytes(QStringLiteral("slow.img"), image.size));

        host.faults()[QStringLiteral("/images/slow.img")].status = 500;
        const Answer failed = get(url);
        // For an image a bare status fault does not send the image along; the body is a short
        // error text.
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.body, QByteArray("error 500\n"));

        // Starts from a default fault, as the status 500 set before would otherwise stay in force
        // next to the cut.
        host.faults()[QStringLiteral("/images/slow.img")] = HttpFault();
        host.faults()[QStringLiteral("/images/slow.img")].dropMidBody = true;
        // The pause is taken off again, since the size of the cut is checked here and not the
        // pace.
        host.image(QStringLiteral("slow.img")).chunkDelayMs = 0;
        // Read on a raw socket: what the simulator sends, not how an HTTP client copes with a close
        // that may race its own reading.
        QTcpSocket socket;
        connectRaw(socket, QHostAddress::LocalHost, quint16(url.port()));
        socket.write("GET /images/slow.img HTTP/1.1\r\nHost: update\r\n\r\n");
        // The content does not matter to the wait, only the close. readUntil() empties the socket
        // before it asks, so the close is seen once the last byte has been taken.
        const QByteArray received = readUntil(socket, [&socket](const QByteArray &) { return closedByPeer(socket); });
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        // The head still announces all 262144 bytes, and exactly half of them, 131072, follow.
        QVERIFY(received.left(headEnd).contains("Content-Length: " + QByteArray::number(image.size)));
        QCOMPARE(received.mid(headEnd + 4),
                 UpdateHostSimulator::imageBytes(QStringLiteral("slow.img"), qint64{2} * 64 * 1024));
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    void imageBytesAreAStablePattern() {
        // Three blocks of 65536 bytes and five bytes more, so the last block is incomplete.
        const QByteArray bytes = UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 3 * 65536 + 5);
        QCOMPARE(bytes.size(), 3 * 65536 + 5);
        // A shorter image is the beginning of a longer one of the same name, while another name
        // gives other bytes.
        QCOMPARE(UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 1000), bytes.left(1000));
        QVERIFY(UpdateHostSimulator::imageBytes(QStringLiteral("other.img"), 1000) != bytes.left(1000));
        // Every block differs, so a repeated or skipped block shows in the hash.
        QVERIFY(bytes.mid(0, 65536) != bytes.mid(65536, 65536));
        // The blocks as a whole differ, yet bytes 8 to 107 are the same in the first two, so what
        // tells these blocks apart lies outside that range.
        QCOMPARE(bytes.mid(8, 100), bytes.mid(65536 + 8, 100));
        // The same in every process and on every run: downloads are checked against it elsewhere.
        QCOMPARE(sha256(UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos.img"), 200000)).toHex(),
                 QByteArray("ed70d360cdec0e64fc818ea38d6cc81c3a00c02c193c1b312a5f94a3e1c47c5e"));
    }

    void faultRules_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("fault");
        QTest::newRow("status") << "500"
                                << "status 500";
        QTest::newRow("delay and status") << "delay:250,503"
                                          << "delay 250, status 503";
        QTest::newRow("silent") << "silent"
                                << "silent";
        QTest::newRow("drop") << "drop"
                              << "cut";
        QTest::newRow("drop-chunked") << "drop-chunked"
                                      << "cut, chunked";
        QTest::newRow("drop-unsized") << "drop-unsized"
                                      << "cut, until close";
        QTest::newRow("chunked") << "chunked"
                                 << "chunked";
        QTest::newRow("unsized") << "unsized"
                                 << "until close";
        // Names a status of its own, 200, unlike "chunked" or "drop", which leave the status open.
        // A number in the same rule takes its place, as the next row shows.
        QTest::newRow("empty") << "empty"
                               << "status 200, empty body";
        QTest::newRow("empty with a status") << "empty,404"
                                             << "status 404, empty body";
        // A body without end cannot announce a length, so the rule brings a framing with it:
        // chunked, or the close of the connection in the "unsized" form.
        QTest::newRow("endless") << "endless"
                                 << "chunked, endless";
        QTest::newRow("endless-unsized") << "endless-unsized"
                                         << "until close, endless";
        QTest::newRow("huge") << "huge:150000000"
                              << "generated 150000000";
        QTest::newRow("huge and cut") << "huge:150000000,drop-unsized"
                                      << "cut, until close, generated 150000000";
        QTest::newRow("drop-after-headers") << "drop-after-headers"
                                            << "drop after headers";
        QTest::newRow("drop-midway") << "drop-midway"
                                     << "drop midway";
        QTest::newRow("drop-after-body") << "drop-after-body"
                                         << "drop after body";
        QTest::newRow("keep-version") << "keep-version"
                                      << "keeps its version";
        QTest::newRow("keep-version, answered late") << "delay:100,keep-version"
                                                     << "delay 100, keeps its version";
        QTest::newRow("drip") << "drip:1000"
                              << "a byte every 1000 ms";
        QTest::newRow("drip, unsized") << "unsized,drip:50"
                                       << "until close, a byte every 50 ms";
        // Saying the same thing again is no contradiction. "drop" leaves the framing open and
        // "drop-chunked" fills it in, so the three items add up to one cut, chunked answer.
        QTest::newRow("a rule said twice") << "drop,drop-chunked,drop"
                                           << "cut, chunked";
        // Empty items between commas are passed over, and a rule with nothing in it gives a fault
        // that changes nothing. uploadInstallsTheImagesVersion() uses that for its rows without a
        // fault.
        QTest::newRow("empty items") << ",silent,,"
                                     << "silent";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    void faultRules() {
        QFETCH(QString, rule);
        QFETCH(QString, fault);
        // Compared as texts, so a failure prints the fields that differ in words.
        QCOMPARE(describe(HttpFault::fromRule(rule)), fault);
    }

    void faultRulesRefused_data() {
        QTest::addColumn<QString>("rule");
        QTest::newRow("unknown") << "dropp";
        QTest::newRow("status out of range") << "99";
        QTest::newRow("huge without size") << "huge:";
        QTest::newRow("negative size") << "huge:-1";
        QTest::newRow("delay not a number") << "delay:soon";
        QTest::newRow("drip not a number") << "drip:slowly";
        // Items that contradict each other are refused and not settled by their order; this holds
        // for two framings, two statuses and two request drops as well.
        QTest::newRow("two drips") << "drip:10,drip:20";
        QTest::newRow("two framings") << "chunked,unsized";
        QTest::newRow("two cut framings") << "drop-chunked,drop-unsized";
        QTest::newRow("two statuses") << "500,404";
        QTest::newRow("empty and endless") << "empty,endless";
        QTest::newRow("huge and endless") << "huge:10,endless-unsized";
        QTest::newRow("two request drops") << "drop-midway,drop-after-body";
        // A body without end has no half at which it could be cut.
        QTest::newRow("endless cut in half") << "endless,drop";
    }
    void faultRulesRefused() {
        QFETCH(QString, rule);
        // The type of the exception is part of the check: another one, or none, fails the row.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, HttpFault::fromRule(rule));
    }

    // Each answer fault on the update host, on a body of its own (the version endpoint) and on a
    // generated one (an image), read on a raw socket.
    void answerFaultsOnARawSocket_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("framing");  // "length", "chunked", "none"
        QTest::addColumn<qint64>("announced"); // the Content-Length, when there is one
        QTest::addColumn<QString>("content");  // of the body, own or generated: "half", "all", "none"
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("closed");
        const QString version = QStringLiteral("/updater/version.php");
        const QString image = QStringLiteral("/images/fw.img");
        for (const QString &path : {version, image}) {
            // The same rules run on both paths, and the added words keep the names of the rows
            // apart.
            const QByteArray where = path == version ? " (own body)" : " (generated body)";
            // Announces 200000 bytes, sends 100000 and closes, so by its own framing the answer is
            // not whole.
            QTest::newRow("drop" + where) << "drop" << path << "length" << qint64(200000) << "half" << false << true;
            QTest::newRow("drop-chunked" + where)
                << "drop-chunked" << path << "chunked" << qint64(-1) << "half" << false << true;
            // To the client a complete answer: only its length tells that half of it is missing.
            QTest::newRow("drop-unsized" + where)
                << "drop-unsized" << path << "none" << qint64(-1) << "half" << true << true;
            QTest::newRow("chunked" + where) << "chunked" << path << "chunked" << qint64(-1) << "all" << true << false;
            QTest::newRow("unsized" + where) << "unsized" << path << "none" << qint64(-1) << "all" << true << true;
            QTest::newRow("empty" + where) << "empty" << path << "length" << qint64(0) << "none" << true << false;
            // The generated body replaces the path's own content, so its length is the one from
            // the rule on both paths.
            QTest::newRow("huge" + where)
                << "huge:300000" << path << "length" << qint64(300000) << "all" << true << false;
        }
        QTest::newRow("huge, cut in its chunks")
            << "huge:300000,drop-chunked" << image << "chunked" << qint64(-1) << "half" << false << true;
        QTest::newRow("empty with a failure status")
            << "empty,503" << image << "length" << qint64(0) << "none" << true << false;
    }
    void answerFaultsOnARawSocket() {
        QFETCH(QString, rule);
        QFETCH(QString, path);
        QFETCH(QString, framing);
        QFETCH(qint64, announced);
        QFETCH(QString, content);
        QFETCH(bool, whole);
        QFETCH(bool, closed);
        UpdateHostSimulator host;
        host.listen();
        // As long as the image, so the rows for both paths can expect the same lengths.
        const QByteArray own = longBody(200000);
        host.setVersionBody(own);
        UpdateHostSimulator::Image image;
        image.size = 200000;
        host.addImage(QStringLiteral("fw.img"), image);
        const HttpFault fault = HttpFault::fromRule(rule);
        host.faults().insert(path, fault);
        // The complete body the answer is made from. A generated size wins over the path's own
        // content, then the path decides between image and version text.
        const QByteArray full = fault.generatedSize ? FaultAnswer::fillerBytes(0, *fault.generatedSize)
                                : path.startsWith(QLatin1String("/images/"))
                                    ? UpdateHostSimulator::imageBytes(QStringLiteral("fw.img"), image.size)
                                    : own;
        // The cut falls at half of the complete body: 100000 of 200000 bytes, or 150000 of the
        // 300000 generated ones.
        const QByteArray expected = content == QLatin1String("half")  ? full.left(full.size() / 2)
                                    : content == QLatin1String("all") ? full
                                                                      : QByteArray();

        // The same on every connection, however the client's reading meets the server's close.
        constexpr int attempts = 4;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Counted per attempt, since the host's record grows over the loop and a second
            // request on an open connection adds to it.
            const qsizetype before = host.requests().size();
            QTcpSocket socket;
            QByteArray pending;
            connectRaw(socket, QHostAddress::LocalHost, host.port());
            socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: update\r\n\r\n");
            const RawAnswer answer = readAnswer(socket, pending);
            // A fault that sets no status leaves the usual 200.
            QCOMPARE(answer.status, fault.status.value_or(200));
            QCOMPARE(answer.header("Transfer-Encoding"),
                     framing == QLatin1String("chunked") ? "chunked" : QByteArray());
            QCOMPARE(answer.hasHeader("Content-Length"), framing == QLatin1String("length"));
            if (announced >= 0)
                QCOMPARE(answer.header("Content-Length").toLongLong(), announced);
            QCOMPARE(answer.body, expected);
            QCOMPARE(answer.whole, whole);
            QCOMPARE(answer.header("Connection"), closed ? QByteArray("close") : QByteArray("keep-alive"));
            QCOMPARE(answer.closed, closed);
            QCOMPARE(host.requests().size(), before + 1);
            // After a close there is no connection left on which a further answer could be
            // checked.
            if (closed)
                continue;
            // The answer ended where its framing said: the next one on the connection starts clean.
            socket.write("GET /updater/korvelru.php HTTP/1.1\r\nHost: update\r\n\r\n");
            // The fault belongs to the other path, so this is the plain empty catalogue. Stray
            // bytes behind the first answer would be parsed as the start of this one and spoil its
            // status.
            const RawAnswer next = readAnswer(socket, pending);
            QCOMPARE(next.status, 200);
            QCOMPARE(next.body, QByteArray("[]"));
            QCOMPARE(host.requests().size(), before + 2);
        }
    }

    // A body without end, or one of 150 MB, costs the simulator no more than its send buffer's
    // high-water mark, however slowly the client reads: it writes only what the socket has taken.
    void generatedBodiesKeepTheServersMemoryFlat_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<qint64>("toRead");
        // 32 MiB is far above the limit of about 4.25 MiB that the server's queue has to keep, so
        // a server that stored what it produces would show.
        QTest::newRow("endless") << "endless" << qint64(32) * 1024 * 1024;
        QTest::newRow("endless-unsized") << "endless-unsized" << qint64(32) * 1024 * 1024;
        QTest::newRow("huge") << "huge:150000000" << qint64(150000000);
    }
    void generatedBodiesKeepTheServersMemoryFlat() {
        QFETCH(QString, rule);
        QFETCH(qint64, toRead);
        // The high-water mark of a connection's send buffer, plus one piece written on top of it.
        constexpr qint64 bound = 4 * 1024 * 1024 + 256 * 1024 + 64;
        const HttpFault fault = HttpFault::fromRule(rule);
        QObject context;
        // Sends the fault for whatever is requested, without a simulator in between. Fault and
        // context are declared before the server, so they outlive it.
        FakeHttpServer server([&fault, &context](const RecordedRequest &, const FakeHttpExchange &exchange) {
            FaultAnswer::send(exchange, fault, FakeHttpResponse{}, &context);
        });
        // Port 0 lets the system choose a free one; the server is asked for it afterwards.
        server.listen(QHostAddress::LocalHost, 0);

        QTcpSocket socket;
        // With this limit Qt stops reading from the system once 64 KiB are waiting. The system's
        // buffers fill up next, and from then on the server's data has to queue on its own side.
        socket.setReadBufferSize(qint64{64} * 1024);
        connectRaw(socket, QHostAddress::LocalHost, server.port());
        socket.write("GET /any HTTP/1.1\r\nHost: sim\r\n\r\n");
        // A client that does not read: the server stops at its high-water mark.
        QTRY_VERIFY(server.peakBytesQueued() > 0);
        // Gives the server time to go on producing while nobody reads; if it did not stop by
        // itself, the peak would rise past the limit.
        QTest::qWait(300);
        QVERIFY2(server.peakBytesQueued() <= bound, QByteArray::number(server.peakBytesQueued()));

        // Then it reads: the head, then the body, checked piece by piece against the filler.
        QByteArray head;
        // Takes the head line by line and stops at the blank line, so that no byte of the body is
        // read along with it and the body can be checked from offset 0.
        auto headArrived = [&socket, &head] {
            while (!head.endsWith("\r\n\r\n") && socket.canReadLine())
                head += socket.readLine();
            return head.endsWith("\r\n\r\n");
        };
        QTRY_VERIFY(headArrived());
        // Only the head is passed in, so the wholeness of the result means nothing here; status
        // and headers are what is used.
        const std::optional<RawAnswer> answer = parseAnswer(head, false);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const bool chunked = fault.framing == BodyFraming::Chunked;
        QCOMPARE(answer->header("Transfer-Encoding"), chunked ? QByteArray("chunked") : QByteArray());
        QCOMPARE(answer->header("Content-Length"),
                 fault.generatedSize ? QByteArray::number(*fault.generatedSize) : QByteArray());
        qint64 bodyRead = 0;
        // Counts the bytes as they came over the wire, next to the count of body bytes. For an
        // unchunked body the two must agree at the end.
        qint64 rawRead = 0;
        QByteArray framed; // a chunked body before its chunks are taken apart
        bool matches = true;
        // Compares each piece with the filler at the offset reached so far, so nothing of the body
        // has to be kept. One difference stays remembered, and the check with its message follows
        // after the loop.
        auto takeBody = [&](const QByteArray &piece) {
            matches = matches && piece == FaultAnswer::fillerBytes(bodyRead, piece.size());
            bodyRead += piece.size();
        };
        // Zero means no limit: from here on the client reads as fast as it can.
        socket.setReadBufferSize(0);
        const bool finished = pumpUntil(
            socket,
            [&] {
                const QByteArray data = socket.readAll();
                rawRead += data.size();
                if (!chunked) {
                    takeBody(data);
                    return bodyRead >= toRead || closedByPeer(socket);
                }
                framed += data;
                // A fresh result for each call, so that its body holds just the newly completed
                // chunks and its count is 0 when there are none.
                RawAnswer chunks;
                decodeChunks(framed, 0, chunks);
                takeBody(chunks.body);
                // Removes the decoded chunks and keeps the unfinished one, which the next data
                // will complete. The buffer stays small however much passes through.
                framed.remove(0, chunks.consumed);
                return bodyRead >= toRead || closedByPeer(socket);
            },
            120000);
        QVERIFY(finished);
        QVERIFY(matches);
        // The loop also ends when the server closes, so success there does not yet mean that
        // enough was read.
        QVERIFY2(bodyRead >= toRead, QByteArray::number(bodyRead));
        // A body with a known size has to end exactly there, with not a byte more on the wire. A
        // body without end may have run past the wanted amount.
        if (fault.generatedSize) {
            QCOMPARE(bodyRead, *fault.generatedSize);
            QCOMPARE(rawRead, *fault.generatedSize);
        }
        QVERIFY(!closedByPeer(socket));
        // Asked again after the transfer, since the peak now also covers the time in which the
        // client was reading.
        QVERIFY2(server.peakBytesQueued() <= bound, QByteArray::number(server.peakBytesQueued()));
    }

    // Drops while a request comes in, on raw sockets: each leaves one record that tells how much of
    // the request arrived, and never an answer or an effect.
    void requestDrops_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("kind");    // "upload", "login", "chunked login"
        QTest::addColumn<QString>("arrived"); // "nothing", "half", "first chunk", "all"
        for (const QString &kind : {QStringLiteral("upload"), QStringLiteral("login")}) {
            const QByteArray of = " (" + kind.toUtf8() + ")";
            QTest::newRow("drop-after-headers" + of) << "drop-after-headers" << kind << "nothing";
            QTest::newRow("drop-midway" + of) << "drop-midway" << kind << "half";
            QTest::newRow("drop-after-body" + of) << "drop-after-body" << kind << "all";
        }
        // A chunked body does not say how long it will be, so there is no half to aim at; the cut
        // is expected after its first chunk, which has 5 bytes.
        QTest::newRow("drop-midway (chunked login)") << "drop-midway"
                                                     << "chunked login"
                                                     << "first chunk";
        QTest::newRow("drop-after-body (chunked login)") << "drop-after-body"
                                                         << "chunked login"
                                                         << "all";
    }
    void requestDrops() {
        QFETCH(QString, rule);
        QFETCH(QString, kind);
        QFETCH(QString, arrived);
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        // The upload's token is valid, so an update that is not installed can be put down to the
        // drop. The same list shows later that a dropped login has added no token.
        miner.validTokens = {QStringLiteral("t0k")};
        const bool upload = kind == QLatin1String("upload");
        const QString path = upload ? QStringLiteral("/api/v1/firmware/update") : QStringLiteral("/api/v1/unlock");
        miner.faults.insert(path, HttpFault::fromRule(rule));
        const QByteArray image = UpdateHostSimulator::imageBytes(QStringLiteral("drop.img"), qint64{1024} * 1024);
        const QByteArray login = R"({"pw":"pelko"})";
        const QByteArray request = upload ? uploadRequest("t0k", image)
                                   : kind == QLatin1String("login")
                                       ? loginRequest(login)
                                       : QByteArray("POST /api/v1/unlock HTTP/1.1\r\nHost: miner\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n"
                                                    "5\r\n{\"pw\"\r\n9\r\n:\"pelko\"}\r\n0\r\n\r\n");
        // The size of the body without its chunk framing, which is what the record counts: 14
        // bytes for the login, in either form.
        const qint64 sent = kind == QLatin1String("chunked login") ? login.size() : bodySizeOf(request);

        // For the login this gives 0, 7, 5 or 14 bytes.
        const qint64 expectedSize = arrived == QLatin1String("nothing")       ? 0
                                    : arrived == QLatin1String("half")        ? sent / 2
                                    : arrived == QLatin1String("first chunk") ? 5
                                                                              : sent;
        const bool whole = arrived == QLatin1String("all");

        // The request comes in pieces of different sizes, so that the simulator meets it cut in
        // different places; the cut it makes must not depend on them.
        constexpr int attempts = 8;
        int closeUnseenUnderWine = 0;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // The shift is 0, 4, 8 or 12, so the pieces are the whole request, a 16th, a 256th or
            // a 4096th of it. The plain login of 111 bytes gives 111, 6, 1 and 1, with the lower
            // limit keeping the size from becoming 0.
            const qsizetype piece = qMax<qsizetype>(1, request.size() >> (attempt % 4 * 4));
            QTcpSocket socket;
            connectRaw(socket, firstMiner, 80);
            sendInPieces(socket, request, piece);
            QByteArray received;
            // Collects what arrives before it looks for the close, so that an answer sent by
            // mistake would be noticed afterwards.
            const auto closed = [&received, &socket] {
                received += socket.readAll();
                return closedByPeer(socket);
            };
            if (runningUnderWine() && socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState) {
                // All of it was sent before the cut, so only the close itself can tell the client.
                // Wine loses a reset that comes while Qt has turned the socket's notifications off: it
                // posts no FD_CLOSE when they are turned on again, as Windows does.
                QTRY_COMPARE(simulator.requests().size(), attempt + 1);
                if (!QTest::qWaitFor(closed, 2000))
                    ++closeUnseenUnderWine;
            } else {
                QTRY_VERIFY2_WITH_TIMEOUT(closed(),
                                          qPrintable(QStringLiteral("attempt %1, pieces of %2: %3, %4 bytes unsent")
                                                         .arg(attempt)
                                                         .arg(piece)
                                                         .arg(socket.errorString())
                                                         .arg(socket.bytesToWrite())),
                                          10000);
            }
            // The peer must close without a word, not even an error status.
            QVERIFY2(received.isEmpty(), received.constData());

            QCOMPARE(simulator.requests().size(), attempt + 1);
            const RecordedRequest recorded = simulator.requests().last();
            QCOMPARE(recorded.path, path);
            QCOMPARE(recorded.bodySize, expectedSize);
            QCOMPARE(recorded.complete, whole);
            if (upload) {
                // The cut at half the body falls inside the image: the settings part before it is
                // complete, the image is not and does not count as a part. So there is 1 part for
                // half a body, 2 for a whole one and 0 for none.
                QCOMPARE(recorded.parts.size(), whole ? 2 : arrived == QLatin1String("half") ? 1 : 0);
                if (whole)
                    QCOMPARE(recorded.parts[1].sha256, sha256(image));
            } else {
                QCOMPARE(recorded.body, login.left(expectedSize));
            }
        }
        // Each attempt counts as a hit, however little of the request arrived.
        QCOMPARE(miner.hits.value(path), attempts);
        QCOMPARE(miner.updatesInstalled, 0);
        QCOMPARE(miner.validTokens, QStringList{QStringLiteral("t0k")});
        // An image that came in completely is listed even though the connection was dropped before
        // an answer and nothing was installed: one entry for each of the eight attempts.
        QCOMPARE(simulator.imagesReceived(),
                 whole && upload ? QList<QByteArray>(attempts, sha256(image)) : QList<QByteArray>());
        QCOMPARE(simulator.concurrentUploads(), 0);
        // Stands at the end, so the checks above have run and can still fail the test before the
        // part that could not be seen is reported as skipped.
        if (closeUnseenUnderWine > 0)
            QSKIP(qPrintable(QStringLiteral("the close was not seen in %1 of %2 attempts (the rest was checked): Wine "
                                            "loses a reset that comes while a socket's notifications are off")
                                 .arg(closeUnseenUnderWine)
                                 .arg(attempts)));
    }

    void silentOnEveryPath_data() {
        QTest::addColumn<bool>("onMiner");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("miner page") << true << "/" << QByteArray("GET / HTTP/1.1\r\nHost: m\r\n\r\n");
        QTest::newRow("miner info") << true << "/api/v1/info"
                                    << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: m\r\n\r\n");
        QTest::newRow("miner unlock") << true << "/api/v1/unlock" << loginRequest(R"({"pw":"pelko"})");
        QTest::newRow("miner upload") << true << "/api/v1/firmware/update"
                                      << uploadRequest("t0k", UpdateHostSimulator::imageBytes(QStringLiteral("s.img"),
                                                                                              qint64{512} * 1024));
        QTest::newRow("host catalogue")
            << false << "/updater/korvelru.php"
            << QByteArray("GET /updater/korvelru.php?minerName=KX19&platform=aml&installationType=nand "
                          "HTTP/1.1\r\nHost: u\r\n\r\n");
        QTest::newRow("host version") << false << "/updater/version.php"
                                      << QByteArray("GET /updater/version.php HTTP/1.1\r\nHost: u\r\n\r\n");
        QTest::newRow("host image") << false << "/images/s.img"
                                    << QByteArray("GET /images/s.img HTTP/1.1\r\nHost: u\r\n\r\n");
    }
    void silentOnEveryPath() {
        QFETCH(bool, onMiner);
        QFETCH(QString, path);
        QFETCH(QByteArray, request);
        MinerSimulator simulator;
        // Miner and host are both set up for every row; the row decides which of them gets the
        // fault and the requests.
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        miner.validTokens = {QStringLiteral("t0k")};
        UpdateHostSimulator host;
        host.listen();
        host.addImage(QStringLiteral("s.img"), UpdateHostSimulator::Image{});
        (onMiner ? miner.faults : host.faults()).insert(path, HttpFault::fromRule(u"silent"));
        const QHostAddress address = onMiner ? firstMiner : QHostAddress(QHostAddress::LocalHost);
        const quint16 port = onMiner ? 80 : host.port();
        auto received = [&] { return onMiner ? simulator.requests().size() : host.requests().size(); };

        QTcpSocket silent;
        connectRaw(silent, address, port);
        silent.write(request);
        QTRY_COMPARE(received(), 1);
        // The request was received to its end, so the silence is not a server waiting for the rest
        // of the body.
        QVERIFY((onMiner ? simulator.requests() : host.requests()).first().complete);
        // The peer goes on serving another connection while this one waits for ever.
        QTcpSocket other;
        QByteArray pending;
        connectRaw(other, address, port);
        // Must differ from the path that is silent, or this connection would wait as well. A
        // silent info page is therefore paired with the miner's front page, and a silent image
        // with the version text.
        const QString otherPath =
            onMiner ? (path == QLatin1String("/") ? QStringLiteral("/api/v1/info") : QStringLiteral("/"))
                    : (path.startsWith(QLatin1String("/images/")) ? QStringLiteral("/updater/version.php")
                                                                  : QStringLiteral("/images/s.img"));
        other.write("GET " + otherPath.toUtf8() + " HTTP/1.1\r\nHost: o\r\n\r\n");
        QCOMPARE(readAnswer(other, pending).status, 200);
        QTest::qWait(200);
        // The wait before this has run the event loop, so an answer or a close would have reached
        // the socket by now.
        QCOMPARE(silent.bytesAvailable(), 0);
        QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(miner.updatesInstalled, 0);
        // Still the one token set by hand: a login that gets no answer must not leave a new one
        // behind.
        QCOMPARE(miner.validTokens.size(), 1);
    }

    void catalogueImageUrlsCanBeAnyText_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/fw.img";
        QTest::newRow("no scheme") << "127.0.0.1/images/fw.img";
        QTest::newRow("not a URL") << "not a URL at all";
        QTest::newRow("empty") << "";
    }
    void catalogueImageUrlsCanBeAnyText() {
        QFETCH(QString, url);
        UpdateHostSimulator host;
        host.listen();
        auto entry = [](const QString &channel, const QString &imageUrl) {
            return QJsonObject{{QStringLiteral("channel"), channel},
                               {QStringLiteral("version"), QStringLiteral("2.0")},
                               {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                               {QStringLiteral("url"), imageUrl}};
        };
        // The address of the host's own image, which the entry of the other channel has to keep.
        const QString own = host.baseUrl().toString() + QStringLiteral("/images/fw.img");
        host.setCatalogue(QStringLiteral("KX19"), QStringLiteral("aml"), QStringLiteral("nand"),
                          {entry(QStringLiteral("latest"), own), entry(QStringLiteral("stable"), own)});
        // Called after the catalogue is stored, because it replaces the address in the entries of
        // one channel. The text is passed on unchanged, even when it is no address.
        host.setImageUrl(QStringLiteral("latest"), url);

        QUrl catalogue = host.baseUrl();
        catalogue.setPath(QStringLiteral("/updater/korvelru.php"));
        catalogue.setQuery(QStringLiteral("minerName=KX19&platform=aml&installationType=nand"));
        const Answer answer = get(catalogue);
        QCOMPARE(answer.status, 200);
        // Compared as decoded JSON, so spacing does not matter, while the order of the entries
        // does.
        QCOMPARE(QJsonDocument::fromJson(answer.body).array(),
                 (QJsonArray{entry(QStringLiteral("latest"), url), entry(QStringLiteral("stable"), own)}));
    }

    void uploadInstallsTheImagesVersion_data() {
        QTest::addColumn<bool>("knownImage");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("version");
        QTest::newRow("known image") << true << QString() << "2024.3.1";
        QTest::newRow("unknown image") << false << QString() << "2024.2.0";
        // The cut hits the answer and not the request, so the image is installed although the
        // client gets half an answer. A fault that replaces the answer with status 500 has no such
        // effect.
        QTest::newRow("known image, answer cut") << true << "drop"
                                                 << "2024.3.1";
        QTest::newRow("known image, refused") << true << "500"
                                              << "2024.2.0";
        QTest::newRow("known image, the miner keeps its version") << true << "keep-version"
                                                                  << "2024.2.0";
    }
    void uploadInstallsTheImagesVersion() {
        QFETCH(bool, knownImage);
        QFETCH(QString, rule);
        QFETCH(QString, version);
        MinerSimulator simulator;
        SimulatedMiner &miner = simulator.addMiner(firstMiner);
        miner.validTokens = {QStringLiteral("t0k")};
        // The rows without a rule insert a default fault, which leaves the answer as it is.
        miner.faults.insert(QStringLiteral("/api/v1/firmware/update"), HttpFault::fromRule(rule));
        UpdateHostSimulator host;
        host.listen();
        UpdateHostSimulator::Image release;
        release.size = 300000;
        host.addImage(QStringLiteral("sorbexos-2024.3.1.img"), release);
        const QByteArray bytes = UpdateHostSimulator::imageBytes(QStringLiteral("sorbexos-2024.3.1.img"), 300000);
        QCOMPARE(host.imageSha256(QStringLiteral("sorbexos-2024.3.1.img")), sha256(bytes));
        // The miner learns which version an image stands for from the hash of its bytes; the name
        // of the file is not sent with the upload.
        simulator.setImageVersion(host.imageSha256(QStringLiteral("sorbexos-2024.3.1.img")),
                                  QStringLiteral("2024.3.1"));
        // The version before the upload, so the rows that expect it afterwards really show that
        // nothing has changed.
        QCOMPARE(miner.info.value(QStringLiteral("fw_version")).toString(), QStringLiteral("2024.2.0"));

        QTcpSocket socket;
        connectRaw(socket, firstMiner, 80);
        // Leaving out the last byte gives an image whose hash is not registered, and the miner
        // keeps the version it had.
        socket.write(uploadRequest("t0k", knownImage ? bytes : bytes.chopped(1)));
        QByteArray pending;
        // The content does not matter, and in one row it is cut; the call waits until the miner
        // has dealt with the upload.
        readAnswer(socket, pending);

        // The image is on record in every row, also where the miner refuses it or keeps its
        // version.
        QCOMPARE(simulator.imagesReceived(firstMiner).size(), 1);
        QCOMPARE(miner.info.value(QStringLiteral("fw_version")).toString(), version);
        // Asks over HTTP as well, since that is where a client learns the version; it must agree
        // with the simulator's own state.
        const Answer info = get(minerUrl(firstMiner, QStringLiteral("/api/v1/info")));
        QCOMPARE(jsonObject(info.body).value(QStringLiteral("fw_version")).toString(), version);
    }
};

// The test class is defined in this source file, so the code that moc generates for it has to be
// included below, after the class is known.
TAVRO_GUILESS_TEST_MAIN(TestMinerSim)
#include "test_minersim.moc"
