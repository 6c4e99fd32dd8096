#include "core/miner/tcp_connect_check.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <QDeadlineTimer>
#include <QHash>
#include <sys/epoll.h>

#include <deque>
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

#ifdef Q_OS_UNIX
namespace {
// Whether a connection in progress has completed, asked of the socket itself.
bool writableNow(int fd) {
    pollfd descriptor{fd, POLLOUT, 0};
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}
} // namespace
#endif

#ifdef Q_OS_LINUX
namespace {
// Thousands of connection checks wait at once during a scan. A notifier and a timer each would make
// every turn of the event loop look at all of them (and Qt's timer list is kept sorted one insertion
// at a time); here one epoll descriptor holds the sockets and one timer the time-outs, which all
// have the same length and so expire in the order they began. A turn costs what became ready.
class WritableWatch final : public QObject {
public:
    using Done = std::function<void(bool writable)>;

    static WritableWatch &instance() {
        static auto *watch = new WritableWatch();
        return *watch;
    }

    // Calls `done` once: true when the socket became writable (connected or failed: the caller asks
    // it which), false at the time-out. False here when it cannot watch at all.
    bool watch(int fd, std::chrono::milliseconds timeout, Done done) {
        if (m_epoll < 0)
            return false;
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLONESHOT;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
        auto waiter = std::make_shared<Waiter>(Waiter{fd, QDeadlineTimer(timeout, Qt::PreciseTimer), std::move(done)});
        m_waiting.insert(fd, waiter);
        m_byDeadline.push_back(waiter);
        if (!m_expiry.isActive())
            armExpiry();
        return true;
    }

private:
    struct Waiter {
        int fd;
        QDeadlineTimer deadline;
        Done done;
        bool ended = false;
    };

    WritableWatch() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        m_expiry.setSingleShot(true);
        m_expiry.setTimerType(Qt::PreciseTimer);
        connect(&m_expiry, &QTimer::timeout, this, &WritableWatch::expire);
        if (m_epoll < 0)
            return;
        auto *notifier = new QSocketNotifier(static_cast<qintptr>(m_epoll), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &WritableWatch::drain);
    }

    void end(const std::shared_ptr<Waiter> &waiter, bool writable) {
        waiter->ended = true;
        m_waiting.remove(waiter->fd);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, waiter->fd, nullptr);
        // The check goes on from here and may start the next one: everything above is done first.
        const Done done = std::move(waiter->done);
        done(writable);
    }

    void drain() {
        epoll_event events[512];
        int count = 0;
        do {
            count = ::epoll_wait(m_epoll, events, 512, 0);
            for (int i = 0; i < count; ++i) {
                const std::shared_ptr<Waiter> waiter = m_waiting.value(events[i].data.fd);
                if (waiter && !waiter->ended)
                    end(waiter, true);
            }
        } while (count == 512);
    }

    void expire() {
        while (!m_byDeadline.empty() && (m_byDeadline.front()->ended || m_byDeadline.front()->deadline.hasExpired())) {
            const std::shared_ptr<Waiter> waiter = m_byDeadline.front();
            m_byDeadline.pop_front();
            if (!waiter->ended)
                end(waiter, writableNow(waiter->fd));
        }
        armExpiry();
    }

    void armExpiry() {
        while (!m_byDeadline.empty() && m_byDeadline.front()->ended)
            m_byDeadline.pop_front();
        if (!m_byDeadline.empty())
            m_expiry.start(int(std::clamp<qint64>(m_byDeadline.front()->deadline.remainingTime(), 0, INT_MAX)));
    }

    int m_epoll;
    QHash<int, std::shared_ptr<Waiter>> m_waiting;
    std::deque<std::shared_ptr<Waiter>> m_byDeadline;
    QTimer m_expiry;
};
} // namespace
#endif

namespace {
// The end of one watched check, for a task to wait on.
class CheckEnd final : public QObject {
    Q_OBJECT

public:
    bool ended = false;
    bool writable = false;

signals:
    void settled();
};
} // namespace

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

#ifdef Q_OS_LINUX
    CheckEnd end;
    const bool watched = WritableWatch::instance().watch(socket.fd, timeout, [&end](bool writable) {
        end.ended = true;
        end.writable = writable;
        emit end.settled();
    });
    if (watched) {
        if (!end.ended)
            co_await qCoro(&end, &CheckEnd::settled);
        if (!end.writable)
            co_return false;
    } else
#endif
    {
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
        // The event loop may not yet have told of a connection when the time-out comes.
        if (!settled && !writableNow(socket.fd))
            co_return false;
    }
    int error = 0;
    socklen_t errorLength = sizeof(error);
    co_return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}
#else
QCoro::Task<bool> TcpConnectCheck::accepts(QString host, quint16 port, std::chrono::milliseconds timeout) {
    co_return co_await acceptsThroughQt(host, port, timeout);
}
#endif

#include "tcp_connect_check.moc"
