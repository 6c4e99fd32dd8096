#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_md_ctx_st;

// SHA-256 over data that arrives piece by piece. Uses libcrypto rather than QCryptographicHash,
// whose portable SHA-256 runs at a tenth of the speed: hashing every byte of a hundred uploads of
// 64 MB would otherwise cost the simulator more time than the client it is measuring.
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
    struct ContextDeleter {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
};
