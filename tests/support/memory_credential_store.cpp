/*
 * Keeps secrets in a hash and throws FailureText on demand.
 */
#include "memory_credential_store.h"

#include "core/async/delay.h"
#include "core/async/failure.h"

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key) {
    if (failReads)
        throw Failure::plain(FailureText);
    // Tells a stored empty secret from a missing one.
    if (secrets.contains(key))
        co_return secrets.value(key);
    co_return std::nullopt;
}

QCoro::Task<> MemoryCredentialStore::write(QString key, QString secret) {
    // Counts attempts, failed ones included.
    ++writeCount;
    if (writeDelay.count() > 0)
        co_await delay(writeDelay);
    // Read after the delay, so a test can change the flag while a write is pending.
    if (failWrites)
        throw Failure::plain(FailureText);
    secrets.insert(key, secret);
}

QCoro::Task<> MemoryCredentialStore::remove(QString key) {
    if (failWrites)
        throw Failure::plain(FailureText);
    secrets.remove(key);
    co_return;
}
