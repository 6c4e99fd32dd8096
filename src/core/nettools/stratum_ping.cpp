#include "core/nettools/stratum_ping.h"

#include <QCoroSignal>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <chrono>

namespace {
// The socket is the caller's, which awaits this before it lets the socket go.
QCoro::Task<> untilClosed(QTcpSocket &socket) { // NOLINT(cppcoreguidelines-avoid-reference-coroutine-parameters)
    while (socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(&socket, &QAbstractSocket::stateChanged);
}
} // namespace

std::optional<qint64> StratumPing::parsePort(const QString &text) {
    bool ok = false;
    const qint64 port = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return port;
}

QString StratumPing::portFormatError(const QString &text) {
    return QStringLiteral("\"%1\" is not a decimal integer").arg(text);
}

QCoro::Task<StratumPing::Timing> StratumPing::timeConnection(QString host, quint16 port) {
    using Clock = std::chrono::steady_clock;
    // Noted as it happens: a peer that closes at once may have ended the connection again before
    // this task resumes.
    bool connected = false;
    QTcpSocket socket;
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&connected] { connected = true; });
    // The time to the pool itself: a proxy in between would be timed instead.
    socket.setProxy(QNetworkProxy::NoProxy);
    const Clock::time_point start = Clock::now();
    socket.connectToHost(host, port);
    // A refused or unresolved connection ends in the unconnected state without connected().
    while (!connected && socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(&socket, &QAbstractSocket::stateChanged);
    if (!connected)
        co_return Timing{.socketError = socket.errorString()};
    socket.disconnectFromHost();
    co_await untilClosed(socket);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    co_return Timing{.microseconds = elapsed.count()};
}
