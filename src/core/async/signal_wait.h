#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

// Waits for a signal, at most a time: true when the signal came first. QCoro's own wait with a time-out
// resumes from a queued call that is already posted when the other one wins, and that call then runs
// on the ended wait's freed memory: under load a signal and the end of its time do come together. Here
// whichever comes first ends the wait at once and the other is disconnected before it can run; the
// coroutine resumes once, from the event loop, never inside the sender's emission.
class SignalWait final {
    Q_DISABLE_COPY_MOVE(SignalWait)

public:
    template <typename Sender, typename Signal>
    SignalWait(Sender *sender, Signal signal, std::chrono::milliseconds timeout) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(std::max(timeout, std::chrono::milliseconds(0)));
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { end(false); });
        if (sender) {
            m_signal = QObject::connect(
                sender, signal, &m_context, [this] { end(true); }, Qt::DirectConnection);
            m_gone = QObject::connect(sender, &QObject::destroyed, &m_context, [this] { end(false); });
        } else {
            m_ended = true;
        }
    }
    ~SignalWait() = default;

    // What co_await takes: the wait itself stays where it is, which its connections rely on.
    struct Awaiter {
        SignalWait *wait;
        bool await_ready() const noexcept { return wait->m_ended; }
        void await_suspend(std::coroutine_handle<> waiting) {
            wait->m_waiting = waiting;
            wait->m_timer.start();
        }
        bool await_resume() const noexcept { return wait->m_came; }
    };
    Awaiter awaiter() { return Awaiter{this}; }

private:
    void end(bool came) {
        if (m_ended)
            return;
        m_ended = true;
        m_came = came;
        QObject::disconnect(m_signal);
        QObject::disconnect(m_gone);
        m_timer.stop();
        QTimer::singleShot(0, [waiting = m_waiting] { waiting.resume(); });
    }

    QObject m_context;
    QTimer m_timer;
    QMetaObject::Connection m_signal;
    QMetaObject::Connection m_gone;
    std::coroutine_handle<> m_waiting;
    bool m_ended = false;
    bool m_came = false;
};

// Awaits the sender's signal at most timeout; true when it came.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender *sender, Signal signal, std::chrono::milliseconds timeout) {
    SignalWait wait(sender, signal, timeout);
    co_return co_await wait.awaiter();
}
