#pragma once

#include <QIODevice>

#include <memory>

// A request body that can be read through once. Qt's HTTP client silently sends a request again
// when the connection closes before the answer (a keep-alive connection the peer had already given
// up, or a device that cut the line after receiving); for a login or a firmware upload that means a
// second login or a second flash. It rewinds the body to do so: this device refuses the rewind once
// any byte has been read, so the request fails instead, and remembers that it did.
class OneShotBody final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OneShotBody)

public:
    // Reads from `source`, which must be open for reading and random-access; takes it over.
    explicit OneShotBody(std::unique_ptr<QIODevice> source, QObject *parent = nullptr);
    // Reads from a copy of `bytes`.
    explicit OneShotBody(const QByteArray &bytes, QObject *parent = nullptr);
    ~OneShotBody() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;
    bool atEnd() const override;

    // Whether the client tried to send the body a second time.
    bool resendRefused() const { return m_resendRefused; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    std::unique_ptr<QIODevice> m_source;
    bool m_started = false;
    bool m_resendRefused = false;
};
