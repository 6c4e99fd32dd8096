#pragma once

#include "fake_http_exchange.h"
#include "http_fault.h"
#include "recorded_request.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpServer;

// A small HTTP/1.1 server for simulated peers, on one loopback address and port. Unlike a real
// server library it lets the handler answer late, never, with half a body or with a body
// generated while sending, or drop the connection while a request is still coming in. Requests on
// one connection are answered in turn (keep-alive, no pipelining of answers); many connections are
// served at once.
class FakeHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeHttpServer)

public:
    using Handler = std::function<void(const RecordedRequest &request, const FakeHttpExchange &exchange)>;
    // Asked as soon as a request's head has arrived (its body is not there yet).
    using DropPolicy = std::function<RequestDrop(const RecordedRequest &head)>;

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

    // Where to drop the connection while receiving a request; the handler never sees such a
    // request, requestDropped does.
    void setDropPolicy(DropPolicy policy) { m_dropPolicy = std::move(policy); }

    // The most bytes an answer has had waiting in its connection's send buffer so far: what the
    // server holds in memory for a body however large, as it writes only while the client reads.
    qint64 peakBytesQueued() const { return m_peakBytesQueued; }

signals:
    // The head of a request has arrived; its body (if any) follows.
    void receivingStarted(const RecordedRequest &head);
    // The request started above has been received whole, or its connection was lost meanwhile.
    void receivingEnded(const RecordedRequest &head);
    // A request that never reached the handler: its connection was dropped while receiving it, by
    // the drop policy or by the client. `complete` tells whether all of it had arrived.
    void requestDropped(const RecordedRequest &request);

private:
    friend class FakeHttpConnection;

    void acceptConnections();
    void handle(const RecordedRequest &request, const FakeHttpExchange &exchange) const;
    RequestDrop dropFor(const RecordedRequest &head) const;
    void noteQueued(qint64 bytes) { m_peakBytesQueued = qMax(m_peakBytesQueued, bytes); }

    QTcpServer *m_server;
    Handler m_handler;
    DropPolicy m_dropPolicy;
    bool m_recordBodies = true;
    qint64 m_peakBytesQueued = 0;
};
