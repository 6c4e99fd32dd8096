#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <coroutine>

class TcpConnectWatch;

// Whether a host accepts a TCP connection on a port within a time limit. A scan asks this of every
// address before it speaks HTTP to it, so it is kept as light as a socket can be.
class TcpConnectCheck final {
public:
    TcpConnectCheck() = delete;

    static QCoro::Task<bool> accepts(QString host, quint16 port, std::chrono::milliseconds timeout);

    // The check of one IPv4 address given as a number, for a coroutine to hold as a local and await
    // once: `co_await check.accepted()` is true when the address accepted. A scan runs one per
    // address, so it has no task, no text form of the address, no timer and no object of its own:
    // only the socket, watched with all the others, and a place in the queue of time-outs.
    class IPv4Check final {
    public:
        IPv4Check(quint32 address, quint16 port, std::chrono::milliseconds timeout)
            : m_address(address), m_port(port), m_timeout(timeout) {}
        ~IPv4Check();
        Q_DISABLE_COPY_MOVE(IPv4Check)

        // What the coroutine awaits. Only a pointer to the check: the compiler may copy it into the
        // coroutine's frame, whereas the watch needs the check itself to stay where it is.
        class Outcome final {
        public:
            explicit Outcome(IPv4Check *check) : m_check(check) {}
            // Starts the connection; true when it ended at once (accepted, or refused before it left).
            bool await_ready() { return m_check->start(); }
            void await_suspend(std::coroutine_handle<> awaiting) { m_check->wait(awaiting); }
            bool await_resume() const { return m_check->m_accepted; }

        private:
            IPv4Check *m_check;
        };
        Outcome accepted() { return Outcome(this); }

    private:
        friend class TcpConnectWatch;
        bool start();
        void wait(std::coroutine_handle<> awaiting);
        // Where the shared watch is not available: a task of its own ends the wait.
        static QCoro::Task<> settleAlone(IPv4Check *check, std::coroutine_handle<> awaiting);

        quint32 m_address;
        quint16 m_port;
        std::chrono::milliseconds m_timeout;
        int m_fd = -1;
        bool m_accepted = false;
        // Set while the shared watch holds the check.
        bool m_watched = false;
        std::coroutine_handle<> m_awaiting;
        std::chrono::steady_clock::time_point m_deadline;
        IPv4Check *m_earlier = nullptr;
        IPv4Check *m_later = nullptr;
    };

private:
    // Any host text, through QTcpSocket: names, IPv6, and platforms without the light path.
    static QCoro::Task<bool> acceptsThroughQt(QString host, quint16 port, std::chrono::milliseconds timeout);
};
