#pragma once

#include "core/http/http_gateway.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

// A GET of plain HTTP/1.1 to an IPv4 address, read over a socket of its own on the calling thread.
// Qt's HTTP client hands every request to a thread of its own and back, which costs a scan more
// than its whole connection check of an address; the probe of a device on the local network needs
// none of what that buys (proxies, TLS, cookies, pooled connections).
//
// Redirects between such addresses are followed here, at most as many as the caller allows. What
// this reader does not speak (a redirect to a name or to https, a compressed body) is handed back
// so that the caller goes on with Qt's client from there.
class DirectGet final {
public:
    DirectGet() = delete;

    // The most head a device may send before its body.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;

    struct Outcome {
        // The answer, when it was read here.
        std::optional<HttpAnswer> answer;
        // Otherwise: where to go on with the other client, and how many redirects are left to it.
        QUrl handOver;
        int redirectsLeft = 0;
    };

    // Whether the URL can be read this way.
    static bool suits(const QUrl &url);

    // Reads the whole answer by the deadline. Failures (no connection, a connection closed before
    // the whole answer, no whole answer in time, more than maxBytes, no HTTP answer, too many
    // redirects) are thrown with texts that name the URL. `answer.url` is the URL asked for.
    static QCoro::Task<Outcome> fetch(QUrl url, std::chrono::milliseconds deadline, qint64 maxBytes, int maxRedirects);
};
