#pragma once

#include "fake_http_response.h"

#include <QPointer>

class FakeHttpConnection;

// The right to answer one received request. A handler may keep it and answer later, or never.
class FakeHttpExchange final {
public:
    FakeHttpExchange(FakeHttpConnection *connection, quint64 serial);

    // Does nothing once the client has gone or the request was answered.
    void respond(FakeHttpResponse response) const;
    // Drops the connection without an answer.
    void close() const;
    bool isOpen() const;

private:
    QPointer<FakeHttpConnection> m_connection;
    quint64 m_serial;
};
