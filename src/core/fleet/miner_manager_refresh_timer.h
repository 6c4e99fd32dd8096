#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Drives the periodic refresh: a one-shot timer re-armed one interval after each refresh has ended,
// so refreshes never overlap; a zero interval arms nothing.
class MinerManagerRefreshTimer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerManagerRefreshTimer)

public:
    using Action = std::function<QCoro::Task<>()>;

    explicit MinerManagerRefreshTimer(Action action, QObject *parent = nullptr);

    // An unchanged interval keeps the pending expiry. A change while a refresh runs takes effect
    // when that refresh ends.
    void setup(std::chrono::milliseconds interval);

    std::chrono::milliseconds interval() const { return m_interval; }
    bool isPending() const { return m_timer.isActive(); }
    bool isRunning() const { return m_running; }
    std::chrono::milliseconds remaining() const { return m_timer.remainingTimeAsDuration(); }

private:
    QCoro::Task<> onExpire();

    Action m_action;
    QTimer m_timer;
    std::chrono::milliseconds m_interval{0};
    bool m_running = false;
};
