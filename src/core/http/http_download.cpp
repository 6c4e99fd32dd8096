/*
 * Downloads one http or https URL over a socket of its own and hands the body to a sink piece by
 * piece. get() starts the connection and then waits for ended(); from there socket signals drive
 * the work: sendRequest() writes the request, and readAvailable() walks m_stage through status
 * line, headers and body. headEnded() picks the body's framing or follows a redirect through
 * connectTo(), which resets the state of a single answer. Each way out goes through succeed() or
 * fail() into finish(), which acts once. A stall timer and a speed floor can end the download at
 * any stage.
 */
#include "core/http/http_download.h"

#include <QCoroSignal>
#include <QNetworkProxy>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <utility>

namespace {
// Small pieces, so that each one is hashed and written while it is still in the processor's cache:
// measured on loopback, 128 KiB pieces through a 512 KiB socket buffer download twice as fast as
// 1 MiB pieces through 8 MiB.
constexpr qint64 BodyPiece = qint64{128} * 1024;
// Passed to setReadBufferSize(): once this much is unread, the socket takes no more from the
// system, which slows the sender down to the pace of the sink.
constexpr qint64 SocketBuffer = qint64{512} * 1024;
// Progress is told every so many bytes, not for every piece.
constexpr qint64 ProgressStep = qint64{256} * 1024;
// A chunk-size line or a trailer line longer than this is not HTTP.
constexpr qint64 MaxLineLength = qint64{8} * 1024;

// 1500 ms gives "1.5" and 30000 ms gives "30".
QString seconds(std::chrono::milliseconds duration) {
    return QString::number(double(duration.count()) / 1000.0);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host as a Host header gives it: IPv6 addresses in brackets, the port unless the scheme's own.
QByteArray hostHeader(const QUrl &url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

// Takes digits only, with no sign or spaces. 18 digits stay below the largest qint64, so the sum
// cannot overflow. After a false, value may hold a partial number and must not be used.
bool parseDecimal(const QByteArray &text, qint64 &value) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// 15 hex digits are 60 bits, which fit a qint64. "1A" gives 1 * 16 + 10 = 26.
bool parseHex(const QByteArray &text, qint64 &value) {
    if (text.isEmpty() || text.size() > 15)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        value = value * 16 + digit;
    }
    return true;
}
} // namespace

HttpDownload::HttpDownload(QObject *parent)
    : QObject(parent), m_speedFloor([this] { return m_headBytesOfAllAnswers + m_bodyBytes; }) {
    // One shot per start: each sign of life from the socket starts the interval anew, so it fires
    // only after a full interval of silence.
    m_stall.setSingleShot(true);
    m_stall.setTimerType(Qt::PreciseTimer);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no data arrived for %1 s").arg(seconds(m_options.stall)), Failure::Kind::TimeOut);
    });
    connect(&m_speedFloor, &SpeedFloorWatch::tooSlow, this,
            [this] { fail(SpeedFloorWatch::reason(m_options.speedFloor), Failure::Kind::TimeOut); });
}

HttpDownload::~HttpDownload() {
    if (m_socket)
        m_socket->abort();
}

bool HttpDownload::isWebAddress(const QUrl &url) {
    const QString scheme = url.scheme();
    return url.isValid() && !url.isRelative() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QByteArray HttpDownload::header(QByteArrayView name) const {
    // When a name occurs several times, the last value counts; an empty result also stands for a
    // missing header.
    QByteArray value;
    for (const auto &[key, headerValue] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            value = headerValue;
    }
    return value;
}

std::optional<qint64> HttpDownload::contentLength() const {
    // A Content-Length that came along with chunked framing is not reported, since it did not
    // decide where the body ends.
    return m_framing == Framing::Length ? std::optional<qint64>(m_length) : std::nullopt;
}

// Good for one download per object: m_finished, m_redirects and m_bodyBytes are not set back here
// or in connectTo(). An answer with an error status such as 404 is not a failure, so the caller
// has to look at the status.
QCoro::Task<> HttpDownload::get(QUrl url, Options options, BodySink sink) {
    m_options = std::move(options);
    m_sink = std::move(sink);
    m_stall.setInterval(m_options.stall);
    if (!isWebAddress(url))
        throw Failure::plain(QStringLiteral("only http and https addresses are downloaded"),
                             Failure::Kind::InvalidData);
    // Started once, before connecting, and not again on redirects, so the speed floor covers the
    // download as a whole. The stall timer, in contrast, starts anew with each connection.
    m_speedFloor.start(m_options.speedFloor);
    connectTo(url);
    // connectTo() can fail before it returns, as for https in a build without SSL; then there is
    // nothing left to wait for.
    if (!m_finished)
        co_await qCoro(this, &HttpDownload::ended);
    // Failures happen inside slots, and Qt does not support exceptions passing through its signal
    // delivery. They are therefore stored there and thrown here, in the caller's coroutine.
    if (m_failure)
        throw *m_failure;
}

void HttpDownload::connectTo(const QUrl &url) {
    if (m_socket) {
        // Disconnected before the abort, so that the old socket's closing is not taken for the end
        // of the new connection.
        m_socket->disconnect(this);
        m_socket->abort();
        // The old socket may be inside one of its own signals: let the event loop delete it.
        m_socket.release()->deleteLater();
    }
    m_url = url;
    m_stage = Stage::Connecting;
    m_framing = Framing::None;
    m_chunkStage = ChunkStage::Size;
    m_status = 0;
    m_headers.clear();
    m_headBytes = 0;
    m_line.clear();
    // -1 means that no Content-Length has been seen; headEnded() relies on it when it compares
    // several of them.
    m_length = -1;

    const bool secure = url.scheme() == QLatin1String("https");
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
#if QT_CONFIG(ssl)
        auto socket = std::make_unique<QSslSocket>();
        // encrypted() and not connected(): the request must wait until the TLS handshake is done.
        connect(socket.get(), &QSslSocket::encrypted, this, &HttpDownload::sendRequest);
        m_socket = std::move(socket);
#else
        fail(QStringLiteral("this build cannot make https connections"), Failure::Kind::Network);
        return;
#endif
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QAbstractSocket::connected, this, &HttpDownload::sendRequest);
    }
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(SocketBuffer);
    connect(m_socket.get(), &QIODevice::readyRead, this, [this] {
        // The timer is started before reading, because readAvailable() may finish the download and
        // stop it; a start afterwards would set it running again.
        m_stall.start();
        readAvailable();
    });
    connect(m_socket.get(), &QIODevice::bytesWritten, this, [this] { m_stall.start(); });
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the peer is the expected end after "Connection: close", so it is judged by
        // how much of the answer has arrived and not reported as a socket error.
        if (error == QAbstractSocket::RemoteHostClosedError)
            connectionClosed();
        else
            fail(m_socket->errorString(), Failure::Kind::Network);
    });
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &HttpDownload::connectionClosed);
    m_stall.start();
#if QT_CONFIG(ssl)
    if (secure) {
        // The certificate is checked against the system's authorities and the host name.
        static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    m_socket->connectToHost(url.host(), port);
}

// Runs when the connection is ready, for the first address and for each redirect. The caller's
// headers are sent again with every such request.
void HttpDownload::sendRequest() {
    m_stall.start();
    m_stage = Stage::Status;
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(m_url) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : m_options.headers) {
        // A value from elsewhere (an ETag kept on disk) never adds lines of its own.
        if (!name.contains('\r') && !name.contains('\n') && !value.contains('\r') && !value.contains('\n'))
            request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    m_socket->write(request);
}

// Gives the next line without its ending, CRLF or a bare LF. False means either that more bytes
// are needed or that the head was too large; callers just return, since fail() has then set
// m_finished.
bool HttpDownload::readHeadLine(QByteArray &line) {
    // Lines are gathered here rather than in the socket's buffer, which is smaller than the
    // largest head: a head that never ends fails at the limit instead of stalling.
    while (m_socket->bytesAvailable() > 0) {
        const qint64 room = HttpLimits::MaxAnswerBytes - m_headBytes;
        if (room <= 0)
            break;
        const QByteArray piece = m_socket->readLine(room + 1);
        m_headBytes += piece.size();
        m_headBytesOfAllAnswers += piece.size();
        // A line may come in parts: "HTTP/1.1 20" stays here until "0 OK" and the line ending
        // arrive with a later signal.
        m_line += piece;
        if (m_line.endsWith('\n')) {
            line = std::exchange(m_line, {});
            line.chop(line.endsWith("\r\n") ? 2 : 1);
            return true;
        }
    }
    if (m_headBytes >= HttpLimits::MaxAnswerBytes)
        fail(QStringLiteral("the answer's head is too large"), Failure::Kind::InvalidData);
    return false;
}

// Goes on from stage to stage while the bytes last, because a single readyRead may bring the head
// and part of the body. What is incomplete stays in the members for the next call.
void HttpDownload::readAvailable() {
    QByteArray line;
    while (!m_finished) {
        switch (m_stage) {
        // After a followed redirect the loop arrives here: m_socket is already the new,
        // unconnected socket, and reading must wait for its request.
        case Stage::Connecting:
        case Stage::Done:
            return;
        case Stage::Status: {
            if (!readHeadLine(line))
                return;
            // "HTTP/1.1 200 OK"
            const QList<QByteArray> parts = line.split(' ');
            // Splitting "HTTP/1.1 200 OK" gives "HTTP/1.1", "200" and "OK". The code must be
            // exactly three digits, and one like "099" is refused by the lower bound.
            qint64 status = 0;
            if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3 ||
                !parseDecimal(parts[1], status) || status < 100) {
                fail(QStringLiteral("the answer is not HTTP"), Failure::Kind::InvalidData);
                return;
            }
            m_status = int(status);
            // Drops the headers of an interim answer, so that they do not mix with those of the
            // real one.
            m_headers.clear();
            m_stage = Stage::Headers;
            break;
        }
        case Stage::Headers: {
            if (!readHeadLine(line))
                return;
            if (line.isEmpty()) {
                headEnded();
                break;
            }
            const qsizetype colon = line.indexOf(':');
            // A line that begins with a space or tab would continue the header before it; such
            // folding is refused, as is a line without a name.
            if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t')) {
                fail(QStringLiteral("the answer has a malformed header"), Failure::Kind::InvalidData);
                return;
            }
            m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            break;
        }
        case Stage::Body:
            readBody();
            return;
        }
    }
}

void HttpDownload::headEnded() {
    // Interim answers (100 Continue) come before the real one.
    if (m_status < 200) {
        // m_headBytes is not set back here, so interim answers and the real head share one size
        // limit.
        m_stage = Stage::Status;
        return;
    }
    // A redirect status without a Location falls through and ends below as a finished answer
    // without a delivered body.
    if (isRedirect(m_status) && !header("Location").isEmpty()) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(header("Location")));
        // Going from http to https is allowed, the other way is not: a download begun over TLS
        // must not go on in the clear.
        const bool downgrade = m_url.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http");
        if (!isWebAddress(target) || downgrade) {
            fail(QStringLiteral("redirected to %1, which is not downloaded").arg(target.toString(QUrl::FullyEncoded)),
                 Failure::Kind::InvalidData);
        } else if (++m_redirects > m_options.maxRedirects) {
            fail(QStringLiteral("too many redirects"), Failure::Kind::InvalidData);
        } else {
            connectTo(target);
        }
        return;
    }

    const QByteArray transferEncoding = header("Transfer-Encoding").toLower();
    const QByteArray lengthText = header("Content-Length");
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
    } else if (!transferEncoding.isEmpty()) {
        // Only the last coding frames the body: "gzip, chunked" is read as chunks, "chunked, gzip"
        // up to the close.
        m_framing = transferEncoding.split(',').last().trimmed() == "chunked" ? Framing::Chunked : Framing::UntilClose;
    } else if (!lengthText.isEmpty()) {
        // Several Content-Length headers must agree.
        for (const auto &[name, value] : std::as_const(m_headers)) {
            // The first value replaces the -1 and later ones must equal it: 5 and 5 pass, 5 and 6
            // fail.
            qint64 length = 0;
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 &&
                (!parseDecimal(value, length) || (m_length >= 0 && length != m_length))) {
                fail(QStringLiteral("the answer has a malformed Content-Length"), Failure::Kind::InvalidData);
                return;
            }
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                m_length = length;
        }
        m_framing = Framing::Length;
    } else {
        m_framing = Framing::UntilClose;
    }

    // From status 300 on the body is left unread, so the sink never gets an error page. A length
    // of 0 has to end here too: no byte would ever arrive for readBody() to complete it.
    if (m_framing == Framing::None || m_status >= 300 || (m_framing == Framing::Length && m_length == 0)) {
        succeed();
        return;
    }
    m_stage = Stage::Body;
}

// Hands on what the socket holds, with only the chunk framing removed. It returns when the bytes
// run out or the download ends; m_chunkStage and m_chunkLeft carry a half-read chunk over to the
// next call.
void HttpDownload::readBody() {
    QByteArray piece;
    auto deliver = [this](const char *data, qint64 size) {
        m_bodyBytes += size;
        // The view points into m_buffer, which the next piece overwrites, so the sink must use or
        // copy the bytes before it returns. Returning false stops the download, which counts as
        // success and not as failure.
        if (!m_sink(QByteArrayView(data, size))) {
            m_stopped = true;
            succeed();
            return false;
        }
        if (m_bodyBytes - m_progressReported >= ProgressStep)
            reportProgress();
        return !m_finished;
    };
    if (m_buffer.size() < BodyPiece)
        m_buffer.resize(BodyPiece);

    while (!m_finished && m_socket->bytesAvailable() > 0) {
        if (m_framing == Framing::Length || m_framing == Framing::UntilClose) {
            // Never asks for more than the body still lacks: of 300000 bytes, after two full
            // pieces of 131072, at most 37856 are read.
            const qint64 want = m_framing == Framing::Length ? std::min(BodyPiece, m_length - m_bodyBytes) : BodyPiece;
            const qint64 read = m_socket->read(m_buffer.data(), want);
            if (read <= 0 || !deliver(m_buffer.constData(), read))
                return;
            if (m_framing == Framing::Length && m_bodyBytes == m_length) {
                succeed();
                return;
            }
            continue;
        }
        // Chunked: size line, data, CRLF; a chunk of size 0, then trailer lines up to an empty one.
        if (m_chunkStage == ChunkStage::Data) {
            const qint64 read = m_socket->read(m_buffer.data(), std::min(BodyPiece, m_chunkLeft));
            if (read <= 0)
                return;
            // Counted down before delivery, so a chunk larger than one piece passes through here
            // several times and its line ending is looked for only after the last byte.
            m_chunkLeft -= read;
            if (m_chunkLeft == 0)
                m_chunkStage = ChunkStage::DataEnd;
            if (!deliver(m_buffer.constData(), read))
                return;
            continue;
        }
        // A size or trailer line is read only once it is complete. Until then the bytes stay in
        // the socket, up to the limit for a line.
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() > MaxLineLength)
                fail(QStringLiteral("the answer has a malformed chunk"), Failure::Kind::InvalidData);
            return;
        }
        QByteArray line = m_socket->readLine(MaxLineLength);
        if (!line.endsWith('\n')) {
            fail(QStringLiteral("the answer has a malformed chunk"), Failure::Kind::InvalidData);
            return;
        }
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        switch (m_chunkStage) {
        case ChunkStage::Size: {
            qint64 size = 0;
            // Chunk extensions (";name=value") carry nothing the download needs.
            const qsizetype extension = line.indexOf(';');
            if (!parseHex((extension < 0 ? line : line.left(extension)).trimmed(), size)) {
                fail(QStringLiteral("the answer has a malformed chunk"), Failure::Kind::InvalidData);
                return;
            }
            m_chunkLeft = size;
            m_chunkStage = size == 0 ? ChunkStage::Trailers : ChunkStage::Data;
            break;
        }
        case ChunkStage::DataEnd:
            // Right after the data only the bare line ending may follow; anything else means that
            // the announced size was wrong.
            if (!line.isEmpty()) {
                fail(QStringLiteral("the answer has a malformed chunk"), Failure::Kind::InvalidData);
                return;
            }
            m_chunkStage = ChunkStage::Size;
            break;
        case ChunkStage::Trailers:
            if (line.isEmpty()) {
                succeed();
                return;
            }
            // Trailer fields are dropped and do not get into m_headers.
            break;
        case ChunkStage::Data:
            break;
        }
    }
}

// One close can lead here twice, from errorOccurred and from disconnected, so a call after the end
// must do nothing.
void HttpDownload::connectionClosed() {
    if (m_finished)
        return;
    // What arrived before the close is still to be read.
    if (m_socket->bytesAvailable() > 0)
        readAvailable();
    if (m_finished)
        return;
    // For this framing the close is the regular end, so a body cut short by the peer cannot be
    // told from a whole one.
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose) {
        succeed();
        return;
    }
    QString reason;
    if (m_stage != Stage::Body)
        reason = QStringLiteral("the connection closed before a whole answer arrived");
    else if (m_framing == Framing::Length)
        reason = QStringLiteral("the answer ended after %1 of %2 bytes").arg(m_bodyBytes).arg(m_length);
    else
        reason = QStringLiteral("the answer ended after %1 bytes, before its last chunk").arg(m_bodyBytes);
    fail(reason, Failure::Kind::Network);
}

// The total is -1 when the answer gave no usable length. The mark is moved before the signal, so
// it is already up to date when slots run.
void HttpDownload::reportProgress() {
    m_progressReported = m_bodyBytes;
    emit progress(m_bodyBytes, m_framing == Framing::Length ? m_length : -1);
}

void HttpDownload::succeed() {
    m_stage = Stage::Done;
    // The whole body is reported, whatever step it ended in.
    if (!m_stopped && m_bodyBytes > m_progressReported)
        reportProgress();
    finish();
}

// The first outcome stands: a timer or socket error that comes after the end changes nothing.
// m_failure is set before finish(), because get() reads it once ended() arrives.
void HttpDownload::fail(const QString &reason, Failure::Kind kind) {
    if (m_finished)
        return;
    m_failure = Failure::plain(reason, kind);
    finish();
}

void HttpDownload::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_stall.stop();
    m_speedFloor.stop();
    if (m_socket) {
        // Disconnected first, so that the abort does not come back through connectionClosed(). The
        // socket is not deleted here, since this may be running inside one of its signals.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Queued: the waiting task resumes outside the socket's signal that ended the download.
    QMetaObject::invokeMethod(this, &HttpDownload::ended, Qt::QueuedConnection);
}
