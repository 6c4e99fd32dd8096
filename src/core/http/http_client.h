#pragma once

#include "core/eventlog/event_record.h"

#include <QNetworkReply>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

// Replies are deleted through the event loop, never while Qt may still be inside one of their signals.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// The process's HTTP client and what every exchange needs from it.
class HttpClient final {
public:
    HttpClient() = delete;

    static QNetworkAccessManager &manager();

    // Scheme, host and port of the maker's update host: TAVRO_UPDATE_BASE_URL from the environment
    // when set (a mirror or a local simulator), else the build's setting.
    static QUrl updateBaseUrl();

    // The body as text in the charset the answer names; ISO-8859-1 when it names none or one that is
    // not supported. A body that is not valid in its charset is a failure.
    static QString decodeBody(const QByteArray &contentType, const QByteArray &body);

    static int status(const QNetworkReply &reply);
    static HttpHeaders requestHeaders(const QNetworkRequest &request);
    static HttpHeaders responseHeaders(const QNetworkReply &reply);
};
