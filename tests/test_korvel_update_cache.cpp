#include "async/detached.h"
#include "async/failure.h"
#include "korvel/korvel_update_cache.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;
using Kind = KorvelCacheEvent::Kind;

namespace {
struct Fetch {
    QList<KorvelCacheEvent> events;
    QString error;
    bool ended = false;
    int peakRunning = 0;

    // Downloaded for this request: progress, then one "Online" result, nothing from disk.
    bool downloaded() const {
        return error.isEmpty() && !events.isEmpty() && events.last().source == KorvelCacheEvent::SourceOnline &&
               std::count_if(events.cbegin(), events.cend(), [](const auto &e) { return e.kind == Kind::File; }) == 1;
    }
    QStringList shape() const {
        QStringList result;
        for (const auto &event : events)
            result << (event.kind == Kind::File ? event.source : QStringLiteral("progress"));
        return result;
    }
    QList<KorvelCacheEvent> progress() const {
        QList<KorvelCacheEvent> result;
        for (const auto &event : events)
            if (event.kind == Kind::Progress)
                result << event;
        return result;
    }
};

QCoro::Task<> collect(KorvelUpdateCache &cache, QUrl url, Fetch &fetch) {
    try {
        co_await cache.fileEvents(url, [&fetch, &cache](const KorvelCacheEvent &event) {
            fetch.events << event;
            fetch.peakRunning = std::max(fetch.peakRunning, cache.downloadsRunning());
        });
    } catch (...) {
        fetch.error = errorText(std::current_exception());
    }
    fetch.ended = true;
}

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestKorvelUpdateCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<KorvelUpdateCache> m_cache;

    KorvelUpdateCache::Config config() const {
        KorvelUpdateCache::Config config;
        config.imageDirectory = m_dir->filePath(QStringLiteral("images/korvelupdatecache"));
        config.indexFile = m_dir->filePath(QStringLiteral("data/korvelupdatecache.json"));
        return config;
    }
    Fetch fetch(const QUrl &url) {
        Fetch result;
        runTask(collect(*m_cache, url, result));
        return result;
    }
    int requestsFor(const QString &name) const { return int(m_host->requestsTo(QStringLiteral("/images/") + name).size()); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        m_cache = std::make_unique<KorvelUpdateCache>(config());
    }
    void cleanup() {
        m_cache.reset();
        m_host.reset();
        m_dir.reset();
    }

    void standardLocationsArePerUser() {
        const auto standard = KorvelUpdateCache::Config::standard();
        QVERIFY(standard.imageDirectory.endsWith(QStringLiteral("/korvelupdatecache")));
        QVERIFY(!standard.imageDirectory.startsWith(QDir::tempPath() + QLatin1Char('/') + QStringLiteral("korvelupdatecache")));
        QVERIFY(standard.indexFile.endsWith(QStringLiteral("/korvelupdatecache.json")));
        QCOMPARE(standard.capacity, 20);
        QCOMPARE(standard.maxParallelDownloads, 10);
        QCOMPARE(standard.stalePeriod, std::chrono::seconds(604800));
    }

    void downloadThenServeFromDisk() {
        const QUrl url = m_host->addImage(QStringLiteral("a.bin"), {.size = 300000, .cacheControl = "max-age=3600"});
        const Fetch first = fetch(url);
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QVERIFY(first.progress().size() >= 1);
        QCOMPARE(first.events.last().source, KorvelCacheEvent::SourceOnline);
        for (const auto &event : first.progress())
            QCOMPARE(event.total, std::optional<qint64>(300000));
        QCOMPARE(first.progress().last().received, 300000);
        QCOMPARE(contentsOf(first.events.last().filePath), UpdateHostSimulator::imageBytes(QStringLiteral("a.bin"), 300000));
        const QDateTime validUntil = first.events.last().validUntil;
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(validUntil) - 3600) < 10);
        // Owner-only folder.
        QCOMPARE(QFile::permissions(m_cache->config().imageDirectory) & 0x0077, QFileDevice::Permissions());

        const Fetch second = fetch(url);
        QCOMPARE(second.shape(), QStringList{KorvelCacheEvent::SourceCache});
        QCOMPARE(second.events.first().filePath, first.events.last().filePath);
        QCOMPARE(requestsFor(QStringLiteral("a.bin")), 1);

        // A new cache object over the same folder and index serves it too.
        m_cache = std::make_unique<KorvelUpdateCache>(config());
        QCOMPARE(fetch(url).shape(), QStringList{KorvelCacheEvent::SourceCache});
        QCOMPARE(requestsFor(QStringLiteral("a.bin")), 1);
    }

    void staleImageIsRefreshedConditionally() {
        const QUrl url = m_host->addImage(QStringLiteral("b.bin"), {.size = 1000, .etag = "\"e1\"", .cacheControl = "no-cache"});
        QVERIFY(fetch(url).downloaded());
        // Stale on disk: "Cache" first, then a conditional request answered 304, and no progress.
        const Fetch second = fetch(url);
        QCOMPARE(second.shape(), (QStringList{KorvelCacheEvent::SourceCache, KorvelCacheEvent::SourceOnline}));
        QCOMPARE(second.events.first().filePath, second.events.last().filePath);
        const auto requests = m_host->requestsTo(QStringLiteral("/images/b.bin"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).header("If-None-Match"), QByteArray("\"e1\""));

        // A failed refresh after a "Cache" result ends the sequence normally.
        m_host->faults().insert(QStringLiteral("/images/b.bin"), HttpFault{.status = 500});
        const Fetch third = fetch(url);
        QVERIFY(third.error.isEmpty());
        QCOMPARE(third.shape(), QStringList{KorvelCacheEvent::SourceCache});
    }

    void statusesAndFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("202") << 202 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void statusesAndFailures() {
        QFETCH(int, status);
        QFETCH(bool, stored);
        const QUrl url = m_host->addImage(QStringLiteral("c.bin"), {.size = 100, .status = status < 300 ? status : 200});
        if (status >= 300)
            m_host->faults().insert(QStringLiteral("/images/c.bin"), HttpFault{.status = status});
        const Fetch result = fetch(url);
        QCOMPARE(result.error.isEmpty(), stored);
        if (!stored) {
            QVERIFY(result.error.contains(QString::number(status)));
            QVERIFY(result.events.isEmpty() || result.events.last().kind == Kind::Progress);
        }
    }

    void brokenDownloadLeavesNothingBehind() {
        const QUrl url = m_host->addImage(QStringLiteral("d.bin"), {.size = 2'000'000});
        m_host->faults().insert(QStringLiteral("/images/d.bin"), HttpFault{.dropMidBody = true});
        const Fetch result = fetch(url);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(QDir(m_cache->config().imageDirectory).entryList(QDir::Files | QDir::Hidden).size(), 0);
        // The next request downloads afresh instead of serving a partial image.
        m_host->faults().clear();
        const Fetch retry = fetch(url);
        QVERIFY(retry.downloaded());
        QCOMPARE(QFileInfo(retry.events.last().filePath).size(), 2'000'000);
    }

    void withoutContentLengthProgressHasNoTotal() {
        const QUrl url = m_host->addImage(QStringLiteral("e.bin"), {.size = 200000, .sendContentLength = false});
        const Fetch result = fetch(url);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(!result.progress().isEmpty());
        for (const auto &event : result.progress())
            QVERIFY(!event.total);
        QCOMPARE(QFileInfo(result.events.last().filePath).size(), 200000);
    }

    void concurrentRequestsShareOneDownload() {
        const QUrl url = m_host->addImage(QStringLiteral("f.bin"), {.size = 1'000'000, .chunkDelayMs = 5});
        Fetch first;
        Fetch second;
        startDetached(collect(*m_cache, url, first));
        QTRY_VERIFY(!first.progress().isEmpty());
        startDetached(collect(*m_cache, url, second));
        QTRY_VERIFY_WITH_TIMEOUT(first.ended && second.ended, 20000);
        QCOMPARE(requestsFor(QStringLiteral("f.bin")), 1);
        QCOMPARE(m_cache->downloadsStarted(), 1);
        QCOMPARE(first.events.last().source, KorvelCacheEvent::SourceOnline);
        QCOMPARE(second.events.last().source, KorvelCacheEvent::SourceOnline);
        // The joining request starts with the latest event of the running download.
        QCOMPARE(second.events.first().kind, Kind::Progress);
    }

    void atMostTenDownloadsInFirstComeOrder() {
        std::vector<Fetch> fetches(12);
        for (int i = 0; i < 12; ++i) {
            const QUrl url = m_host->addImage(QStringLiteral("p%1.bin").arg(i), {.size = 200000, .chunkDelayMs = 20});
            startDetached(collect(*m_cache, url, fetches[size_t(i)]));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(fetches.cbegin(), fetches.cend(), [](const Fetch &f) { return f.ended; }), 30000);
        int peak = 0;
        for (const Fetch &f : fetches) {
            QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
            peak = std::max(peak, f.peakRunning);
        }
        QCOMPARE(peak, 10);
        QStringList order;
        for (const auto &request : m_host->requests())
            order << request.path;
        QCOMPARE(order.mid(10), (QStringList{"/images/p10.bin", "/images/p11.bin"}));
    }

    void capacityRemovesTheEntryUsedLongestAgo() {
        QList<QUrl> urls;
        for (int i = 0; i < 21; ++i)
            urls << m_host->addImage(QStringLiteral("n%1.bin").arg(i), {.size = 64});
        QString firstPath;
        for (int i = 0; i < 21; ++i) {
            const Fetch result = fetch(urls[i]);
            if (i == 0)
                firstPath = result.events.last().filePath;
            if (i == 1)
                QCOMPARE(fetch(urls[0]).shape(), QStringList{KorvelCacheEvent::SourceCache}); // n0 used again
        }
        // n1 was used longest ago, not n0.
        QVERIFY(QFile::exists(firstPath));
        QVERIFY(fetch(urls[1]).downloaded());
        QCOMPARE(QDir(m_cache->config().imageDirectory).entryList(QDir::Files).size(), 20);
    }

    void staleEntriesAreRemoved() {
        auto shortLived = config();
        shortLived.stalePeriod = 1s;
        m_cache = std::make_unique<KorvelUpdateCache>(shortLived);
        const QUrl url = m_host->addImage(QStringLiteral("s.bin"), {.size = 64});
        const QString path = fetch(url).events.last().filePath;
        QTest::qWait(1100);
        m_cache->cleanup();
        QVERIFY(!QFile::exists(path));
    }

    void corruptIndexIsRebuilt() {
        const QUrl url = m_host->addImage(QStringLiteral("g.bin"), {.size = 64});
        const QString path = fetch(url).events.last().filePath;
        m_cache.reset();
        QFile index(config().indexFile);
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("{not json");
        index.close();
        QFile planted(config().imageDirectory + QStringLiteral("/planted.bin"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();

        m_cache = std::make_unique<KorvelUpdateCache>(config());
        const Fetch result = fetch(url);
        QVERIFY(result.downloaded());
        QVERIFY(!QFile::exists(planted.fileName()));
        QCOMPARE(result.events.last().filePath, path);
    }

    void truncatedImageIsNeverServed() {
        const QUrl url = m_host->addImage(QStringLiteral("t.bin"), {.size = 5000, .cacheControl = "max-age=3600"});
        const QString path = fetch(url).events.last().filePath;
        // A crash or power loss may leave an image shorter than it was stored.
        QVERIFY(QFile::resize(path, 100));
        QVERIFY(fetch(url).downloaded());
        QCOMPARE(QFileInfo(path).size(), 5000);
        QVERIFY(QFile::resize(path, 100));
        m_cache = std::make_unique<KorvelUpdateCache>(config());
        QVERIFY(fetch(url).downloaded());
        QCOMPARE(requestsFor(QStringLiteral("t.bin")), 3);
    }

    void linkedFolderIsRefused() {
        QDir().mkpath(m_dir->filePath(QStringLiteral("elsewhere")));
        QDir().mkpath(m_dir->filePath(QStringLiteral("images")));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")), config().imageDirectory));
        const QUrl url = m_host->addImage(QStringLiteral("h.bin"), {.size = 64});
        const Fetch result = fetch(url);
        QVERIFY(result.error.contains(QStringLiteral("is a link")));
        QCOMPARE(requestsFor(QStringLiteral("h.bin")), 0);
    }
};

TAVRO_GUILESS_TEST_MAIN(TestKorvelUpdateCache)
#include "test_korvel_update_cache.moc"
