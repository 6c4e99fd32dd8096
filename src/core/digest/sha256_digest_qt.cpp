// Sha256Digest on QCryptographicHash, for builds that have neither libcrypto nor CNG.
#include "core/digest/sha256_digest.h"

#include <QCryptographicHash>

// The hash object is ready from construction, so no separate start step is needed before data or a
// result.
struct Sha256Digest::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256Digest::Sha256Digest() : m_state(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::addData(QByteArrayView data) {
    m_state->hash.addData(data);
}

QByteArray Sha256Digest::result() {
    QByteArray digest = m_state->hash.result();
    // Reading the result does not empty the hash: without the reset the next piece would be added
    // to the message just finished.
    m_state->hash.reset();
    return digest;
}

QByteArray Sha256Digest::hash(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

const char *Sha256Digest::implementation() {
    return "QCryptographicHash";
}
