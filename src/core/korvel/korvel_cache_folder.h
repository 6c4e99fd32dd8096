#pragma once

#include "core/korvel/korvel_cache_index.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLockFile;

// The download cache as it lies on disk: the image folder, the index and the lock file beside it.
// Several processes of the user share them. The index is only changed under the lock, as a change
// applied to what the file holds at that moment, so no process overwrites another's entries; an
// image is moved into place under the same lock as its entry is written, so a file and its entry
// always agree. A partial download carries its process's id in its name and is left alone while
// that process lives.
class KorvelCacheFolder final {
    Q_DISABLE_COPY_MOVE(KorvelCacheFolder)

public:
    using Entries = KorvelCacheIndex::Entries;
    using Clock = std::function<QDateTime()>;

    struct Limits {
        int capacity = 20;
        std::chrono::seconds stalePeriod{7 * 24 * 3600};
    };

    KorvelCacheFolder(QString imageDirectory, QString indexFile, Limits limits, Clock clock);

    // Creates the image folder, owner-only, when missing; refuses one that is a link or not the
    // user's. Throws a Storage failure.
    void prepare() const;

    // The index as the file holds it now, read under the lock. The file is always replaced whole, but
    // on Windows a reader that has it open makes another process's replacement fail.
    QCoro::Task<Entries> read() const;

    // Under the lock: reads the index, lets `change` alter it, removes stale entries, entries beyond
    // the capacity (used longest ago first) and entries whose image is gone or of the wrong size,
    // deletes images no entry keeps and partial downloads of processes that have ended, and writes
    // the index. A failure of `change` leaves the index as it was. Returns the entries written.
    QCoro::Task<Entries> update(std::function<void(Entries &)> change);

    QString pathOf(const KorvelCacheEntry &entry) const;
    QString pathOf(const QString &fileName) const;
    // The name of the image of a URL in the folder: a digest of the URL, never the URL itself.
    static QString fileNameFor(const QString &url);

    // A new name for a partial download of fileName by this process; the sweep spares it until
    // partFinished is called for it.
    QString startPart(const QString &fileName);
    void partFinished(const QString &path);

    // Whether the entry's image is on disk whole: its size and SHA-256 match the entry. Reads the
    // file in pieces and lets the event loop run between them.
    static QCoro::Task<bool> holdsImage(QString path, qint64 size, QByteArray sha256);

    const QString &imageDirectory() const { return m_imageDirectory; }
    const QString &indexFile() const { return m_indexFile; }
    QString lockFile() const { return m_indexFile + QStringLiteral(".lock"); }

private:
    // The lock, taken: waited for without blocking the event loop. Throws a Storage failure.
    QCoro::Task<std::unique_ptr<QLockFile>> lockIndex() const;
    Entries readUnlocked() const;
    void sweep(const Entries &entries) const;
    bool isPartOfLiveProcess(const QString &name) const;
    void writeIndex(const Entries &entries) const;

    QString m_imageDirectory;
    QString m_indexFile;
    Limits m_limits;
    Clock m_clock;
    QSet<QString> m_ownParts;
};
