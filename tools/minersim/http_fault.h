#pragma once

#include <QByteArray>

#include <optional>

// What a simulated peer does wrong when answering one path.
struct HttpFault {
    int delayMs = 0;                 // wait this long before answering
    std::optional<int> status = std::nullopt; // answer with this status instead
    std::optional<QByteArray> body = std::nullopt; // answer with this body instead (not JSON, wrong kinds, ...)
    bool silent = false;             // accept the request and never answer
    bool dropMidBody = false;        // announce the full Content-Length, send half the body, close
};
