/*
 * Fetches an http URL over a QTcpSocket driven by a coroutine. Each pass of the loop in fetch()
 * opens a fresh socket, writes the text from requestFor() and feeds arriving bytes to a fresh
 * AnswerReader until the answer is whole. The reader is a state machine that keeps unparsed bytes
 * in m_buffer, so reads may cut the answer anywhere. A redirect starts another pass under the same
 * deadline; if suits() refuses its target, or the body is encoded, the outcome carries a URL to go
 * on with instead of an answer. fetch() does not test its first URL, so the caller must ask
 * suits() before.
 */
#include "core/http/direct_get.h"

#include "core/async/failure.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString named(const QUrl &url, const QString &what) {
    return QStringLiteral("[%1] %2").arg(url.toString(), what);
}

// 300 and 304 are left out: an answer with either status is not followed, even if it carries a
// Location header.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads one HTTP/1.x answer from the bytes as they arrive: its head, then its body framed by
// chunks, by its length or by the end of the connection. Throws on what is no such answer.
class AnswerReader {
public:
    AnswerReader(QUrl url, qint64 maxBytes) : m_url(std::move(url)), m_maxBytes(maxBytes) {}

    // Takes more bytes; true once the whole answer is there.
    bool feed(const QByteArray &bytes) {
        // New bytes join what an earlier call left unparsed. Each step below either consumes some
        // and moves on or returns to wait for more, so one call can get through several small
        // chunks.
        m_buffer += bytes;
        while (true) {
            switch (m_state) {
            case State::Head:
                if (!readHead())
                    return false;
                break;
            case State::Length:
                // A partial body stays in m_buffer until m_left bytes are there. readHead() has
                // already held m_left against the limit; checkSize() here supplies the false.
                if (m_buffer.size() < m_left)
                    return checkSize(m_body.size() + m_buffer.size());
                m_body += m_buffer.left(m_left);
                // Whatever follows the declared length is dropped, as no second answer is expected
                // on this connection.
                m_buffer.clear();
                m_state = State::Done;
                break;
            case State::UntilClose:
                m_body += m_buffer;
                m_buffer.clear();
                return checkSize(m_body.size());
            case State::ChunkSize:
                if (!readChunkSize())
                    return false;
                break;
            case State::ChunkData:
                // A chunk is taken whole, together with the CRLF behind it: for a chunk of 4 bytes
                // this waits until 6 are buffered.
                if (m_buffer.size() < m_left + 2)
                    return false;
                if (m_buffer.mid(m_left, 2) != "\r\n")
                    throw Failure::plain(named(m_url, QStringLiteral("a chunk of the answer is malformed")),
                                         Failure::Kind::InvalidData);
                m_body += m_buffer.left(m_left);
                m_buffer.remove(0, m_left + 2);
                m_state = State::ChunkSize;
                break;
            case State::Trailer:
                if (!readTrailer())
                    return false;
                break;
            case State::Done:
                return true;
            }
        }
    }

    // The peer closed the connection: true when that ends the answer.
    bool closed() {
        // Only a body framed by neither length nor chunks may end this way. In the other
        // unfinished states bytes are still lacking, and fetch() turns the false into a failure.
        if (m_state == State::UntilClose)
            m_state = State::Done;
        return m_state == State::Done;
    }

    int status() const { return m_status; }
    const HttpHeaders &headers() const { return m_headers; }
    // The first header of that name counts. An empty result does not tell a missing header from
    // one without a value.
    QByteArray header(const QByteArray &name) const {
        for (const auto &[key, value] : m_headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // Moves the body out, so it can be taken only once.
    QByteArray takeBody() { return std::move(m_body); }

private:
    enum class State { Head, Length, UntilClose, ChunkSize, ChunkData, Trailer, Done };

    // Throws or returns false, which feed() passes on as "not complete yet". A size equal to the
    // limit still passes.
    bool checkSize(qint64 size) const {
        if (size > m_maxBytes)
            throw Failure::plain(HttpGateway::tooLargeText(m_url.toString(), m_maxBytes), Failure::Kind::InvalidData);
        return false;
    }

    [[noreturn]] void notHttp() const {
        throw Failure::plain(named(m_url, QStringLiteral("the answer is not HTTP")), Failure::Kind::InvalidData);
    }

    bool readHead() {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        // Without the size test, a peer that never sends the blank line could fill m_buffer until
        // the deadline.
        if (end < 0) {
            if (m_buffer.size() > DirectGet::MaxHeadBytes)
                notHttp();
            return false;
        }
        if (end > DirectGet::MaxHeadBytes)
            notHttp();
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        // In "HTTP/1.1 200" the space is at index 8 and the digits are at 9 to 11, hence the least
        // length of 12. A 13th character must be a space, so "HTTP/1.1 2000" is refused.
        const QByteArray statusLine = lines.first().trimmed();
        // "HTTP/1.1 200 OK": the version, then three digits.
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
            notHttp();
        bool number = false;
        m_status = statusLine.mid(9, 3).toInt(&number);
        if (!number || m_status < 100 || m_status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
            notHttp();
        m_headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, or with nothing before it, is passed over and does not fail
            // the answer.
            if (colon <= 0)
                continue;
            m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // An interim answer is followed by the real one.
        if (m_status < 200 && m_status != 101)
            return true;
        // These answers have no body whatever their headers say, so waiting for one would be in
        // vain. Of the statuses below 200, only 101 gets here.
        if (m_status == 204 || m_status == 304 || m_status < 200) {
            m_state = State::Done;
            return true;
        }
        // Chunked framing goes before Content-Length: when both are given, the length is ignored.
        const QByteArray coding = header("Transfer-Encoding").trimmed().toLower();
        if (coding.endsWith("chunked")) {
            m_state = State::ChunkSize;
            return true;
        }
        const QByteArray length = header("Content-Length");
        if (length.isEmpty()) {
            m_state = State::UntilClose;
            return true;
        }
        m_left = length.trimmed().toLongLong(&number);
        if (!number || m_left < 0)
            notHttp();
        // A body declared too large fails here, before any of it is awaited.
        checkSize(m_left);
        m_state = State::Length;
        return true;
    }

    bool readChunkSize() {
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end < 0) {
            if (m_buffer.size() > 1024)
                notHttp();
            return false;
        }
        QByteArray size = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        // "1a;name=value" is cut to "1a", which is 26 bytes.
        if (const qsizetype extension = size.indexOf(';'); extension >= 0)
            size.truncate(extension);
        bool number = false;
        m_left = size.trimmed().toLongLong(&number, 16);
        if (!number || m_left < 0)
            notHttp();
        // The chunk is counted before its data arrives, and together with the body so far, so the
        // limit holds for the sum of the chunks.
        checkSize(m_body.size() + m_left);
        m_state = m_left == 0 ? State::Trailer : State::ChunkData;
        return true;
    }

    bool readTrailer() {
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end < 0) {
            if (m_buffer.size() > DirectGet::MaxHeadBytes)
                notHttp();
            return false;
        }
        // Trailer fields are dropped line by line; the empty line, found at index 0, ends the
        // answer.
        m_buffer.remove(0, end + 2);
        if (end == 0)
            m_state = State::Done;
        return true;
    }

    QUrl m_url;
    qint64 m_maxBytes;
    State m_state = State::Head;
    QByteArray m_buffer;
    QByteArray m_body;
    // Size of the body or of the current chunk as announced; it is not counted down.
    qint64 m_left = 0;
    int m_status = 0;
    HttpHeaders m_headers;
};

// Needs no IPv6 brackets, since suits() admits only IPv4 hosts. A port other than 80 goes into the
// Host header, as in ":8080".
QByteArray requestFor(const QUrl &url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host().toLatin1();
    if (url.port() != -1 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

} // namespace

// QHostAddress parses address text and looks nothing up, so a host name has no IPv4 protocol and
// is refused. User info is refused too, as requestFor() sends no credentials.
bool DirectGet::suits(const QUrl &url) {
    return url.scheme() == QLatin1String("http") && url.userInfo().isEmpty() &&
           QHostAddress(url.host()).protocol() == QAbstractSocket::IPv4Protocol;
}

QCoro::Task<DirectGet::Outcome> DirectGet::fetch(QUrl url, std::chrono::milliseconds deadline, qint64 maxBytes,
                                                 int maxRedirects) {
    // url changes with each redirect, while the answer and the time-out text keep naming this one.
    const QString asked = url.toString();
    QElapsedTimer clock;
    clock.start();
    // The clock runs across all passes, so redirects share one deadline.
    const auto left = [&clock, deadline] { return std::max<qint64>(0, deadline.count() - clock.elapsed()); };
    for (int redirects = 0;; ++redirects) {
        // One timer ends every wait: at the deadline, or at once when the socket has news.
        QTimer wait;
        wait.setSingleShot(true);
        // Declared after the timer and so destroyed before it: a signal from the socket's
        // destruction still finds the timer alive.
        QTcpSocket socket;
        const auto wake = [&wait] { wait.start(0); };
        QObject::connect(&socket, &QTcpSocket::connected, &wait, wake);
        QObject::connect(&socket, &QTcpSocket::readyRead, &wait, wake);
        QObject::connect(&socket, &QTcpSocket::disconnected, &wait, wake);
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &wait, wake);
        const auto timedOut = [&] {
            return Failure::plain(HttpGateway::timeOutText(asked, deadline), Failure::Kind::TimeOut);
        };

        socket.connectToHost(QHostAddress(url.host()), quint16(url.port(80)));
        // A wake-up says only that something happened, so state and deadline are looked at anew
        // each time. The unconnected state comes first, so that a refused connection is not
        // reported as a time-out.
        while (socket.state() != QAbstractSocket::ConnectedState) {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                throw Failure::plain(named(url, socket.errorString()), Failure::Kind::Network);
            if (left() == 0)
                throw timedOut();
            wait.start(int(left()));
            co_await qCoro(wait).waitForTimeout();
        }
        socket.write(requestFor(url));

        AnswerReader reader(url, maxBytes);
        bool complete = false;
        while (!complete) {
            // Pending bytes go before the state check: a peer may close right after its last
            // bytes, and those must still reach the reader.
            if (socket.bytesAvailable() > 0) {
                complete = reader.feed(socket.readAll());
                continue;
            }
            if (socket.state() != QAbstractSocket::ConnectedState) {
                if (!reader.closed())
                    throw Failure::plain(named(url, QStringLiteral("the connection was closed before the whole "
                                                                   "answer arrived")),
                                         Failure::Kind::Network);
                complete = true;
                continue;
            }
            if (left() == 0)
                throw timedOut();
            wait.start(int(left()));
            co_await qCoro(wait).waitForTimeout();
        }
        socket.abort();

        const QByteArray location = reader.header("Location");
        if (isRedirect(reader.status()) && !location.isEmpty()) {
            if (redirects >= maxRedirects)
                throw Failure::plain(named(url, QStringLiteral("too many redirects")), Failure::Kind::Network);
            url = url.resolved(QUrl::fromEncoded(location));
            // The redirect just taken counts: with 5 allowed, a first redirect to https leaves 4.
            if (!suits(url))
                co_return Outcome{std::nullopt, url, maxRedirects - redirects - 1};
            continue;
        }
        // The other client asks for compressed bodies and undoes the compression; this one does not.
        const QByteArray coding = reader.header("Content-Encoding").trimmed().toLower();
        // The other client fetches this same url again, which uses up no redirect.
        if (!coding.isEmpty() && coding != "identity")
            co_return Outcome{std::nullopt, url, maxRedirects - redirects};

        HttpAnswer answer;
        answer.url = asked;
        answer.status = reader.status();
        answer.contentType = reader.header("Content-Type");
        answer.headers = reader.headers();
        answer.body = reader.takeBody();
        co_return Outcome{std::move(answer), {}, 0};
    }
}
