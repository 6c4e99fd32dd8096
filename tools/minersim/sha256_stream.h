#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 over data that arrives piece by piece. Uses libcrypto where the build has it
// (sha256_stream_openssl.cpp) rather than QCryptographicHash (sha256_stream_qt.cpp, for builds without
// OpenSSL such as Windows), whose portable SHA-256 runs at a tenth of the speed: hashing every byte of
// a hundred uploads of 64 MB would otherwise cost the simulator more time than the client it measures.
class Sha256Stream final {
    Q_DISABLE_COPY(Sha256Stream)

public:
    Sha256Stream();
    Sha256Stream(Sha256Stream &&other) noexcept;
    Sha256Stream &operator=(Sha256Stream &&other) noexcept;
    ~Sha256Stream();

    void addData(QByteArrayView data);
    // The raw 32-byte digest of everything added since construction or the last result.
    QByteArray result();

    static QByteArray hash(QByteArrayView data);

private:
    struct Context;
    struct ContextDeleter {
        void operator()(Context *context) const;
    };
    std::unique_ptr<Context, ContextDeleter> m_context;
};
