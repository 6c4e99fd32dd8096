#include "locking/lock.h"

#include "async/delay.h"

bool Lock::tryAcquire() {
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

QCoro::Task<> Lock::acquire() {
    while (!tryAcquire())
        co_await delay(LockRetryDelay);
}

void Lock::release() { m_locked = false; }

bool LockReentrantWithLimit::tryAcquire() {
    if (m_count >= m_limit)
        return false;
    ++m_count;
    return true;
}

QCoro::Task<> LockReentrantWithLimit::acquire() {
    while (!tryAcquire())
        co_await delay(LockRetryDelay);
}

void LockReentrantWithLimit::release() { --m_count; }
