#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

// How the end of an answer's body is made known to the client.
enum class BodyFraming {
    ContentLength, // a Content-Length header
    Chunked,       // Transfer-Encoding: chunked, ended by the zero-size chunk
    UntilClose,    // neither: the body ends when the server closes the connection
};

// An answer of FakeHttpServer.
struct FakeHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // For bodies too large to hold: gives `length` bytes from `offset`, called for consecutive ranges
    // while sending. Used instead of `body` when set; the body's size is then `generatedSize`.
    std::function<QByteArray(qint64 offset, qint64 length)> bodyGenerator;
    qint64 generatedSize = 0;
    BodyFraming framing = BodyFraming::ContentLength;
    // The body never ends: bodyGenerator is asked for more as long as the client reads. Sent chunked
    // unless the framing is UntilClose.
    bool endless = false;
    // Send half of the body in its framing (the full Content-Length announced; or chunks without the
    // closing one; or plain bytes), then close the connection.
    bool dropMidBody = false;
    // Pause between chunks of `pacedChunkBytes` of the body, to keep a transfer running for a while
    // or to make it crawl.
    int chunkDelayMs = 0;
    qint64 pacedChunkBytes = qint64{64} * 1024;
};
