// Sha256Digest on OpenSSL's libcrypto (Linux, macOS).
#include "core/digest/sha256_digest.h"

#include "core/async/failure.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {
[[noreturn]] void fail(const char *step) {
    // ERR_get_error takes the oldest entry off this thread's error queue, so the text names the
    // first failure still queued there.
    throw Failure::plain(QStringLiteral("SHA-256 failed in %1: %2")
                             .arg(QLatin1String(step), QString::fromLatin1(ERR_reason_error_string(ERR_get_error()))));
}
} // namespace

struct Sha256Digest::State {
    struct Free {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context;
    bool started = false;

    // Begins a digest on the first use after construction or after a result. While started is set
    // it does nothing, so successive pieces go into the same digest.
    void start() {
        if (started)
            return;
        // The context is allocated once and kept: EVP_DigestInit_ex sets it up again for each new
        // digest.
        if (!context)
            context.reset(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            fail("EVP_DigestInit_ex");
        started = true;
    }
};

Sha256Digest::Sha256Digest() : m_state(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::addData(QByteArrayView data) {
    m_state->start();
    if (!data.isEmpty() && EVP_DigestUpdate(m_state->context.get(), data.data(), size_t(data.size())) != 1)
        fail("EVP_DigestUpdate");
}

QByteArray Sha256Digest::result() {
    // Without any data added before, this starts a digest, and the result is the SHA-256 of empty
    // input.
    m_state->start();
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        fail("EVP_DigestFinal_ex");
    // A finalised context takes no more data until it is initialised again; clearing the flag
    // makes the next start do that.
    m_state->started = false;
    // The buffer has room for libcrypto's longest digest; length is 32 for SHA-256, and the unused
    // rest is cut off.
    digest.resize(length);
    return digest;
}

QByteArray Sha256Digest::hash(QByteArrayView data) {
    Sha256Digest digest;
    digest.addData(data);
    return digest.result();
}

const char *Sha256Digest::implementation() {
    return "libcrypto";
}
