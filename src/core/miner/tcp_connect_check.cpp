#include "miner/tcp_connect_check.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <QHash>
#include <sys/epoll.h>

#include <functional>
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

#ifdef Q_OS_LINUX
namespace {
// Thousands of connection checks wait at once during a scan. One notifier per socket makes every
// turn of the event loop look at all of them; here one epoll descriptor holds them all, and a turn
// costs only what became ready.
class WritableWatch final : public QObject {
public:
    static WritableWatch &instance() {
        static auto *watch = new WritableWatch();
        return *watch;
    }

    // Calls `ready` once, when the descriptor becomes writable or fails. False when it cannot watch.
    bool watch(int fd, std::function<void()> ready) {
        if (m_epoll < 0)
            return false;
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLONESHOT;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
        m_waiting.insert(fd, std::move(ready));
        return true;
    }

    // Stops watching before the descriptor is closed, if it is still watched.
    void forget(int fd) {
        if (m_waiting.remove(fd))
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    }

private:
    WritableWatch() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll < 0)
            return;
        auto *notifier = new QSocketNotifier(static_cast<qintptr>(m_epoll), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &WritableWatch::drain);
    }

    void drain() {
        epoll_event events[512];
        int count = 0;
        do {
            count = ::epoll_wait(m_epoll, events, 512, 0);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                const auto it = m_waiting.find(fd);
                if (it == m_waiting.end())
                    continue;
                const std::function<void()> ready = std::move(*it);
                m_waiting.erase(it);
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                ready();
            }
        } while (count == 512);
    }

    int m_epoll;
    QHash<int, std::function<void()>> m_waiting;
};
} // namespace
#endif

#ifdef Q_OS_UNIX
namespace {
// Whether a connection in progress has completed, asked of the socket itself: the event loop may
// not yet have told of it when the time-out comes, while thousands of checks run.
bool writableNow(int fd) {
    pollfd descriptor{fd, POLLOUT, 0};
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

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
    const auto ready = [&settled, &wait] {
        settled = true;
        wait.start(0);
    };
    std::unique_ptr<QSocketNotifier> writable;
#ifdef Q_OS_LINUX
    const bool watched = WritableWatch::instance().watch(socket.fd, ready);
#else
    const bool watched = false;
#endif
    if (!watched) {
        writable = std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket.fd), QSocketNotifier::Write);
        QObject::connect(writable.get(), &QSocketNotifier::activated, &wait, [&writable, ready] {
            writable->setEnabled(false);
            ready();
        });
    }
    wait.start(timeout);
    co_await qCoro(wait).waitForTimeout();
#ifdef Q_OS_LINUX
    if (watched)
        WritableWatch::instance().forget(socket.fd);
#endif
    if (!settled && !writableNow(socket.fd))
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
