/*
 * Streams an image into a partial file and renames it over the final one. write opens the file on
 * first use, then hashes and counts the bytes; commit closes and renames it. m_created and
 * m_committed tell the destructor whether a partial file is still its own to delete.
 */
#include "core/korvel/korvel_image_writer.h"

#include "core/async/failure.h"
#include "core/files/regular_file.h"

#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {
std::filesystem::path nativePath(const QString &path) {
    const QByteArray utf8 = path.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.constData()), utf8.size()));
}
} // namespace

// m_file is built from the member, not the moved-from parameter, so m_partPath must stay declared
// before it.
KorvelImageWriter::KorvelImageWriter(QString partPath, QString finalPath)
    : m_partPath(std::move(partPath)), m_finalPath(std::move(finalPath)), m_file(m_partPath) {}

KorvelImageWriter::~KorvelImageWriter() {
    // When NewOnly found the name taken, m_created is still false and the other file is left
    // alone.
    if (m_created && !m_committed) {
        m_file.close();
        QFile::remove(m_partPath);
    }
}

QString KorvelImageWriter::systemErrorText(int errnoValue, const QString &qtText) {
    if (errnoValue != 0)
        return QString::fromLocal8Bit(std::generic_category().message(errnoValue));
    return qtText;
}

bool KorvelImageWriter::open() {
    if (m_file.isOpen())
        return true;
    errno = 0;
    // NewOnly: never write through a file or link that someone placed under this name.
    QString error;
    if (RegularFile::open(m_file, QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::NewOnly, error)) {
        m_created = true;
        return true;
    }
    m_error = error;
    return false;
}

bool KorvelImageWriter::write(QByteArrayView data) {
    if (!open())
        return false;
    // Hashed once, before the loop, so short writes do not count twice. After a failed write the
    // digest covers bytes the file lacks.
    m_digest.addData(data);
    const char *next = data.data();
    qint64 left = data.size();
    // QFile returns a short count without an error when the disk fills mid-way; the next call fails
    // with the reason.
    while (left > 0) {
        // A successful call need not reset errno, so a stale value could name the wrong cause.
        errno = 0;
        const qint64 written = m_file.write(next, left);
        if (written <= 0) {
            m_error = systemErrorText(errno, m_file.errorString());
            return false;
        }
        next += written;
        left -= written;
        m_written += written;
    }
    return true;
}

void KorvelImageWriter::commit(bool finalHoldsTheseBytes) {
    // Closed first, since Windows does not rename a file held open this way.
    m_file.close();
    std::error_code code;
    std::filesystem::rename(nativePath(m_partPath), nativePath(m_finalPath), code);
    if (code && finalHoldsTheseBytes && QFileInfo(m_finalPath).size() == m_written) {
        QFile::remove(m_partPath);
        m_committed = true;
        return;
    }
    if (code)
        throw Failure::plain(
            QStringLiteral("Cannot store the image %1: %2").arg(m_finalPath, QString::fromLocal8Bit(code.message())),
            Failure::Kind::Storage);
    m_committed = true;
}
