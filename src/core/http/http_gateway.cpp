/*
 * Sends one request and returns its answer whole, or throws a Failure that says what ended it.
 * send() prepares the request, tries a direct socket for a GET that asks for it, and otherwise
 * hands it to the shared network manager and suspends until the reply has finished. Meanwhile a
 * ReplyLimits object, a child of the reply, aborts it when a limit is passed and keeps the cause.
 * send() must read these causes before the reply's own error, because an aborted reply reports the
 * same error whatever the reason was.
 */
#include "core/http/http_gateway.h"

#include "core/async/cancellation.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/http/direct_get.h"
#include "core/http/http_client.h"
#include "core/http/one_shot_body.h"
#include "core/http/speed_floor_watch.h"
#include "core/http/stall_watch.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

namespace {

// What aborted a reply, when the gateway did.
class ReplyLimits final : public QObject {
public:
    // As a child of the reply, this object and its watches live as long as the reply does, so
    // send() can still ask for the cause after the end.
    ReplyLimits(QNetworkReply *reply, const HttpGateway::Exchange &exchange)
        : QObject(reply), m_maxBytes(exchange.maxAnswerBytes) {
        if (exchange.deadline) {
            // The flag is set before abort(), which emits finished() and may resume the waiting
            // coroutine at once. A reply that has already finished is left alone, or a good answer
            // would be reported as timed out.
            QTimer::singleShot(*exchange.deadline, Qt::PreciseTimer, this, [this, reply] {
                if (!reply->isFinished()) {
                    timedOut = true;
                    reply->abort();
                }
            });
        }
        if (exchange.stall)
            m_stall = new StallWatch(reply, *exchange.stall);
        if (exchange.cancellation) {
            const auto cancel = [this, reply] {
                if (!reply->isFinished()) {
                    cancelled = true;
                    reply->abort();
                }
            };
            connect(exchange.cancellation, &Cancellation::requested, this, cancel);
            // A request made before the connection above gives no new signal here, so the same
            // handler runs once from the event loop.
            if (exchange.cancellation->isRequested())
                QTimer::singleShot(0, this, cancel);
        }
        if (exchange.speedFloor)
            watchSpeed(reply, *exchange.speedFloor);
        // An answer that announces more than the cap is not read at all; one that only grows beyond
        // it is cut as soon as it does, so an endless answer costs no more memory than the cap.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            // An answer of exactly the cap passes. With a cap of 1048576 bytes, an announced
            // 1048577 is cut before its body is read.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_maxBytes)
                exceed(reply);
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
            if (received > m_maxBytes)
                exceed(reply);
        });
        // The HTTP thread reads ahead of the reply without limit, faster than the progress signals
        // arrive. A buffer of twice the cap makes it wait; Qt keeps it just short of full, so the cap
        // is checked on what the buffer holds, well before it is full.
        reply->setReadBufferSize(2 * m_maxBytes);
        // send() reads nothing until the reply has finished, so the bytes available are the whole
        // body so far.
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            if (reply->bytesAvailable() > m_maxBytes)
                exceed(reply);
        });
    }

    // Without a stall limit there is no watch, and the answer is false; the same holds for the
    // speed floor below.
    bool stalled() const { return m_stall && m_stall->expired(); }
    bool tooSlow() const { return m_speedFloor && m_speedFloor->expired(); }

    bool timedOut = false;
    bool tooLarge = false;
    bool cancelled = false;

private:
    // The progress signals carry running totals, not steps, so the sum of the two last values is
    // what has moved in both directions.
    void watchSpeed(QNetworkReply *reply, HttpLimits::SpeedFloor floor) {
        m_speedFloor = new SpeedFloorWatch([this] { return m_sent + m_received; }, this);
        connect(m_speedFloor, &SpeedFloorWatch::tooSlow, reply, &QNetworkReply::abort);
        connect(reply, &QNetworkReply::uploadProgress, this, [this, floor](qint64 sent, qint64 total) {
            m_sent = sent;
            // m_bodySent lets the window restart once only, and a total of 0 or less is not taken
            // for a body that has gone out.
            if (!m_bodySent && total > 0 && sent == total) {
                m_bodySent = true;
                m_speedFloor->start(floor);
            }
        });
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 received, qint64) { m_received = received; });
        // Without this the timer would go on sampling a reply that moves nothing more, and could
        // mark a finished transfer as too slow.
        connect(reply, &QNetworkReply::finished, m_speedFloor, &SpeedFloorWatch::stop);
        m_speedFloor->start(floor);
    }

    // Three signals lead here, and abort() can set off more of them; the flag keeps the abort to
    // one.
    void exceed(QNetworkReply *reply) {
        if (!tooLarge && !reply->isFinished()) {
            tooLarge = true;
            reply->abort();
        }
    }

    qint64 m_maxBytes;
    StallWatch *m_stall = nullptr;
    SpeedFloorWatch *m_speedFloor = nullptr;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    bool m_bodySent = false;
};

bool answered(const QNetworkReply &reply) {
    // Errors below 100 are the connection's own (refused, closed, timed out, aborted); the others
    // come with an HTTP answer whose body is still wanted.
    const int error = reply.error();
    // A 404 has a status and an error above 100, so it counts as answered. A connection lost after
    // a 200 head has a status too, but an error below 100, so it does not.
    return HttpClient::status(reply) != 0 && (error == QNetworkReply::NoError || error >= 100);
}

} // namespace

QString HttpAnswer::text() const {
    return HttpClient::decodeBody(contentType, body);
}

QString HttpGateway::timeOutText(const QString &url, std::chrono::milliseconds limit) {
    // Dividing as a double keeps fractions: 1500 ms reads as 1.5 s.
    return QStringLiteral("[%1] no answer within %2 s").arg(url, QString::number(double(limit.count()) / 1000.0));
}

QString HttpGateway::stallText(const QString &url, std::chrono::milliseconds limit) {
    return QStringLiteral("[%1] the transfer stalled: nothing moved for %2 s")
        .arg(url, QString::number(double(limit.count()) / 1000.0));
}

QString HttpGateway::tooSlowText(const QString &url, HttpLimits::SpeedFloor floor) {
    return QStringLiteral("[%1] ").arg(url) + SpeedFloorWatch::reason(floor);
}

QString HttpGateway::tooLargeText(const QString &url, qint64 limit) {
    return QStringLiteral("[%1] the answer is larger than %2 bytes").arg(url, QString::number(limit));
}

QString HttpGateway::resendRefusedText(const QString &url) {
    return QStringLiteral("[%1] the connection was closed before the answer arrived").arg(url);
}

QString HttpGateway::cancelledText(const QString &url) {
    return QStringLiteral("[%1] the transfer was cancelled").arg(url);
}

QCoro::Task<HttpAnswer> HttpGateway::send(Exchange exchange) {
    HttpAnswer answer;
    answer.url = exchange.request.url().toString();
    const bool post = exchange.method == "POST";
    if (post) {
        // A POST is never followed to another address, nor sent again by the client.
        exchange.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    // The body has no parent until the reply exists; the reply then takes it over and deletes it.
    QPointer<OneShotBody> body;
    if (post && !exchange.multiPart) {
        body = new OneShotBody(exchange.body);
        exchange.request.setHeader(QNetworkRequest::ContentLengthHeader, exchange.body.size());
    }

    const HttpHeaders headers = HttpClient::requestHeaders(exchange.request);
    // Taken once, so that the log record and the answer carry the same time, also when the answer
    // comes over the direct socket.
    answer.sendTimeUs = nowMicroseconds();
    if (exchange.log && exchange.record == RequestRecord::AtSend)
        exchange.log->httpRequest(answer.sendTimeUs, answer.url, QString::fromLatin1(exchange.method), headers);

    if (exchange.direct && !post && DirectGet::suits(exchange.request.url())) {
        const QUrl url = exchange.request.url();
        // An exchange without a deadline gets the default one on this path.
        const std::chrono::milliseconds deadline = exchange.deadline.value_or(HttpLimits::current().answerDeadline);
        const int redirects = exchange.request.maximumRedirectsAllowed();
        QElapsedTimer clock;
        clock.start();
        DirectGet::Outcome outcome = co_await DirectGet::fetch(url, deadline, exchange.maxAnswerBytes, redirects);
        if (outcome.answer) {
            HttpAnswer direct = std::move(*outcome.answer);
            direct.sendTimeUs = answer.sendTimeUs;
            co_return direct;
        }
        // What the socket of its own does not speak goes on with the client, within what is left.
        exchange.request.setUrl(outcome.handOver);
        // Redirects already followed count against the same limit.
        exchange.request.setMaximumRedirectsAllowed(outcome.redirectsLeft);
        // Of 15000 ms with 4000 used, 11000 remain; with 16000 used the result is 0, not a
        // negative time.
        exchange.deadline =
            std::max(std::chrono::milliseconds(0), deadline - std::chrono::milliseconds(clock.elapsed()));
    }

    QNetworkAccessManager &manager = HttpClient::manager();
    ReplyPtr reply(!post                ? manager.get(exchange.request)
                   : exchange.multiPart ? manager.post(exchange.request, exchange.multiPart)
                                        : manager.post(exchange.request, body.data()));
    if (exchange.multiPart)
        exchange.multiPart->setParent(reply.get());
    if (body)
        body->setParent(reply.get());
    // Set up before the coroutine suspends, so no signal of the reply is missed.
    auto *limits = new ReplyLimits(reply.get(), exchange);

    co_await qCoro(reply.get()).waitForFinished();

    if (limits->cancelled)
        throw Failure::plain(cancelledText(answer.url), Failure::Kind::Cancelled);
    if (limits->timedOut)
        throw Failure::plain(timeOutText(answer.url, *exchange.deadline), Failure::Kind::TimeOut);
    if (limits->stalled())
        throw Failure::plain(stallText(answer.url, *exchange.stall), Failure::Kind::TimeOut);
    if (limits->tooSlow())
        throw Failure::plain(tooSlowText(answer.url, *exchange.speedFloor), Failure::Kind::TimeOut);
    if (limits->tooLarge)
        throw Failure::plain(tooLargeText(answer.url, exchange.maxAnswerBytes), Failure::Kind::InvalidData);
    // The search goes through the whole tree below the reply, so it also finds bodies parented
    // under the multipart.
    const QList<OneShotBody *> bodies = reply->findChildren<OneShotBody *>();
    const bool resendRefused =
        std::any_of(bodies.cbegin(), bodies.cend(), [](const OneShotBody *one) { return one->resendRefused(); });
    // A refused rewind matters only when no answer came; an answer that did arrive is returned.
    if (resendRefused && !answered(*reply))
        throw Failure::plain(resendRefusedText(answer.url), Failure::Kind::Network);
    if (!answered(*reply))
        throw Failure::plain(reply->errorString(), Failure::Kind::Network);

    answer.status = HttpClient::status(*reply);
    answer.contentType = reply->rawHeader("Content-Type");
    answer.headers = HttpClient::responseHeaders(*reply);
    answer.body = reply->readAll();
    co_return answer;
}
