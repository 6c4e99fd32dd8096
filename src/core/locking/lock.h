#pragma once

#include <QCoroTask>

#include <chrono>

// Cooperative locks for tasks on the one event-loop thread. A task that cannot take a lock sleeps
// on a timer and tries again; there is no queue of waiters and no notification on release.
inline constexpr std::chrono::milliseconds LockRetryDelay{100};

// An exclusive lock.
class Lock final {
    Q_DISABLE_COPY_MOVE(Lock)

public:
    Lock() = default;

    bool tryAcquire();
    QCoro::Task<> acquire();
    void release();
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
};

// A counting lock: up to `limit` holders at the same time, any task taking any number of slots.
class LockReentrantWithLimit final {
    Q_DISABLE_COPY_MOVE(LockReentrantWithLimit)

public:
    explicit LockReentrantWithLimit(int limit = 1) : m_limit(limit) {}

    bool tryAcquire();
    QCoro::Task<> acquire();
    void release();

    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }
    int count() const { return m_count; }

private:
    int m_limit;
    int m_count = 0;
};
