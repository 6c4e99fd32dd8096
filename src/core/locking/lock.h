#pragma once

#include <QCoroTask>

#include <chrono>
#include <memory>

// Cooperative locks for tasks on the one event-loop thread. A task that cannot take a lock sleeps
// on a timer and tries again; there is no queue of waiters and no notification on release.
//
// A waiting task keeps the lock's state alive, not the lock: when the lock's owner goes away
// meanwhile, the wait ends with a failure instead of touching a destroyed object.
inline constexpr std::chrono::milliseconds LockRetryDelay{100};

// An exclusive lock.
class Lock final {
    Q_DISABLE_COPY_MOVE(Lock)

public:
    Lock();
    ~Lock();

    bool tryAcquire();
    QCoro::Task<> acquire();
    void release();
    bool isLocked() const { return m_state->locked; }

private:
    struct State {
        bool locked = false;
        bool destroyed = false;
    };
    static QCoro::Task<> wait(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// A counting lock: up to `limit` holders at the same time, any task taking any number of slots.
class LockReentrantWithLimit final {
    Q_DISABLE_COPY_MOVE(LockReentrantWithLimit)

public:
    explicit LockReentrantWithLimit(int limit = 1);
    ~LockReentrantWithLimit();

    bool tryAcquire();
    QCoro::Task<> acquire();
    void release();

    int limit() const { return m_state->limit; }
    void setLimit(int limit) { m_state->limit = limit; }
    int count() const { return m_state->count; }

private:
    struct State {
        int limit = 1;
        int count = 0;
        bool destroyed = false;
    };
    static QCoro::Task<> wait(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
