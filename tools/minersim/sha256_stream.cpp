/*
 * Computes SHA-256 incrementally with libcrypto: the constructor starts a digest, addData feeds
 * it, and result closes it and starts a new one on the same context, so one object can hash
 * several messages in turn. A moved-from object holds no context and must be assigned to before it
 * hashes again.
 */
#include "sha256_stream.h"

#include <openssl/evp.h>

#include <stdexcept>

void Sha256Stream::ContextDeleter::operator()(evp_md_ctx_st *context) const {
    EVP_MD_CTX_free(context);
}

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot set up SHA-256");
}

Sha256Stream::Sha256Stream(Sha256Stream &&other) noexcept = default;
Sha256Stream &Sha256Stream::operator=(Sha256Stream &&other) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::addData(QByteArrayView data) {
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context.get(), data.data(), static_cast<size_t>(data.size()));
}

QByteArray Sha256Stream::result() {
    // Room for the largest digest libcrypto knows; length comes back as 32 for SHA-256 and the
    // array is cut to it.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(length);
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    return digest;
}

QByteArray Sha256Stream::hash(QByteArrayView data) {
    Sha256Stream stream;
    stream.addData(data);
    return stream.result();
}
