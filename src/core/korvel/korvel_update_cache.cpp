#include "core/korvel/korvel_update_cache.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/http/http_download.h"
#include "core/korvel/korvel_image_writer.h"

#include <QCoroSignal>
#include <QStandardPaths>

// A running download and the requests waiting on it.
class KorvelUpdateCache::Download final : public QObject {
    Q_OBJECT

public:
    struct Listener {
        Sink sink;
        bool wantsProgress;
    };

    explicit Download(QString url) : url(std::move(url)) {}

    void deliver(const KorvelCacheEvent &event) {
        latest = event;
        // A listener may join while the events are delivered; iterate over a stable copy.
        const auto current = listeners;
        for (const Listener &listener : current) {
            if (event.kind == KorvelCacheEvent::Kind::File || listener.wantsProgress)
                listener.sink(event);
        }
    }

    QString url;
    std::vector<Listener> listeners;
    std::optional<KorvelCacheEvent> latest;
    std::exception_ptr error;
    // The image that was served from disk before this download turned out damaged: its requests
    // must hear of a failure, since what they hold cannot be used.
    bool servedImageDamaged = false;
    bool done = false;

signals:
    void finished();
};

// A place in the queue for a download slot.
class KorvelUpdateCache::Ticket final : public QObject {
    Q_OBJECT

public:
    void grant() { emit granted(); }

signals:
    void granted();
};

// A check of an image on disk that is under way, and those waiting for its outcome.
class KorvelUpdateCache::Check final : public QObject {
    Q_OBJECT

public:
    std::optional<bool> whole;

signals:
    void finished();
};

namespace {
QString dataRoot(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Tavro");
}

Failure downloadFailure(const QString &url, const QString &reason, Failure::Kind kind) {
    return Failure::plain(QStringLiteral("Download of %1 failed: %2").arg(url, reason), kind);
}
} // namespace

KorvelUpdateCache::Config KorvelUpdateCache::Config::standard() {
    Config config;
    config.imageDirectory = dataRoot(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + CacheKey;
    config.indexFile =
        dataRoot(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + CacheKey + QStringLiteral(".json");
    return config;
}

KorvelUpdateCache &KorvelUpdateCache::instance() {
    static auto *cache = new KorvelUpdateCache(Config::standard());
    return *cache;
}

KorvelUpdateCache::KorvelUpdateCache(Config config, QObject *parent)
    : QObject(parent), m_config(std::move(config)),
      m_folder(m_config.imageDirectory, m_config.indexFile, {m_config.capacity, m_config.stalePeriod},
               [this] { return now(); }) {}

KorvelUpdateCache::~KorvelUpdateCache() = default;

QDateTime KorvelUpdateCache::now() const {
    return m_config.clock ? m_config.clock() : QDateTime::currentDateTimeUtc();
}

QDateTime KorvelUpdateCache::useTime() {
    m_lastUseMs = std::max(now().toMSecsSinceEpoch(), m_lastUseMs + 1);
    return QDateTime::fromMSecsSinceEpoch(m_lastUseMs, Qt::UTC);
}

QDateTime KorvelUpdateCache::validityFrom(const QByteArray &cacheControl) const {
    bool noCache = false;
    for (const QByteArray &part : cacheControl.split(',')) {
        const QByteArray directive = part.trimmed().toLower();
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = directive.mid(8).toLongLong(&ok);
            if (ok && seconds > 0)
                return now().addSecs(std::min(seconds, KorvelCacheIndex::MaxValiditySeconds));
        } else if (directive == "no-cache") {
            noCache = true;
        }
    }
    return noCache ? now() : now().addSecs(m_config.defaultValidity.count());
}

KorvelCacheEvent KorvelUpdateCache::fileResult(const KorvelCacheEntry &entry, const QString &source) const {
    return {KorvelCacheEvent::Kind::File, 0, std::nullopt, m_folder.pathOf(entry), source, entry.validUntil};
}

QCoro::Task<> KorvelUpdateCache::ensureOpen() {
    if (m_open)
        co_return;
    m_folder.prepare();
    // The first look also clears what ended processes left behind.
    // The index callback's parameter.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    const KorvelCacheFolder::Entries entries = co_await m_folder.update([](KorvelCacheFolder::Entries &) {});
    for (const KorvelCacheEntry &entry : entries)
        m_lastUseMs = std::max(m_lastUseMs, entry.lastUsed.toMSecsSinceEpoch());
    m_open = true;
}

QCoro::Task<> KorvelUpdateCache::cleanup() {
    co_await ensureOpen();
    // The index callback's parameter.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    co_await m_folder.update([](KorvelCacheFolder::Entries &) {});
}

QCoro::Task<std::optional<KorvelCacheEntry>> KorvelUpdateCache::wholeEntry(QString key) {
    // Another process may replace the image while it is checked: then the new one is checked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const KorvelCacheFolder::Entries entries = co_await m_folder.read();
        const auto found = entries.find(key);
        if (found == entries.end())
            co_return std::nullopt;
        const KorvelCacheEntry &checked = *found;
        const bool whole = co_await isWhole(checked);
        const QDateTime usedAt = useTime();
        std::optional<KorvelCacheEntry> current;
        try {
            // The index callback's parameter.
            // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
            co_await m_folder.update([&](KorvelCacheFolder::Entries &onDisk) {
                const auto it = onDisk.find(key);
                if (it == onDisk.end() || !it->sameImage(checked))
                    return;
                if (whole) {
                    it->lastUsed = usedAt;
                    current = *it;
                } else {
                    // The sweep that follows deletes the image no entry keeps any more.
                    onDisk.erase(it);
                }
            });
        } catch (const Failure &) {
            // The index cannot be written (a full disk): a whole image is served all the same,
            // its use just goes unrecorded.
            if (whole)
                current = checked;
        }
        if (current)
            co_return current;
        if (!whole)
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<> KorvelUpdateCache::fileEvents(QUrl url, Sink sink) {
    const QString key = url.toString(QUrl::FullyEncoded);
    // The catalogue says where an image is; nothing but a web address is ever fetched from it.
    if (!HttpDownload::isWebAddress(url))
        throw downloadFailure(key, QStringLiteral("only http and https addresses are downloaded"),
                              Failure::Kind::InvalidData);
    co_await ensureOpen();

    const std::optional<KorvelCacheEntry> stored = co_await wholeEntry(key);
    if (stored) {
        sink(fileResult(*stored, KorvelCacheEvent::SourceCache));
        if (stored->validUntil > now())
            co_return;
    }

    std::shared_ptr<Download> download = m_running.value(key);
    const bool join = download != nullptr;
    if (!join) {
        download = std::make_shared<Download>(key);
        m_running.insert(key, download);
    }
    download->listeners.push_back({sink, !stored});
    if (join && download->latest && (download->latest->kind == KorvelCacheEvent::Kind::File || !stored))
        sink(*download->latest);
    if (!join) {
        ++m_downloadsStarted;
        startDetached(runDownload(download, stored));
    }
    if (!download->done)
        co_await qCoro(download.get(), &Download::finished);

    if (download->error && (!stored || download->servedImageDamaged))
        std::rethrow_exception(download->error);
}

QCoro::Task<bool> KorvelUpdateCache::isWhole(KorvelCacheEntry entry) {
    const QString path = m_folder.pathOf(entry);
    const QString id =
        path + QLatin1Char(' ') + QString::number(entry.size) + QLatin1Char(' ') + QString::fromLatin1(entry.sha256);
    if (const std::shared_ptr<Check> running = m_checks.value(id)) {
        if (!running->whole)
            co_await qCoro(running.get(), &Check::finished);
        co_return *running->whole;
    }
    const auto check = std::make_shared<Check>();
    m_checks.insert(id, check);
    bool whole = false;
    try {
        whole = co_await KorvelCacheFolder::holdsImage(path, entry.size, entry.sha256);
    } catch (...) {
        // A digest that cannot be taken proves nothing: the image counts as damaged.
    }
    check->whole = whole;
    m_checks.remove(id);
    emit check->finished();
    co_return whole;
}

QCoro::Task<> KorvelUpdateCache::acquireSlot() {
    if (m_downloadsRunning < m_config.maxParallelDownloads && m_waiting.empty()) {
        ++m_downloadsRunning;
        co_return;
    }
    auto ticket = std::make_shared<Ticket>();
    m_waiting.push_back(ticket);
    // The slot is handed over by releaseSlot; the running count already includes it.
    co_await qCoro(ticket.get(), &Ticket::granted);
}

void KorvelUpdateCache::releaseSlot() {
    if (m_waiting.empty()) {
        --m_downloadsRunning;
        return;
    }
    const std::shared_ptr<Ticket> next = m_waiting.front();
    m_waiting.pop_front();
    next->grant();
}

QCoro::Task<> KorvelUpdateCache::runDownload(std::shared_ptr<Download> download,
                                             std::optional<KorvelCacheEntry> stored) {
    try {
        co_await acquireSlot();
        struct SlotGuard {
            KorvelUpdateCache *cache;
            ~SlotGuard() { cache->releaseSlot(); }
        } slot{this};

        bool adopted = false;
        if (!stored) {
            // Another process may have stored the image while this one waited: take it when it is
            // whole and valid, or only ask whether it is still current.
            stored = co_await wholeEntry(download->url);
            adopted = stored && stored->validUntil > now();
        }
        if (adopted) {
            download->deliver(fileResult(*stored, KorvelCacheEvent::SourceCache));
        } else {
            const Answer answer = co_await fetch(download, stored);
            std::optional<KorvelCacheEntry> image = answer.stored;
            if (!image) {
                // 304 Not Modified: the stored image stands if it is still whole.
                image = co_await renew(*stored, answer.validUntil);
            }
            if (!image) {
                download->servedImageDamaged = true;
                for (Download::Listener &listener : download->listeners)
                    listener.wantsProgress = true;
                image = (co_await fetch(download, std::nullopt)).stored;
            }
            download->deliver(fileResult(*image, KorvelCacheEvent::SourceOnline));
        }
    } catch (...) {
        download->error = std::current_exception();
    }
    download->done = true;
    m_running.remove(download->url);
    emit download->finished();
}

QCoro::Task<std::optional<KorvelCacheEntry>> KorvelUpdateCache::renew(KorvelCacheEntry stored, QDateTime validUntil) {
    const bool whole = co_await isWhole(stored);
    const QDateTime usedAt = useTime();
    std::optional<KorvelCacheEntry> renewed;
    // The index callback's parameter.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    co_await m_folder.update([&](KorvelCacheFolder::Entries &onDisk) {
        const auto it = onDisk.find(stored.url);
        if (it == onDisk.end() || !it->sameImage(stored))
            return;
        if (whole) {
            it->validUntil = validUntil;
            it->lastUsed = usedAt;
            renewed = *it;
        } else {
            onDisk.erase(it);
        }
    });
    co_return renewed;
}

QCoro::Task<KorvelUpdateCache::Answer> KorvelUpdateCache::fetch(std::shared_ptr<Download> download,
                                                                std::optional<KorvelCacheEntry> stored) {
    const QString url = download->url;
    HttpDownload::Options options;
    options.stall = m_config.transferStall;
    options.speedFloor = m_config.speedFloor;
    if (stored && !stored->etag.isEmpty())
        options.headers.append({QByteArrayLiteral("If-None-Match"), stored->etag});

    const QString fileName = KorvelCacheFolder::fileNameFor(url);
    // A local type's own constructor, not the coroutine's parameter.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    struct PartGuard {
        KorvelCacheFolder &folder;
        QString path;
        ~PartGuard() { folder.partFinished(path); }
    } part{m_folder, m_folder.startPart(fileName)};
    KorvelImageWriter writer(part.path, m_folder.pathOf(fileName));

    HttpDownload http;
    auto storesBody = [&http] { return http.status() == 200 || http.status() == 202; };
    // Progress counts the image's own bytes, against the answer's Content-Length only.
    connect(&http, &HttpDownload::progress, this,
            [target = download.get(), &storesBody](qint64 received, qint64 total) {
                if (storesBody())
                    target->deliver({KorvelCacheEvent::Kind::Progress,
                                     received,
                                     total >= 0 ? std::optional<qint64>(total) : std::nullopt,
                                     {},
                                     {},
                                     {}});
            });
    // Straight from the connection to the file, the digest taken on the way.
    // An answer that does not end must not fill the disk.
    bool tooLarge = false;
    HttpDownload::BodySink toFile = [this, &http, &writer, &storesBody, &tooLarge](QByteArrayView data) {
        if (!storesBody())
            return true;
        tooLarge = http.contentLength().value_or(0) > m_config.maxImageBytes ||
                   writer.written() + data.size() > m_config.maxImageBytes;
        return !tooLarge && writer.write(data);
    };
    try {
        co_await http.get(QUrl(url), options, toFile);
    } catch (const Failure &failure) {
        throw downloadFailure(url, failure.text(), failure.kind());
    }
    if (tooLarge)
        throw downloadFailure(url, QStringLiteral("the image is larger than %1 bytes").arg(m_config.maxImageBytes),
                              Failure::Kind::InvalidData);
    if (http.stopped())
        throw Failure::plain(QStringLiteral("Cannot store the image of %1: %2").arg(url, writer.error()),
                             Failure::Kind::Storage);
    const int status = http.status();
    const bool notModified = status == 304 && stored;
    if (!storesBody() && !notModified)
        throw downloadFailure(url, QStringLiteral("server returned %1").arg(status), Failure::Kind::HttpStatus);

    Answer answer;
    answer.validUntil = validityFrom(http.header("Cache-Control"));
    if (notModified)
        co_return answer;
    if (writer.written() == 0)
        throw downloadFailure(url, QStringLiteral("the answer holds no image (0 bytes)"), Failure::Kind::InvalidData);

    KorvelCacheEntry entry;
    entry.url = url;
    entry.fileName = fileName;
    entry.etag = http.header("ETag");
    entry.sha256 = writer.digestHex();
    entry.size = writer.written();
    entry.validUntil = answer.validUntil;
    entry.lastUsed = useTime();
    // The index callback's parameter.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    co_await m_folder.update([&](KorvelCacheFolder::Entries &onDisk) {
        const auto there = onDisk.constFind(url);
        writer.commit(there != onDisk.cend() && there->fileName == entry.fileName && there->size == entry.size &&
                      there->sha256 == entry.sha256);
        onDisk.insert(url, entry);
    });
    answer.stored = entry;
    co_return answer;
}

#include "korvel_update_cache.moc"
