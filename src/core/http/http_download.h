#pragma once

#include "core/async/failure.h"
#include "core/http/http_limits.h"
#include "core/http/speed_floor_watch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractSocket;

// One GET whose body is handed on as it arrives, over HTTP/1.1 on a connection of its own, for
// downloads that must be whole. QNetworkAccessManager ends a reply whose connection closed early
// as if it had ended normally when the close comes at the wrong moment (at a chunk boundary, or
// short of the Content-Length); here the body's framing is read directly, and an answer counts as
// complete only once its last chunk or its announced length has arrived, or, when it announces
// neither, once the server closes the connection.
//
// Redirects (301, 302, 303, 307, 308) are followed, at most `maxRedirects`, to http and https
// addresses only and never from https to http. The download fails once no byte has moved for
// `stall`, and once it has moved fewer bytes a second than `speedFloor` over its window. No proxy is used, as for the
// program's other requests.
class HttpDownload final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpDownload)

public:
    // Takes the next piece of the body; false stops the download (the sink keeps its reason).
    using BodySink = std::function<bool(QByteArrayView)>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Options {
        Headers headers; // sent besides Host and Connection
        std::chrono::milliseconds stall = HttpLimits::current().transferStall;
        HttpLimits::SpeedFloor speedFloor = HttpLimits::current().speedFloor;
        int maxRedirects = 5;
    };

    explicit HttpDownload(QObject *parent = nullptr);
    ~HttpDownload() override;

    static bool isWebAddress(const QUrl &url);

    // Runs the GET to its end. The body of a 2xx answer goes to sink; any other answer ends once
    // its head has arrived. Throws a Failure whose text is the reason alone (Network, TimeOut,
    // InvalidData). A sink that returns false ends the download without a failure: stopped().
    QCoro::Task<> get(QUrl url, Options options, BodySink sink);

    int status() const { return m_status; }
    // The last value of a response header, by case-insensitive name; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The announced length of the body; none for a chunked answer or one without Content-Length.
    std::optional<qint64> contentLength() const;
    qint64 bodyBytes() const { return m_bodyBytes; }
    bool stopped() const { return m_stopped; }

signals:
    // As a 2xx body arrives, every 256 KiB and at its end: bytes so far and the announced length,
    // -1 when none.
    void progress(qint64 received, qint64 total);
    // The download has ended, whichever way; get() waits for it.
    void ended();

private:
    enum class Stage { Connecting, Status, Headers, Body, Done };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStage { Size, Data, DataEnd, Trailers };

    void connectTo(const QUrl &url);
    void sendRequest();
    void readAvailable();
    bool readHeadLine(QByteArray &line);
    void headEnded();
    void readBody();
    void connectionClosed();
    void reportProgress();
    void succeed();
    void fail(const QString &reason, Failure::Kind kind);
    void finish();

    std::unique_ptr<QAbstractSocket> m_socket;
    QTimer m_stall;
    SpeedFloorWatch m_speedFloor;
    Options m_options;
    BodySink m_sink;
    QUrl m_url;
    int m_redirects = 0;

    Stage m_stage = Stage::Connecting;
    Framing m_framing = Framing::None;
    ChunkStage m_chunkStage = ChunkStage::Size;
    int m_status = 0;
    Headers m_headers;
    qint64 m_headBytes = 0;
    qint64 m_headBytesOfAllAnswers = 0; // redirects' heads included
    QByteArray m_line;                  // a line of the head so far
    qint64 m_length = -1;
    qint64 m_chunkLeft = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_progressReported = 0;
    QByteArray m_buffer;
    bool m_stopped = false;
    bool m_finished = false;
    std::optional<Failure> m_failure;
};
