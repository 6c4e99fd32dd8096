#include "miner/tcp_connect_check.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

QCoro::Task<bool> TcpConnectCheck::acceptsThroughQt(QString host, quint16 port, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // Wait for the outcome either way: a refusal ends the wait at once.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0)
            break;
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, left);
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

#ifdef Q_OS_UNIX
namespace {
// Owns a descriptor for the length of one check.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

QCoro::Task<bool> TcpConnectCheck::accepts(QString host, quint16 port, std::chrono::milliseconds timeout) {
    const QHostAddress address(host);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, raw.c, sizeof(raw.c));
        length = sizeof(sockaddr_in6);
    } else {
        co_return co_await acceptsThroughQt(host, port, timeout);
    }

    const Descriptor socket{::socket(storage.ss_family, SOCK_STREAM, 0)};
    if (socket.fd < 0)
        co_return co_await acceptsThroughQt(host, port, timeout);
    ::fcntl(socket.fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(socket.fd, F_SETFL, ::fcntl(socket.fd, F_GETFL) | O_NONBLOCK);

    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0)
        co_return true;
    if (errno != EINPROGRESS)
        co_return false;

    // One timer ends the wait either way: at the time-out, or at once when the socket becomes
    // writable. (Awaiting the notifier's own signal is not an option: it carries a private tag.)
    bool settled = false;
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    QSocketNotifier writable(static_cast<qintptr>(socket.fd), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &wait, [&settled, &wait, &writable] {
        settled = true;
        writable.setEnabled(false);
        wait.start(0);
    });
    wait.start(timeout);
    co_await qCoro(wait).waitForTimeout();
    if (!settled)
        co_return false;
    int error = 0;
    socklen_t errorLength = sizeof(error);
    co_return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}
#else
QCoro::Task<bool> TcpConnectCheck::accepts(QString host, quint16 port, std::chrono::milliseconds timeout) {
    co_return co_await acceptsThroughQt(host, port, timeout);
}
#endif
