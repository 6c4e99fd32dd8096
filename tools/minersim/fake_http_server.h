#pragma once

#include "fake_http_exchange.h"
#include "recorded_request.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpServer;

// A small HTTP/1.1 server for simulated peers, on one loopback address and port. Unlike a real
// server library it lets the handler answer late, never, with half a body or with a body
// generated while sending. Requests on one connection are answered in turn (keep-alive, no
// pipelining of answers); many connections are served at once.
class FakeHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeHttpServer)

public:
    using Handler = std::function<void(const RecordedRequest &request, const FakeHttpExchange &exchange)>;

    explicit FakeHttpServer(Handler handler, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Throws std::runtime_error for an address outside loopback or when it cannot listen.
    void listen(const QHostAddress &address, quint16 port);
    QHostAddress address() const;
    quint16 port() const;

    // When false, multipart bodies and their parts' contents are hashed and counted, then dropped.
    // Other bodies (a login's JSON) are kept all the same: the handler needs them to answer.
    void setRecordBodies(bool record) { m_recordBodies = record; }
    bool recordBodies() const { return m_recordBodies; }

signals:
    // The head of a request has arrived; its body (if any) follows.
    void receivingStarted(const RecordedRequest &head);
    // The request started above has been received whole, or its connection was lost meanwhile.
    void receivingEnded(const RecordedRequest &head);

private:
    friend class FakeHttpConnection;

    void acceptConnections();
    void handle(const RecordedRequest &request, const FakeHttpExchange &exchange) const;

    QTcpServer *m_server;
    Handler m_handler;
    bool m_recordBodies = true;
};
