#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// One event of a fetch: download progress, or a file result.
struct KorvelCacheEvent {
    enum class Kind { Progress, File };
    static inline const QString SourceCache = QStringLiteral("Cache");
    static inline const QString SourceOnline = QStringLiteral("Online");

    Kind kind = Kind::Progress;
    // Progress: bytes so far, and the download's Content-Length when the answer has one.
    qint64 received = 0;
    std::optional<qint64> total;
    // File result: the local image, "Cache" or "Online", and how long it may be served from disk.
    QString filePath;
    QString source;
    QDateTime validUntil;
};

// The process's download cache of firmware images: files on disk under a per-user folder, an index
// of URL, ETag, validity and last use, conditional refreshes, at most `maxParallelDownloads` at a time
// in first-come order, and one download per URL however many ask for it at once.
class KorvelUpdateCache final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KorvelUpdateCache)

public:
    static inline const QString CacheKey = QStringLiteral("korvelupdatecache");

    struct Config {
        QString imageDirectory; // holds the images; created owner-only when missing
        QString indexFile;      // the JSON index
        int capacity = 20;
        std::chrono::seconds stalePeriod{7 * 24 * 3600};
        int maxParallelDownloads = 10;
        std::chrono::seconds defaultValidity{7 * 24 * 3600};

        // The per-user locations: images under the user's cache folder, the index in the user's
        // application-data folder.
        static Config standard();
    };

    using Sink = std::function<void(const KorvelCacheEvent &)>;

    // The process-wide cache, created on first use.
    static KorvelUpdateCache &instance();

    explicit KorvelUpdateCache(Config config, QObject *parent = nullptr);
    ~KorvelUpdateCache() override;

    // Delivers the file events for url to sink, in order, and completes when the sequence ends.
    // A "Cache" result comes first when an image is on disk; when it is still valid nothing else
    // follows. Otherwise the image is downloaded (or joined, when a download of the URL runs):
    // progress events only when nothing was on disk, then an "Online" result. A failed download
    // fails the task only when nothing was on disk.
    QCoro::Task<> fileEvents(const QUrl &url, Sink sink);

    // Applies the stale period and the capacity now.
    void cleanup();

    const Config &config() const { return m_config; }
    // How many downloads were started, and how many run now.
    int downloadsStarted() const { return m_downloadsStarted; }
    int downloadsRunning() const { return m_downloadsRunning; }

private:
    struct Entry {
        QString url;
        QString fileName;
        QByteArray etag;
        QDateTime validUntil;
        QDateTime lastUsed;
        qint64 size = 0;
    };
    class Download;
    class Ticket;

    void ensureOpen();
    void prepareImageDirectory();
    void loadIndex();
    void saveIndex() const;
    void removeEntry(const QString &url);
    QString pathOf(const Entry &entry) const;
    // The entry's image is on disk whole: where its name says, of the size it was stored with.
    bool isIntact(const Entry &entry) const;
    static QString fileNameFor(const QString &url);
    QDateTime validityFrom(const QByteArray &cacheControl) const;
    // Now, but strictly later than the previous use: the order of uses decides what goes first.
    QDateTime useTime();

    QCoro::Task<> runDownload(std::shared_ptr<Download> download, std::optional<Entry> stored);
    QCoro::Task<> acquireSlot();
    void releaseSlot();

    Config m_config;
    bool m_open = false;
    QHash<QString, Entry> m_entries;
    QHash<QString, std::shared_ptr<Download>> m_running;
    std::deque<std::shared_ptr<Ticket>> m_waiting;
    int m_downloadsRunning = 0;
    int m_downloadsStarted = 0;
    qint64 m_lastUseMs = 0;
};
