#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 over data that arrives piece by piece. The build picks the fastest implementation the
// platform has: libcrypto on Linux and macOS, CNG on Windows, QCryptographicHash where neither is
// there. Images of hundreds of megabytes are hashed while they download and again each time they
// are served from disk, so the portable hash (a tenth of libcrypto's speed) is only the fallback.
class Sha256Digest final {
    Q_DISABLE_COPY_MOVE(Sha256Digest)

public:
    static constexpr qsizetype Size = 32;

    Sha256Digest();
    ~Sha256Digest();

    void addData(QByteArrayView data);
    // The raw 32-byte digest of everything added since construction or the last result; the next
    // data starts a new digest.
    QByteArray result();

    static QByteArray hash(QByteArrayView data);
    // The implementation of this build: "libcrypto", "CNG" or "QCryptographicHash".
    static const char *implementation();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
