/*
 * Hashes with QCryptographicHash, kept in the Context that the stream owns; the static hash goes
 * straight to Qt's one-shot function and creates no stream.
 */
#include "sha256_stream.h"

#include <QCryptographicHash>

struct Sha256Stream::Context {
    QCryptographicHash digest{QCryptographicHash::Sha256};
};

void Sha256Stream::ContextDeleter::operator()(Context *context) const {
    delete context;
}

Sha256Stream::Sha256Stream() : m_context(new Context) {}

Sha256Stream::Sha256Stream(Sha256Stream &&other) noexcept = default;
Sha256Stream &Sha256Stream::operator=(Sha256Stream &&other) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::addData(QByteArrayView data) {
    m_context->digest.addData(data);
}

QByteArray Sha256Stream::result() {
    QByteArray digest = m_context->digest.result();
    // Drops the bytes hashed so far, so that the next digest covers only what is added after this
    // call.
    m_context->digest.reset();
    return digest;
}

QByteArray Sha256Stream::hash(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}
