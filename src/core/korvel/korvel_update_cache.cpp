#include "korvel/korvel_update_cache.h"

#include "async/detached.h"
#include "async/failure.h"
#include "http/http_client.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSaveFile>

#include <filesystem>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

namespace {
constexpr qint64 ReadBufferSize = 8 * 1024 * 1024;
constexpr qint64 WriteChunkSize = 1024 * 1024;

std::filesystem::path nativePath(const QString &path) {
    const QByteArray utf8 = path.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.constData()), utf8.size()));
}

// An image being downloaded: written beside its final place and moved there, replacing an older
// copy in one step, only when complete. Unlike QSaveFile it does not wait for the disk: the index
// records the size, and an image whose size does not match is never served.
class PendingImage final {
public:
    explicit PendingImage(QString finalPath)
        : m_finalPath(std::move(finalPath)),
          m_file(m_finalPath + QStringLiteral(".part-") + QString::number(QRandomGenerator::global()->generate64(), 16)) {}
    ~PendingImage() {
        if (!m_committed) {
            m_file.close();
            m_file.remove();
        }
    }

    bool ensureOpen() { return m_file.isOpen() || m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::NewOnly); }
    bool write(const char *data, qint64 size) { return m_file.write(data, size) == size; }
    QString errorString() const { return m_file.errorString(); }

    bool commit(QString &error) {
        m_file.close();
        std::error_code code;
        std::filesystem::rename(nativePath(m_file.fileName()), nativePath(m_finalPath), code);
        if (code) {
            error = QString::fromLocal8Bit(code.message());
            return false;
        }
        m_committed = true;
        return true;
    }

private:
    QString m_finalPath;
    QFile m_file;
    bool m_committed = false;
};

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

QString dataRoot(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Tavro");
}
} // namespace

KorvelUpdateCache::Config KorvelUpdateCache::Config::standard() {
    Config config;
    config.imageDirectory = dataRoot(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + CacheKey;
    config.indexFile = dataRoot(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + CacheKey + QStringLiteral(".json");
    return config;
}

KorvelUpdateCache &KorvelUpdateCache::instance() {
    static auto *cache = new KorvelUpdateCache(Config::standard());
    return *cache;
}

KorvelUpdateCache::KorvelUpdateCache(Config config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

KorvelUpdateCache::~KorvelUpdateCache() = default;

QString KorvelUpdateCache::fileNameFor(const QString &url) {
    // The URL never becomes part of a path: the name is its digest.
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(40)) +
           QStringLiteral(".bin");
}

QString KorvelUpdateCache::pathOf(const Entry &entry) const {
    return m_config.imageDirectory + QLatin1Char('/') + entry.fileName;
}

bool KorvelUpdateCache::isIntact(const Entry &entry) const {
    if (entry.url.isEmpty() || entry.fileName != fileNameFor(entry.url))
        return false;
    const QFileInfo file(pathOf(entry));
    return file.isFile() && !file.isSymLink() && file.size() == entry.size;
}

void KorvelUpdateCache::ensureOpen() {
    if (m_open)
        return;
    prepareImageDirectory();
    loadIndex();
    m_open = true;
    cleanup();
}

void KorvelUpdateCache::prepareImageDirectory() {
    const QString path = m_config.imageDirectory;
    const QFileInfo info(path);
    if (info.isSymLink())
        throw Failure::plain(QStringLiteral("The image cache folder %1 is a link; refusing to use it").arg(path));
    if (!info.exists() && !QDir().mkpath(path))
        throw Failure::plain(QStringLiteral("Cannot create the image cache folder %1").arg(path));
    if (!QFileInfo(path).isDir())
        throw Failure::plain(QStringLiteral("The image cache folder %1 is not a folder").arg(path));
#ifdef Q_OS_UNIX
    if (QFileInfo(path).ownerId() != ::geteuid())
        throw Failure::plain(QStringLiteral("The image cache folder %1 belongs to another user; refusing to use it").arg(path));
#endif
    // Images are uploaded to miners as they are: nobody else may plant or swap one.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void KorvelUpdateCache::loadIndex() {
    m_entries.clear();
    QFile file(m_config.indexFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        for (const QJsonValue &value : document.object().value(QStringLiteral("entries")).toArray()) {
            const QJsonObject json = value.toObject();
            Entry entry{json.value(QStringLiteral("url")).toString(), json.value(QStringLiteral("file")).toString(),
                        json.value(QStringLiteral("etag")).toString().toLatin1(),
                        QDateTime::fromMSecsSinceEpoch(json.value(QStringLiteral("validUntil")).toInteger(), Qt::UTC),
                        QDateTime::fromMSecsSinceEpoch(json.value(QStringLiteral("lastUsed")).toInteger(), Qt::UTC),
                        json.value(QStringLiteral("size")).toInteger(-1)};
            if (!isIntact(entry))
                continue;
            m_entries.insert(entry.url, entry);
            m_lastUseMs = std::max(m_lastUseMs, entry.lastUsed.toMSecsSinceEpoch());
        }
    }
    // Images the index cannot account for (an index lost or corrupt, a download cut off) go.
    QDir directory(m_config.imageDirectory);
    for (const QString &name : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const bool known = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                       [&name](const Entry &entry) { return entry.fileName == name; });
        if (!known)
            directory.remove(name);
    }
    saveIndex();
}

void KorvelUpdateCache::saveIndex() const {
    QJsonArray entries;
    for (const Entry &entry : m_entries) {
        entries.append(QJsonObject{{QStringLiteral("url"), entry.url},
                                   {QStringLiteral("file"), entry.fileName},
                                   {QStringLiteral("etag"), QString::fromLatin1(entry.etag)},
                                   {QStringLiteral("validUntil"), entry.validUntil.toMSecsSinceEpoch()},
                                   {QStringLiteral("lastUsed"), entry.lastUsed.toMSecsSinceEpoch()},
                                   {QStringLiteral("size"), entry.size}});
    }
    QDir().mkpath(QFileInfo(m_config.indexFile).absolutePath());
    QSaveFile file(m_config.indexFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}}).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void KorvelUpdateCache::removeEntry(const QString &url) {
    const auto it = m_entries.find(url);
    if (it == m_entries.end())
        return;
    QFile::remove(pathOf(*it));
    m_entries.erase(it);
}

void KorvelUpdateCache::cleanup() {
    const QDateTime staleBefore = now().addSecs(-m_config.stalePeriod.count());
    QStringList stale;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.lastUsed < staleBefore)
            stale << entry.url;
    }
    for (const QString &url : stale)
        removeEntry(url);
    while (m_entries.size() > m_config.capacity) {
        const auto oldest = std::min_element(m_entries.cbegin(), m_entries.cend(), [](const Entry &a, const Entry &b) {
            return a.lastUsed < b.lastUsed;
        });
        removeEntry(oldest->url);
    }
    saveIndex();
}

QDateTime KorvelUpdateCache::validityFrom(const QByteArray &cacheControl) const {
    bool noCache = false;
    for (const QByteArray &part : cacheControl.split(',')) {
        const QByteArray directive = part.trimmed().toLower();
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = directive.mid(8).toLongLong(&ok);
            if (ok && seconds > 0)
                return now().addSecs(seconds);
        } else if (directive == "no-cache") {
            noCache = true;
        }
    }
    return noCache ? now() : now().addSecs(m_config.defaultValidity.count());
}

QDateTime KorvelUpdateCache::useTime() {
    m_lastUseMs = std::max(QDateTime::currentMSecsSinceEpoch(), m_lastUseMs + 1);
    return QDateTime::fromMSecsSinceEpoch(m_lastUseMs, Qt::UTC);
}

QCoro::Task<> KorvelUpdateCache::fileEvents(const QUrl &url, Sink sink) {
    ensureOpen();
    const QString key = url.toString(QUrl::FullyEncoded);

    std::optional<Entry> stored;
    if (const auto it = m_entries.find(key); it != m_entries.end() && !isIntact(*it))
        removeEntry(key);
    if (const auto it = m_entries.find(key); it != m_entries.end()) {
        it->lastUsed = useTime();
        stored = *it;
        saveIndex();
        sink({KorvelCacheEvent::Kind::File, 0, std::nullopt, pathOf(*stored), KorvelCacheEvent::SourceCache,
              stored->validUntil});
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

    if (download->error && !stored)
        std::rethrow_exception(download->error);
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

QCoro::Task<> KorvelUpdateCache::runDownload(std::shared_ptr<Download> download, std::optional<Entry> stored) {
    try {
        co_await acquireSlot();
        struct SlotGuard {
            KorvelUpdateCache *cache;
            ~SlotGuard() { cache->releaseSlot(); }
        } slot{this};

        QNetworkRequest request{QUrl(download->url)};
        request.setMaximumRedirectsAllowed(5);
        if (stored && !stored->etag.isEmpty())
            request.setRawHeader("If-None-Match", stored->etag);
        ReplyPtr reply(HttpClient::manager().get(request));
        // Backpressure: the network is not read further ahead than this of what reached the disk.
        reply->setReadBufferSize(ReadBufferSize);

        const QString fileName = fileNameFor(download->url);
        const QString path = m_config.imageDirectory + QLatin1Char('/') + fileName;
        PendingImage file(path);
        QString writeError;
        auto storesBody = [&reply] {
            const int status = HttpClient::status(*reply);
            return status == 200 || status == 202;
        };
        QByteArray chunk(WriteChunkSize, Qt::Uninitialized);
        auto writeAvailable = [&] {
            if (!storesBody() || !writeError.isEmpty()) {
                reply->skip(reply->bytesAvailable());
                return;
            }
            if (!file.ensureOpen())
                writeError = file.errorString();
            // Straight from the reply's buffer to the file, one large write at a time.
            while (writeError.isEmpty() && reply->bytesAvailable() > 0) {
                const qint64 read = reply->read(chunk.data(), chunk.size());
                if (read <= 0)
                    break;
                if (!file.write(chunk.constData(), read))
                    writeError = file.errorString();
            }
            if (!writeError.isEmpty())
                reply->abort();
        };
        QObject context;
        connect(reply.get(), &QNetworkReply::readyRead, &context, writeAvailable);
        // Progress counts the image's own bytes: not an error page's, and against the answer's
        // Content-Length only (Qt reports the received count as total once a download of unknown
        // length ends).
        connect(reply.get(), &QNetworkReply::downloadProgress, &context,
                [download = download.get(), reply = reply.get(), storesBody](qint64 received, qint64) {
                    if (!storesBody())
                        return;
                    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                    download->deliver({KorvelCacheEvent::Kind::Progress, received,
                                       length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt,
                                       {}, {}, {}});
                });

        co_await qCoro(reply.get()).waitForFinished();
        writeAvailable();

        const int status = HttpClient::status(*reply);
        if (!writeError.isEmpty())
            throw Failure::plain(QStringLiteral("Cannot store the image of %1: %2").arg(download->url, writeError));
        const bool answered = status == 200 || status == 202 || (status == 304 && stored);
        if (!answered && status != 0)
            throw Failure::plain(QStringLiteral("Download of %1 failed: server returned %2").arg(download->url).arg(status));
        if (!answered || reply->error() != QNetworkReply::NoError)
            throw Failure::plain(QStringLiteral("Download of %1 failed: %2").arg(download->url, reply->errorString()));

        Entry entry;
        if (status == 304 && stored) {
            entry = *stored;
        } else {
            QString commitError;
            if (!file.ensureOpen())
                throw Failure::plain(QStringLiteral("Cannot store the image of %1: %2").arg(download->url, file.errorString()));
            if (!file.commit(commitError))
                throw Failure::plain(QStringLiteral("Cannot store the image of %1: %2").arg(download->url, commitError));
            entry.url = download->url;
            entry.fileName = fileName;
            entry.etag = reply->rawHeader("ETag");
            entry.size = QFileInfo(path).size();
        }
        entry.validUntil = validityFrom(reply->rawHeader("Cache-Control"));
        entry.lastUsed = useTime();
        m_entries.insert(entry.url, entry);
        cleanup();
        download->deliver({KorvelCacheEvent::Kind::File, 0, std::nullopt, pathOf(entry), KorvelCacheEvent::SourceOnline,
                           entry.validUntil});
    } catch (...) {
        download->error = std::current_exception();
    }
    download->done = true;
    m_running.remove(download->url);
    emit download->finished();
}

#include "korvel_update_cache.moc"
