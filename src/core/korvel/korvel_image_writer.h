#pragma once

#include "core/digest/sha256_digest.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

// An image being downloaded: written to a partial file beside its final place while its SHA-256
// and its length are taken from the same bytes, and moved into place, replacing an older copy in
// one step, only when complete. It does not wait for the disk: the index records the size and
// digest, and an image that does not match them is never served. A partial file that is not
// committed is removed when the writer goes.
class KorvelImageWriter final {
    Q_DISABLE_COPY_MOVE(KorvelImageWriter)

public:
    KorvelImageWriter(QString partPath, QString finalPath);
    ~KorvelImageWriter();

    // Creates the partial file when it is not there yet. False on failure, with error() set.
    bool open();
    // Writes all of data. False on failure, with error() set to the system's text.
    bool write(QByteArrayView data);
    qint64 written() const { return m_written; }
    const QString &error() const { return m_error; }
    // The SHA-256 of everything written, lower-case hexadecimal. Once only.
    QByteArray digestHex() { return m_digest.result().toHex(); }

    // Closes the file and moves it into its final place. Throws a Storage failure. Windows refuses
    // to replace a file that another process has open (another Tavro sending or checking the image):
    // when finalHoldsTheseBytes (its index entry has this size and digest, stored meanwhile by that
    // process), a final file of this size is kept in place of this one.
    void commit(bool finalHoldsTheseBytes = false);

    const QString &partPath() const { return m_partPath; }

    // The text of a failed system call: the system's message for errnoValue when the call set
    // errno, else Qt's text. QFile reports "Unknown error" for a write that stopped half-way
    // (a full disk), while errno says what happened.
    static QString systemErrorText(int errnoValue, const QString &qtText);

private:
    QString m_partPath;
    QString m_finalPath;
    QFile m_file;
    Sha256Digest m_digest;
    qint64 m_written = 0;
    QString m_error;
    bool m_created = false;
    bool m_committed = false;
};
