#pragma once

#include "core/http/http_limits.h"
#include "core/korvel/korvel_cache_folder.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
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

// The download cache of firmware images: files on disk under a per-user folder shared by the
// user's processes, an index of URL, ETag, size, SHA-256, validity and last use, conditional
// refreshes, at most `maxParallelDownloads` downloads at a time in first-come order, and one
// download per URL however many ask for it at once.
//
// An image is only ever handed out whole: a download counts for nothing unless its body ended
// normally with as many bytes as announced, and an image on disk is checked against its recorded
// size and SHA-256 every time before it is served.
class KorvelUpdateCache final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KorvelUpdateCache)

public:
    static inline const QString CacheKey = QStringLiteral("korvelupdatecache");

    struct Config {
        QString imageDirectory; // holds the images; created owner-only when missing
        QString indexFile;      // the JSON index; its lock file lies beside it
        int capacity = 20;
        std::chrono::seconds stalePeriod{7 * 24 * 3600};
        int maxParallelDownloads = 10;
        std::chrono::seconds defaultValidity{7 * 24 * 3600};
        // No firmware image is larger; a download that goes beyond fails.
        qint64 maxImageBytes = qint64(4) * 1024 * 1024 * 1024;
        // A download fails after this long without a byte arriving.
        std::chrono::milliseconds transferStall = HttpLimits::current().transferStall;
        // A download fails once it moves fewer bytes a second than this over its window.
        HttpLimits::SpeedFloor speedFloor = HttpLimits::current().speedFloor;
        // The wall clock (UTC); the system's when empty.
        std::function<QDateTime()> clock;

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
    // A "Cache" result comes first when a whole image is on disk; when it is still valid nothing
    // else follows. Otherwise the image is downloaded (or joined, when a download of the URL runs):
    // progress events only when nothing was on disk, then an "Online" result. A failed download
    // fails the task when nothing was on disk, or when the image served from disk turned out
    // damaged meanwhile. Only http and https URLs are fetched.
    QCoro::Task<> fileEvents(QUrl url, Sink sink);

    // Applies the stale period and the capacity now.
    QCoro::Task<> cleanup();

    const Config &config() const { return m_config; }
    // How many downloads were started, and how many run now.
    int downloadsStarted() const { return m_downloadsStarted; }
    int downloadsRunning() const { return m_downloadsRunning; }

private:
    class Download;
    class Ticket;
    class Check;

    QDateTime now() const;
    // Now, but strictly later than the previous use: the order of uses decides what goes first.
    QDateTime useTime();
    QDateTime validityFrom(const QByteArray &cacheControl) const;
    KorvelCacheEvent fileResult(const KorvelCacheEntry &entry, const QString &source) const;

    QCoro::Task<> ensureOpen();
    // The entry of key when its image on disk is whole, its use recorded; none otherwise. An entry
    // whose image is damaged is dropped with the image.
    QCoro::Task<std::optional<KorvelCacheEntry>> wholeEntry(QString key);

    QCoro::Task<> runDownload(std::shared_ptr<Download> download, std::optional<KorvelCacheEntry> stored);
    struct Answer {
        std::optional<KorvelCacheEntry> stored; // the new image, in place; none after 304 Not Modified
        QDateTime validUntil;
    };
    // One GET of the download's URL, conditional on stored; the image is stored only when the body
    // ended normally, as long as announced and not empty. Throws the download's failure.
    QCoro::Task<Answer> fetch(std::shared_ptr<Download> download, std::optional<KorvelCacheEntry> stored);
    // After a 304: renews the stored entry when its image is still whole and still the one on disk.
    QCoro::Task<std::optional<KorvelCacheEntry>> renew(KorvelCacheEntry stored, QDateTime validUntil);
    // Whether the entry's image on disk is whole. Requests that ask at the same time share one
    // reading of the file: the updates of several miners of one model start together.
    QCoro::Task<bool> isWhole(KorvelCacheEntry entry);
    QCoro::Task<> acquireSlot();
    void releaseSlot();

    Config m_config;
    KorvelCacheFolder m_folder;
    bool m_open = false;
    QHash<QString, std::shared_ptr<Download>> m_running;
    std::deque<std::shared_ptr<Ticket>> m_waiting;
    QHash<QString, std::shared_ptr<Check>> m_checks;
    int m_downloadsRunning = 0;
    int m_downloadsStarted = 0;
    qint64 m_lastUseMs = 0;
};
