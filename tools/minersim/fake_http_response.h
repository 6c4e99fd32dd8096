#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

// An answer of FakeHttpServer. Content-Length is added from the body unless sendContentLength is false.
struct FakeHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // For bodies too large to hold: gives `length` bytes from `offset`, called for consecutive ranges
    // while sending. Used instead of `body` when set; the body's size is then `generatedSize`.
    std::function<QByteArray(qint64 offset, qint64 length)> bodyGenerator;
    qint64 generatedSize = 0;
    // When false the answer has no Content-Length and its body ends when the connection closes.
    bool sendContentLength = true;
    // Announce the whole body, send half of it, then close the connection.
    bool dropMidBody = false;
    // Pause between chunks of 64 KiB of the body, to keep a transfer running for a while.
    int chunkDelayMs = 0;
};
