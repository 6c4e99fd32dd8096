#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

// Whether a host accepts a TCP connection on a port within a time limit. A scan asks this of every
// address before it speaks HTTP to it, so it is kept as light as a socket can be.
class TcpConnectCheck final {
public:
    TcpConnectCheck() = delete;

    static QCoro::Task<bool> accepts(QString host, quint16 port, std::chrono::milliseconds timeout);

private:
    // Any host text, through QTcpSocket: names, and platforms without the light path.
    static QCoro::Task<bool> acceptsThroughQt(QString host, quint16 port, std::chrono::milliseconds timeout);
};
