/*
 * Passes reads through to a random-access source and lets it be sent once. The first read that
 * yields bytes sets m_started, and from then on seek() accepts only the current position.
 */
#include "core/http/one_shot_body.h"

#include <QBuffer>

OneShotBody::OneShotBody(std::unique_ptr<QIODevice> source, QObject *parent)
    : QIODevice(parent), m_source(std::move(source)) {
    QIODevice::open(QIODevice::ReadOnly);
}

OneShotBody::OneShotBody(const QByteArray &bytes, QObject *parent) : QIODevice(parent) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    m_source = std::move(buffer);
    QIODevice::open(QIODevice::ReadOnly);
}

OneShotBody::~OneShotBody() = default;

qint64 OneShotBody::size() const {
    return m_source->size();
}

bool OneShotBody::seek(qint64 position) {
    // Moving to where the reading already is changes nothing; anything else after the first byte
    // went out is a second sending.
    if (position == pos())
        return true;
    if (m_started) {
        m_resendRefused = true;
        return false;
    }
    return QIODevice::seek(position) && m_source->seek(position);
}

// QIODevice may still hold bytes in its own buffer when the source has run out, so both must be at
// their end.
bool OneShotBody::atEnd() const {
    return m_source->atEnd() && QIODevice::atEnd();
}

qint64 OneShotBody::readData(char *data, qint64 maxSize) {
    const qint64 read = m_source->read(data, maxSize);
    if (read > 0)
        m_started = true;
    return read;
}

qint64 OneShotBody::writeData(const char *, qint64) {
    return -1;
}
