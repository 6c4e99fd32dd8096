#pragma once

#include "core/eventlog/event_record.h"
#include "core/http/http_limits.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <optional>

class Cancellation;
class EventLog;
class QHttpMultiPart;

// A whole answer, read within the exchange's limits.
struct HttpAnswer {
    QString url;
    qint64 sendTimeUs = 0;
    int status = 0;
    QByteArray contentType;
    HttpHeaders headers;
    QByteArray body;

    // The body as text in the charset the answer names (ISO-8859-1 when it names none or an unknown
    // one). A body that is not valid in its charset is a failure.
    QString text() const;
};

// The one way the program sends a request whose answer it reads whole: every exchange is bounded in
// time and size, POST bodies are sent at most once, and the request record can be written the
// moment the request leaves, so an exchange that never ends is still in the event log.
class HttpGateway final {
public:
    HttpGateway() = delete;

    enum class RequestRecord { None, AtSend };

    struct Exchange {
        QNetworkRequest request;
        QByteArray method = "GET";
        QByteArray body; // a POST's body, when it has no multipart one
        // A POST's multipart body; the gateway takes it over. Its parts' devices must be OneShotBody.
        QHttpMultiPart *multiPart = nullptr;
        // The whole answer must have arrived by then.
        std::optional<std::chrono::milliseconds> deadline = HttpLimits::current().answerDeadline;
        // Or: fail once nothing has moved in either direction for this long (transfers of any size).
        std::optional<std::chrono::milliseconds> stall;
        // And: fail once fewer bytes a second than this move over its window. The wait for the answer
        // after the whole body went out is measured afresh, so a long upload does not count against it.
        std::optional<HttpLimits::SpeedFloor> speedFloor;
        qint64 maxAnswerBytes = HttpLimits::current().maxAnswerBytes;
        EventLog *log = nullptr;
        RequestRecord record = RequestRecord::None;
        // When it is requested, the exchange is aborted and fails with kind Cancelled.
        QPointer<Cancellation> cancellation;
        // A GET that may be read over a socket of its own when its URL allows (see DirectGet): the
        // probe of every address that accepts a connection during a scan. Deadline, size cap and
        // redirect limit hold as for any other exchange; stall, speed floor and cancellation do not
        // apply to it.
        bool direct = false;
    };

    // Sends the exchange and reads its answer. Any HTTP status is an answer; no connection, a
    // connection lost before the whole answer, a time-out and an answer over its size are failures
    // whose texts name the URL where the HTTP client's own text does not.
    static QCoro::Task<HttpAnswer> send(Exchange exchange);

    // The texts of the gateway's own failures.
    static QString timeOutText(const QString &url, std::chrono::milliseconds limit);
    static QString stallText(const QString &url, std::chrono::milliseconds limit);
    static QString tooSlowText(const QString &url, HttpLimits::SpeedFloor floor);
    static QString tooLargeText(const QString &url, qint64 limit);
    static QString resendRefusedText(const QString &url);
    static QString cancelledText(const QString &url);
};
