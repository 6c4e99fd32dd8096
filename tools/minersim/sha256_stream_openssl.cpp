/*
 * Hashes with libcrypto behind the private Context struct, which keeps OpenSSL's types out of the
 * header. The constructor starts a digest, addData extends it, and result ends it and prepares the
 * same context for the next message.
 */
#include "sha256_stream.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Sha256Stream::Context {
    EVP_MD_CTX *digest = nullptr;
};

// The struct does not free its EVP context itself, so that goes first. It may be null, when
// allocation failed and the constructor threw; EVP_MD_CTX_free accepts that.
void Sha256Stream::ContextDeleter::operator()(Context *context) const {
    EVP_MD_CTX_free(context->digest);
    delete context;
}

Sha256Stream::Sha256Stream() : m_context(new Context{EVP_MD_CTX_new()}) {
    if (!m_context->digest || EVP_DigestInit_ex(m_context->digest, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot set up SHA-256");
}

Sha256Stream::Sha256Stream(Sha256Stream &&other) noexcept = default;
Sha256Stream &Sha256Stream::operator=(Sha256Stream &&other) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::addData(QByteArrayView data) {
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context->digest, data.data(), static_cast<size_t>(data.size()));
}

QByteArray Sha256Stream::result() {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->digest, reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(length);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(m_context->digest, EVP_sha256(), nullptr);
    return digest;
}

QByteArray Sha256Stream::hash(QByteArrayView data) {
    Sha256Stream stream;
    stream.addData(data);
    return stream.result();
}
