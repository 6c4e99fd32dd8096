/*
 * Serves HTTP/1.x requests one at a time on a single accepted socket. Incoming bytes move a state
 * machine from head to body; the finished request goes to the server with an exchange object, and
 * the answer comes back through respond(), at once or later, to be written piece by piece. A
 * kept-alive connection then returns to reading, while other outcomes end in Closing. The server
 * can also have a request dropped after its head, midway or after its body. m_state decides which
 * step may run, and m_serial ties an answer to its request.
 */
#include "fake_http_connection.h"

#include "fake_http_server.h"
#include "multipart_stream_parser.h"

#include <QTcpSocket>

namespace {

// Tested while the end of a head, or of a chunk's size line, has not been found yet; it limits how
// long to go on looking.
constexpr qsizetype maxHeadSize = qsizetype{64} * 1024;
// Both the size of m_readBuffer and the most that one read takes, so a direct read cannot overrun
// the buffer.
constexpr qint64 readChunk = qint64{256} * 1024;
// Chunks of a generated body. Measured on loopback, 256 KiB writes send about four times as fast as
// 64 KiB ones; paced bodies (a pause between chunks) choose their own unit.
constexpr qint64 sendChunk = qint64{256} * 1024;
// A body of our own sent chunked goes in chunks of this size, so that a client meets more than one.
constexpr qint64 framedChunk = qint64{16} * 1024;
// Generated bodies are topped up while less than this is queued, so the socket never runs dry
// and memory stays bounded whatever the body's size.
constexpr qint64 sendHighWater = qint64{4} * 1024 * 1024;

// An unlisted status gets a neutral word, which keeps the status line well formed.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// These statuses also go out without a length header. An answer to HEAD is different: it has no
// body but keeps the header.
bool hasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// For "Keep-Alive, Upgrade" the token "keep-alive" is found: items are split at commas, trimmed
// and compared without regard to case.
bool headerHasToken(const QByteArray &value, const QByteArray &token) {
    for (const QByteArray &item : value.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// The server owns the connection and the connection owns the socket, so deleting either owner
// takes the rest along.
FakeHttpConnection::FakeHttpConnection(QTcpSocket *socket, FakeHttpServer &server)
    : QObject(&server), m_socket(socket), m_server(server), m_readBuffer(readChunk, Qt::Uninitialized) {
    m_socket->setParent(this);
    // Small answers on a kept-alive connection must not wait for the peer's delayed ACK.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Single shot, because sendBody() starts it again after each paced chunk.
    m_chunkTimer.setSingleShot(true);
    connect(&m_chunkTimer, &QTimer::timeout, this, &FakeHttpConnection::sendBody);
    connect(m_socket, &QTcpSocket::readyRead, this, &FakeHttpConnection::processInput);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &FakeHttpConnection::sendBody);
    connect(m_socket, &QTcpSocket::disconnected, this, &FakeHttpConnection::onDisconnected);
    // Bytes that came before readyRead was connected raise no signal for it. The call is queued so
    // that it runs after construction.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FakeHttpConnection::processInput, Qt::QueuedConnection);
}

FakeHttpConnection::~FakeHttpConnection() {
    // The socket goes down with this object; nothing it says then concerns anyone.
    m_socket->disconnect(this);
}

// Loops as long as there is progress. It returns when bytes are lacking, to be resumed by
// readyRead, or when the state is not a reading one, to be resumed by finishAnswer().
void FakeHttpConnection::processInput() {
    for (;;) {
        switch (m_state) {
        case State::ReadingHead:
            if (parseHead())
                continue;
            // parseHead() also returns false after refusing or dropping the request. The state
            // tells that apart from a head that is merely incomplete, for which more is read.
            if (m_state != State::ReadingHead || !readMore())
                return;
            continue;
        case State::ReadingBody:
            // Tested before each read, so that nothing past the cut is taken from the socket.
            if (cutReached()) {
                dropReceiving(false);
                return;
            }
            // Body bytes that arrived together with the head sit in m_input and have to be
            // delivered first; reading directly before it is empty would put them out of order.
            if (m_framing == Framing::Length && m_input.isEmpty()) {
                // The common case of a large upload: straight from the socket, no intermediate copy.
                const qint64 read = m_socket->read(m_readBuffer.data(), qMin(bodyWanted(), readChunk));
                if (read <= 0)
                    return;
                m_bodyRemaining -= read;
                deliverBody(QByteArrayView(m_readBuffer.constData(), read));
                if (m_bodyRemaining == 0)
                    completeRequest();
                continue;
            }
            if (consumeBufferedBody())
                continue;
            if (!readMore())
                return;
            continue;
        case State::AwaitingAnswer:
        case State::Answering:
        case State::Closing:
            // A next request waits in the socket's buffer until this one is answered.
            return;
        }
    }
}

bool FakeHttpConnection::readMore() {
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return false;
    m_input.append(m_socket->read(qMin(available, readChunk)));
    return true;
}

// Returns true once a head was accepted, and false when it is incomplete, refused or dropped.
bool FakeHttpConnection::parseHead() {
    // Empty lines before a request line are allowed between requests.
    while (m_input.startsWith("\r\n"))
        m_input.remove(0, 2);
    const qsizetype end = m_input.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_input.size() > maxHeadSize)
            refuse(431);
        return false;
    }
    // Splitting at the line feed leaves a carriage return on each line but the last; the loop
    // below chops it, and the request line is trimmed.
    const QList<QByteArray> lines = m_input.left(end).split('\n');
    m_input.remove(0, end + 4);

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400);
        return false;
    }
    m_request = RecordedRequest{};
    m_request.localAddress = m_socket->localAddress();
    m_request.localPort = m_socket->localPort();
    m_request.method = requestLine[0];
    m_request.rawTarget = requestLine[1];
    // The query is cut off before decoding, so an encoded question mark stays in the path.
    // "/a%20b?x=1" gives the path "/a b" and the query "x=1".
    const qsizetype question = m_request.rawTarget.indexOf('?');
    const QByteArray rawPath = question < 0 ? m_request.rawTarget : m_request.rawTarget.left(question);
    m_request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
    if (question >= 0)
        m_request.query = m_request.rawTarget.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Catches a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0) {
            refuse(400);
            return false;
        }
        m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = m_request.header("Connection");
    // HTTP/1.0 closes unless keep-alive is asked for; later versions stay open unless close is
    // asked for.
    m_keepAlive =
        requestLine[2] == "HTTP/1.0" ? headerHasToken(connection, "keep-alive") : !headerHasToken(connection, "close");
    m_headRequest = m_request.method == "HEAD";
    m_framing = Framing::None;
    m_bodyRemaining = 0;
    // Chunked coding is looked at first, so a Content-Length sent beside it is ignored.
    if (headerHasToken(m_request.header("Transfer-Encoding"), "chunked")) {
        m_framing = Framing::Chunked;
        m_chunkState = ChunkState::Size;
    } else if (const QByteArray length = m_request.header("Content-Length"); !length.isEmpty()) {
        bool ok = false;
        m_bodyRemaining = length.toLongLong(&ok);
        if (!ok || m_bodyRemaining < 0) {
            refuse(400);
            return false;
        }
        // A length of 0 counts as no body, so the request completes right after its head.
        m_framing = m_bodyRemaining > 0 ? Framing::Length : Framing::None;
    }
    m_multipart.reset();
    if (m_framing != Framing::None) {
        if (const auto boundary = MultipartStreamParser::boundaryOf(m_request.header("Content-Type")))
            m_multipart = std::make_unique<MultipartStreamParser>(*boundary, m_server.recordBodies());
    }

    m_state = State::ReadingBody;
    // Set together with the signal below; endReceiving() clears it, so each receivingStarted is
    // matched by one receivingEnded.
    m_receiving = true;
    emit m_server.receivingStarted(m_request);
    // A length of 1001 is cut at 500, and -1 stands for no cut. With a length of 1 the cut is 0
    // and is reached before any body byte is read.
    m_drop = m_server.dropFor(m_request);
    // A chunked body's length is unknown: it is cut after its first chunk instead (consumeChunked).
    m_cutAt = m_drop == RequestDrop::Midway && m_framing == Framing::Length ? m_bodyRemaining / 2 : -1;
    if (m_drop == RequestDrop::AfterHeaders) {
        // Without a body the head was the whole request, so it is recorded as complete.
        dropReceiving(m_framing == Framing::None);
        return false;
    }
    // Such a client holds its body back until it is told to go on. This comes after the drop
    // above, so a request dropped at its head gets no go-ahead.
    if (m_framing != Framing::None && headerHasToken(m_request.header("Expect"), "100-continue"))
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    if (m_framing == Framing::None)
        completeRequest();
    return true;
}

// Returns true after taking something from m_input, and false when it needs more bytes or refused
// the request.
bool FakeHttpConnection::consumeBufferedBody() {
    if (m_framing == Framing::Chunked)
        return consumeChunked();
    if (m_input.isEmpty())
        return false;
    const qint64 take = qMin<qint64>(bodyWanted(), m_input.size());
    deliverBody(QByteArrayView(m_input).first(take));
    m_input.remove(0, take);
    m_bodyRemaining -= take;
    if (m_bodyRemaining == 0)
        completeRequest();
    return true;
}

// With 1000 bytes announced, a cut at 500 and 300 received, it gives 200, the smaller of 700 and
// 200. The received size thus stops exactly at the cut.
qint64 FakeHttpConnection::bodyWanted() const {
    return m_cutAt < 0 ? m_bodyRemaining : qMin(m_bodyRemaining, m_cutAt - m_request.bodySize);
}

bool FakeHttpConnection::cutReached() const {
    return m_cutAt >= 0 && m_request.bodySize >= m_cutAt;
}

// Takes one step per call, and processInput() calls again as long as it returns true. "5", "hello"
// and "0", each with its line end, then an empty line, pass through Size, Data, DataEnd, Size and
// Trailer.
bool FakeHttpConnection::consumeChunked() {
    switch (m_chunkState) {
    case ChunkState::Size: {
        const qsizetype lineEnd = m_input.indexOf("\r\n");
        if (lineEnd < 0) {
            if (m_input.size() > maxHeadSize)
                refuse(400);
            return false;
        }
        // An extension after a semicolon is dropped and the rest read as hexadecimal: "1a;x=y" is
        // 26 bytes.
        const QByteArray sizeText = m_input.left(lineEnd).split(';').first().trimmed();
        m_input.remove(0, lineEnd + 2);
        bool ok = false;
        m_bodyRemaining = sizeText.toLongLong(&ok, 16);
        if (!ok || m_bodyRemaining < 0) {
            refuse(400);
            return false;
        }
        // A chunk of size 0 ends the data; what follows is trailer lines up to an empty one.
        m_chunkState = m_bodyRemaining == 0 ? ChunkState::Trailer : ChunkState::Data;
        return true;
    }
    case ChunkState::Data: {
        if (m_input.isEmpty())
            return false;
        // A chunk may arrive in parts; the state stays at Data until the remainder is 0.
        const qint64 take = qMin<qint64>(m_bodyRemaining, m_input.size());
        deliverBody(QByteArrayView(m_input).first(take));
        m_input.remove(0, take);
        m_bodyRemaining -= take;
        if (m_bodyRemaining == 0) {
            // Setting the cut to what has been received makes cutReached() true on the next turn
            // of processInput(), before a second chunk is read.
            m_chunkState = ChunkState::DataEnd;
            if (m_drop == RequestDrop::Midway)
                m_cutAt = m_request.bodySize;
        }
        return true;
    }
    case ChunkState::DataEnd:
        if (m_input.size() < 2)
            return false;
        if (!m_input.startsWith("\r\n")) {
            refuse(400);
            return false;
        }
        m_input.remove(0, 2);
        m_chunkState = ChunkState::Size;
        return true;
    case ChunkState::Trailer: {
        const qsizetype lineEnd = m_input.indexOf("\r\n");
        if (lineEnd < 0)
            return false;
        // Trailer lines are thrown away one by one; the empty line, found at position 0, completes
        // the request.
        m_input.remove(0, lineEnd + 2);
        if (lineEnd == 0)
            completeRequest();
        return true;
    }
    }
    return false;
}

void FakeHttpConnection::deliverBody(QByteArrayView data) {
    // Counted even when the bytes are not kept, because the cut is measured against this size.
    m_request.bodySize += data.size();
    // A multipart body is kept raw only if the server records bodies; any other body is kept in
    // full.
    if (m_server.recordBodies() || !m_multipart)
        m_request.body.append(data);
    if (m_multipart)
        m_multipart->feed(data);
}

void FakeHttpConnection::completeRequest() {
    // Midway gets here when there was nothing to cut: a request without a body, or a chunked one
    // whose first chunk was already the last.
    if (m_drop == RequestDrop::AfterBody || m_drop == RequestDrop::Midway) {
        dropReceiving(true);
        return;
    }
    if (m_multipart) {
        m_request.parts = m_multipart->parts();
        m_multipart.reset();
    }
    // The state and the serial are set before handle(), which may answer within the call;
    // respond() would otherwise turn that answer away.
    m_state = State::AwaitingAnswer;
    ++m_serial;
    // Comes before the exchange below, since the signal carries m_request.
    endReceiving();
    const RecordedRequest request = std::exchange(m_request, RecordedRequest{});
    m_server.handle(request, FakeHttpExchange(this, m_serial));
}

// Emits receivingEnded first and requestDropped after it. Clearing m_receiving also keeps
// onDisconnected() from recording the same request again.
void FakeHttpConnection::recordDropped(bool complete) {
    m_request.complete = complete;
    if (m_multipart) {
        m_request.parts = m_multipart->parts();
        m_multipart.reset();
    }
    endReceiving();
    const RecordedRequest request = std::exchange(m_request, RecordedRequest{});
    emit m_server.requestDropped(request);
}

void FakeHttpConnection::dropReceiving(bool complete) {
    // Recorded before the close, so that a client that sees the close finds the request on record.
    recordDropped(complete);
    // abort() may emit disconnected during the call, so the state is already Closing when
    // onDisconnected() runs.
    m_state = State::Closing;
    m_socket->abort();
}

// A second answer, or a late one for an earlier request on this connection, fails this test and is
// ignored.
bool FakeHttpConnection::isAwaitingAnswer(quint64 serial) const {
    return serial == m_serial && m_state == State::AwaitingAnswer;
}

void FakeHttpConnection::respond(quint64 serial, FakeHttpResponse response) {
    if (!isAwaitingAnswer(serial))
        return;
    const bool generated = static_cast<bool>(response.bodyGenerator);
    const qint64 size = generated ? response.generatedSize : response.body.size();
    // For HEAD the length header still gives the size of the body that is held back.
    const bool withoutBody = hasNoBody(response.status) || m_headRequest;
    const bool endless = response.endless && generated;
    BodyFraming framing = response.framing;
    // An endless body has no length to announce, so it goes out chunked unless the response asked
    // to run until close.
    if (endless && framing == BodyFraming::ContentLength)
        framing = BodyFraming::Chunked;
    m_closeAfterAnswer = !m_keepAlive || response.dropMidBody || (framing == BodyFraming::UntilClose && !withoutBody);

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // A body that runs until close gets neither header; the closing connection marks its end.
    if (!hasNoBody(response.status)) {
        if (framing == BodyFraming::ContentLength)
            head += "Content-Length: " + QByteArray::number(size) + "\r\n";
        else if (framing == BodyFraming::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
    }
    head += m_closeAfterAnswer ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    m_socket->write(head);

    m_answer = std::move(response);
    m_answerSent = 0;
    m_answerChunked = framing == BodyFraming::Chunked && !withoutBody;
    m_answerEndless = endless && !withoutBody;
    // A body of 1000 bytes to be dropped midway stops at 500, while the length header, if there is
    // one, still says 1000.
    m_answerLimit = withoutBody ? 0 : (m_answer.dropMidBody ? size / 2 : size);
    m_state = State::Answering;
    sendBody();
}

// Called by respond(), by bytesWritten and by the pause timer. Bytes leaving the socket during a
// pause must not cut it short, hence the timer test.
void FakeHttpConnection::sendBody() {
    if (m_state != State::Answering || m_chunkTimer.isActive())
        return;
    const bool generated = static_cast<bool>(m_answer.bodyGenerator);
    // Writes only while little is queued: a body of any size, or one without end, then costs the
    // server no more memory than the high-water mark, however slowly the client reads.
    while (m_answerEndless || m_answerSent < m_answerLimit) {
        // Leaves the rest for later: bytesWritten calls back as the queue drains, and m_answerSent
        // remembers the place.
        if (m_socket->bytesToWrite() >= sendHighWater)
            return;
        const qint64 left = m_answerEndless ? sendChunk : m_answerLimit - m_answerSent;
        // Pacing comes before the other sizes. Without it a generated body of 600 KiB goes as 256,
        // 256 and 88 KiB, and a plain body with a known length goes in one write.
        const qint64 length = m_answer.chunkDelayMs > 0 ? qMin(left, m_answer.pacedChunkBytes)
                              : generated               ? qMin(left, sendChunk)
                              : m_answerChunked         ? qMin(left, framedChunk)
                                                        : left;
        // The chunk size is written in hexadecimal: 16384 bytes are announced as 4000.
        if (m_answerChunked)
            m_socket->write(QByteArray::number(length, 16) + "\r\n");
        if (generated)
            m_socket->write(m_answer.bodyGenerator(m_answerSent, length));
        else if (length == m_answer.body.size())
            m_socket->write(m_answer.body);
        else
            m_socket->write(QByteArrayView(m_answer.body).sliced(m_answerSent, length).toByteArray());
        if (m_answerChunked)
            m_socket->write("\r\n");
        m_server.noteQueued(m_socket->bytesToWrite());
        m_answerSent += length;
        // No pause follows the last chunk, so the answer ends without a needless wait.
        if (m_answer.chunkDelayMs > 0 && (m_answerEndless || m_answerSent < m_answerLimit)) {
            m_chunkTimer.start(m_answer.chunkDelayMs);
            return;
        }
    }
    // The closing chunk is left out for a body dropped midway, so the client can tell that it was
    // cut off.
    if (m_answerChunked && !m_answer.dropMidBody)
        m_socket->write("0\r\n\r\n");
    finishAnswer();
}

void FakeHttpConnection::finishAnswer() {
    m_answer = FakeHttpResponse{};
    if (m_closeAfterAnswer) {
        m_state = State::Closing;
        // Unlike abort(), this lets the queued bytes go out before the connection closes.
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::ReadingHead;
    // A next request may already be waiting and raise no new readyRead. Queuing the call keeps it
    // from running inside a processInput() that is still on the stack.
    QMetaObject::invokeMethod(this, &FakeHttpConnection::processInput, Qt::QueuedConnection);
}

// Ends the connection in place of an answer; once respond() has begun, it does nothing.
void FakeHttpConnection::close(quint64 serial) {
    if (!isAwaitingAnswer(serial))
        return;
    m_state = State::Closing;
    m_socket->abort();
}

void FakeHttpConnection::endReceiving() {
    if (m_receiving) {
        m_receiving = false;
        emit m_server.receivingEnded(m_request);
    }
}

// Closes after the error, since the place where a next request would start is not known. A request
// whose head was accepted still gets its receivingEnded.
void FakeHttpConnection::refuse(int status) {
    endReceiving();
    m_state = State::Closing;
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_socket->disconnectFromHost();
}

void FakeHttpConnection::onDisconnected() {
    // The client went away in the middle of sending a request.
    if (m_receiving)
        recordDropped(false);
    m_state = State::Closing;
    m_chunkTimer.stop();
    // Deferred because this slot runs from the socket's own signal, possibly inside an abort()
    // called by this object.
    deleteLater();
}
