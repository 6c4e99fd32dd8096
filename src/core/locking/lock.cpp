/*
 * Both locks poll shared state. acquire hands a shared_ptr to a static coroutine, whose frame
 * therefore never refers to the lock object; the destructor only sets a flag for sleepers to find.
 * Nothing suspends between testing and taking, so on one thread two tasks cannot take the same
 * place.
 */
#include "core/locking/lock.h"

#include "core/async/delay.h"
#include "core/async/failure.h"

namespace {
Failure destroyedWhileWaiting() {
    return Failure::withMessage(QStringLiteral("The lock went away while a task waited for it"));
}
} // namespace

Lock::Lock() : m_state(std::make_shared<State>()) {}

Lock::~Lock() {
    m_state->destroyed = true;
}

bool Lock::tryAcquire() {
    if (m_state->locked)
        return false;
    m_state->locked = true;
    return true;
}

QCoro::Task<> Lock::acquire() {
    return wait(m_state);
}

QCoro::Task<> Lock::wait(std::shared_ptr<State> state) {
    while (true) {
        // Tested before the lock itself after every sleep, so a lock destroyed while free fails
        // the wait instead of being taken.
        if (state->destroyed)
            throw destroyedWhileWaiting();
        if (!state->locked) {
            state->locked = true;
            co_return;
        }
        co_await delay(LockRetryDelay);
    }
}

void Lock::release() {
    m_state->locked = false;
}

LockReentrantWithLimit::LockReentrantWithLimit(int limit) : m_state(std::make_shared<State>()) {
    m_state->limit = limit;
}

LockReentrantWithLimit::~LockReentrantWithLimit() {
    m_state->destroyed = true;
}

bool LockReentrantWithLimit::tryAcquire() {
    if (m_state->count >= m_state->limit)
        return false;
    ++m_state->count;
    return true;
}

QCoro::Task<> LockReentrantWithLimit::acquire() {
    return wait(m_state);
}

QCoro::Task<> LockReentrantWithLimit::wait(std::shared_ptr<State> state) {
    while (true) {
        if (state->destroyed)
            throw destroyedWhileWaiting();
        // The limit is read afresh each round: with count 3, raising it from 3 to 4 lets in the
        // next task that wakes.
        if (state->count < state->limit) {
            ++state->count;
            co_return;
        }
        co_await delay(LockRetryDelay);
    }
}

void LockReentrantWithLimit::release() {
    --m_state->count;
}
