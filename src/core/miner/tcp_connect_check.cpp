#include "core/miner/tcp_connect_check.h"

#include "core/async/detached.h"
#include "core/async/signal_wait.h"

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
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/epoll.h>

#include <vector>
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
        co_await signalWithin(&socket, &QAbstractSocket::stateChanged, left);
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> TcpConnectCheck::accepts(QString host, quint16 port, std::chrono::milliseconds timeout) {
    const QHostAddress address(host);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        co_return co_await acceptsThroughQt(host, port, timeout);
    IPv4Check check(address.toIPv4Address(), port, timeout);
    const bool accepted = co_await check.accepted();
    co_return accepted;
}

#ifdef Q_OS_UNIX
namespace {
// Whether a connection in progress has completed, asked of the socket itself.
bool writableNow(int fd) {
    pollfd descriptor{fd, POLLOUT, 0};
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Whether a connection that has completed succeeded.
bool connectedNow(int fd) {
    int error = 0;
    socklen_t errorLength = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}
} // namespace
#endif

#ifdef Q_OS_LINUX
// Thousands of connection checks wait at once during a scan. A notifier and a timer each would make
// every turn of the event loop look at all of them (and Qt's timer list is kept sorted one insertion
// at a time); here one epoll descriptor holds the sockets and one timer the time-outs. The checks
// themselves are the entries: a list in deadline order threaded through them, and a table by
// descriptor, so that watching one allocates nothing. A turn costs what became ready.
class TcpConnectWatch final : public QObject {
public:
    using Check = TcpConnectCheck::IPv4Check;

    static TcpConnectWatch &instance() {
        static auto *watch = new TcpConnectWatch();
        return *watch;
    }

    // Resumes the check's coroutine once its socket became writable or its time ran out; false when
    // it cannot watch at all.
    bool watch(Check *check) {
        if (m_epoll < 0)
            return false;
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLONESHOT;
        event.data.fd = check->m_fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, check->m_fd, &event) != 0)
            return false;
        const auto fd = static_cast<size_t>(check->m_fd);
        if (fd >= m_byDescriptor.size())
            m_byDescriptor.resize(fd + 1, nullptr);
        m_byDescriptor[fd] = check;
        check->m_watched = true;
        check->m_deadline = std::chrono::steady_clock::now() + check->m_timeout;
        // Checks of one length end in the order they began: the place is at the end, found at once.
        Check *earlier = m_latest;
        while (earlier && earlier->m_deadline > check->m_deadline)
            earlier = earlier->m_earlier;
        check->m_earlier = earlier;
        check->m_later = earlier ? earlier->m_later : m_earliest;
        (check->m_later ? check->m_later->m_earlier : m_latest) = check;
        (earlier ? earlier->m_later : m_earliest) = check;
        if (!m_expiry.isActive() || m_earliest == check)
            armExpiry();
        return true;
    }

    // A check whose coroutine is destroyed before it ended.
    void forget(Check *check) {
        release(check);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, check->m_fd, nullptr);
    }

private:
    TcpConnectWatch() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        m_expiry.setSingleShot(true);
        m_expiry.setTimerType(Qt::PreciseTimer);
        connect(&m_expiry, &QTimer::timeout, this, &TcpConnectWatch::expire);
        if (m_epoll < 0)
            return;
        auto *notifier = new QSocketNotifier(static_cast<qintptr>(m_epoll), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TcpConnectWatch::drain);
    }

    void release(Check *check) {
        check->m_watched = false;
        (check->m_earlier ? check->m_earlier->m_later : m_earliest) = check->m_later;
        (check->m_later ? check->m_later->m_earlier : m_latest) = check->m_earlier;
        check->m_earlier = check->m_later = nullptr;
        m_byDescriptor[static_cast<size_t>(check->m_fd)] = nullptr;
    }

    // The coroutine goes on from here, closes the socket and may start the next check: the watch is
    // done with this one first.
    static void settle(Check *check, bool accepted) {
        check->m_accepted = accepted;
        check->m_awaiting.resume();
    }

    void drain() {
        // One batch a turn: each ended check starts the next at once, and a loop until none is ready
        // would keep the rest of the program (a miner's answer, a time-out) waiting.
        epoll_event events[1024];
        const int count = ::epoll_wait(m_epoll, events, 1024, 0);
        for (int i = 0; i < count; ++i) {
            // A one-shot entry reports once; the descriptor is closed right after, which drops it.
            Check *check = m_byDescriptor[static_cast<size_t>(events[i].data.fd)];
            if (!check)
                continue;
            release(check);
            // A refusal shows as an error on the socket; only a connection needs asking.
            const bool failed = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
            settle(check, !failed && connectedNow(check->m_fd));
        }
    }

    void expire() {
        const auto now = std::chrono::steady_clock::now();
        while (m_earliest && m_earliest->m_deadline <= now) {
            Check *check = m_earliest;
            release(check);
            // Still armed: taken out before its descriptor may be shared by a process being started.
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, check->m_fd, nullptr);
            // The event loop may not yet have told of a connection when the time-out comes.
            settle(check, writableNow(check->m_fd) && connectedNow(check->m_fd));
        }
        armExpiry();
    }

    void armExpiry() {
        if (!m_earliest)
            return;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_earliest->m_deadline - std::chrono::steady_clock::now());
        m_expiry.start(int(std::clamp<qint64>(left.count(), 0, INT_MAX)));
    }

    int m_epoll;
    std::vector<Check *> m_byDescriptor;
    Check *m_earliest = nullptr;
    Check *m_latest = nullptr;
    QTimer m_expiry;
};
#endif

TcpConnectCheck::IPv4Check::~IPv4Check() {
#ifdef Q_OS_LINUX
    if (m_watched)
        TcpConnectWatch::instance().forget(this);
#endif
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool TcpConnectCheck::IPv4Check::start() {
#ifdef Q_OS_UNIX
#ifdef SOCK_NONBLOCK
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd >= 0) {
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
#endif
    // Without a socket of its own the check goes through Qt.
    if (m_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(m_address);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
        m_accepted = true;
        return true;
    }
    if (errno != EINPROGRESS) {
        m_accepted = false;
        return true;
    }
#endif
    return false;
}

void TcpConnectCheck::IPv4Check::wait(std::coroutine_handle<> awaiting) {
    m_awaiting = awaiting;
#ifdef Q_OS_LINUX
    if (m_fd >= 0 && TcpConnectWatch::instance().watch(this))
        return;
#endif
    startDetached(settleAlone(this, awaiting));
}

QCoro::Task<> TcpConnectCheck::IPv4Check::settleAlone(IPv4Check *check, std::coroutine_handle<> awaiting) {
#ifdef Q_OS_UNIX
    if (check->m_fd >= 0) {
        // One timer ends the wait either way: at the time-out, or at once when the socket becomes
        // writable. (Awaiting the notifier's own signal is not an option: it carries a private tag.)
        const int fd = check->m_fd;
        bool settled = false;
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        QSocketNotifier writable(static_cast<qintptr>(fd), QSocketNotifier::Write);
        QObject::connect(&writable, &QSocketNotifier::activated, &wait, [&settled, &wait, &writable] {
            settled = true;
            writable.setEnabled(false);
            wait.start(0);
        });
        wait.start(check->m_timeout);
        co_await qCoro(wait).waitForTimeout();
        // The event loop may not yet have told of a connection when the time-out comes.
        check->m_accepted = (settled || writableNow(fd)) && connectedNow(fd);
    } else
#endif
    {
        check->m_accepted =
            co_await acceptsThroughQt(QHostAddress(check->m_address).toString(), check->m_port, check->m_timeout);
    }
    // The check belongs to the coroutine resumed here and may be gone once it returns.
    awaiting.resume();
}
