#include "fake_http_server.h"

#include "fake_http_connection.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

FakeHttpServer::FakeHttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_handler(std::move(handler)) {
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::acceptConnections);
}

FakeHttpServer::~FakeHttpServer() = default;

void FakeHttpServer::listen(const QHostAddress &address, quint16 port) {
    const auto where = QStringLiteral("%1:%2").arg(address.toString()).arg(port).toStdString();
    // Loopback, or the benchmarking range 198.18.0.0/15 that the tests give to veth links between
    // private network namespaces: never an address of a real network.
    if (!address.isLoopback() && !address.isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 15))
        throw std::runtime_error("refusing to listen on " + where + ": not a loopback or test address");
    // Many clients may connect at the same moment (a scan, a bulk update).
    m_server->setListenBacklogSize(1024);
    if (!m_server->listen(address, port))
        throw std::runtime_error("cannot listen on " + where + ": " + m_server->errorString().toStdString());
}

QHostAddress FakeHttpServer::address() const {
    return m_server->serverAddress();
}

quint16 FakeHttpServer::port() const {
    return m_server->serverPort();
}

void FakeHttpServer::acceptConnections() {
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new FakeHttpConnection(socket, *this);
}

void FakeHttpServer::handle(const RecordedRequest &request, const FakeHttpExchange &exchange) const {
    if (m_handler)
        m_handler(request, exchange);
}

RequestDrop FakeHttpServer::dropFor(const RecordedRequest &head) const {
    return m_dropPolicy ? m_dropPolicy(head) : RequestDrop::None;
}
