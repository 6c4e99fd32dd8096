// Sha256Digest on Windows' Cryptography API: Next Generation (bcrypt.dll).
#include "core/digest/sha256_digest.h"

#include "core/async/failure.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace {
[[noreturn]] void fail(const char *step, NTSTATUS status) {
    throw Failure::plain(QStringLiteral("SHA-256 failed in %1: NTSTATUS 0x%2")
                             .arg(QLatin1String(step))
                             .arg(quint32(status), 8, 16, QLatin1Char('0')));
}

// One provider handle for the whole process: opening it is the expensive part, and it is thread-safe.
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status))
            fail("BCryptOpenAlgorithmProvider", status);
        return opened;
    }();
    return handle;
}
} // namespace

struct Sha256Digest::State {
    BCRYPT_HASH_HANDLE hash = nullptr;

    ~State() { reset(); }
    void reset() {
        if (hash)
            BCryptDestroyHash(hash);
        hash = nullptr;
    }
    void start() {
        if (hash)
            return;
        // Without a buffer of our own, the provider allocates the hash object (Windows 7 and later).
        const NTSTATUS status = BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0);
        if (!BCRYPT_SUCCESS(status)) {
            hash = nullptr;
            fail("BCryptCreateHash", status);
        }
    }
};

Sha256Digest::Sha256Digest() : m_state(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::addData(QByteArrayView data) {
    m_state->start();
    // BCryptHashData takes a ULONG length: feed larger inputs in pieces.
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        // Parenthesised: <windows.h> may define min and max as macros.
        const ULONG piece = ULONG((std::min<qsizetype>)(left, qsizetype((std::numeric_limits<ULONG>::max)())));
        const NTSTATUS status =
            BCryptHashData(m_state->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(next)), piece, 0);
        if (!BCRYPT_SUCCESS(status))
            fail("BCryptHashData", status);
        next += piece;
        left -= piece;
    }
}

QByteArray Sha256Digest::result() {
    m_state->start();
    QByteArray digest(Size, Qt::Uninitialized);
    const NTSTATUS status =
        BCryptFinishHash(m_state->hash, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), 0);
    // A finished hash object cannot take more data: the next use creates a new one.
    m_state->reset();
    if (!BCRYPT_SUCCESS(status))
        fail("BCryptFinishHash", status);
    return digest;
}

QByteArray Sha256Digest::hash(QByteArrayView data) {
    Sha256Digest digest;
    digest.addData(data);
    return digest.result();
}

const char *Sha256Digest::implementation() {
    return "CNG";
}
