/*
 * Runs the update image cache against hosts on loopback and checks what it delivers, what it
 * leaves in its folder and what its index says. Most tests start a fetch with collect(), which
 * records the events and the error of one request, and then compare that record with the files and
 * the index on disk. A simulator serves ordinary images and faults, while RawPeer sends
 * hand-written bytes for malformed or endless answers. Each test has its own temporary folder,
 * host, cache and shiftable clock. Tests of sharing between processes run a separate client
 * program on the same folder and read its printed lines.
 */
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/digest/sha256_digest.h"
#include "core/http/speed_floor_watch.h"
#include "core/korvel/korvel_cache_index.h"
#include "core/korvel/korvel_update_cache.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;
using Kind = KorvelCacheEvent::Kind;

namespace {
// Path of the helper program, compiled in by the build. It takes the image folder, the index file
// and then the addresses to fetch, in the order startClient() passes them.
const QString ClientProgram = QStringLiteral(TAVRO_CACHE_CLIENT);

// What one request to the cache produced. collect() writes into it by reference, so it has to stay
// in place until `ended` is true.
struct Fetch {
    QList<KorvelCacheEvent> events;
    QString error;
    // Means something only when `error` is not empty; otherwise it still has its initial value.
    Failure::Kind errorKind = Failure::Kind::Other;
    // Set last, after success as well as after failure, so a test that started the request
    // detached can wait for it.
    bool ended = false;
    // The highest number of running downloads seen at this request's events. It is sampled and not
    // measured continuously, so tests combine the values of several requests.
    int peakRunning = 0;

    // Downloaded for this request: progress, then one "Online" result, nothing from disk.
    bool downloaded() const {
        // The count of exactly one file result rules out the sequence in which a copy from disk
        // came first and a refresh followed, which also ends with "Online".
        return error.isEmpty() && !events.isEmpty() && events.last().source == KorvelCacheEvent::SourceOnline &&
               std::count_if(events.cbegin(), events.cend(), [](const auto &e) { return e.kind == Kind::File; }) == 1;
    }
    // The sequence in short: "progress" for a progress event and the source for a file result. A
    // stale copy that is refreshed without a download reads as cache, then online.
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
    bool hasFileResult() const {
        return std::any_of(events.cbegin(), events.cend(), [](const auto &e) { return e.kind == Kind::File; });
    }
};

// The cache and the fetch record are the test's, which awaits this to its end; the other references
// are the parameters of the sink's function type.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<> collect(KorvelUpdateCache &cache, QUrl url, Fetch &fetch,
                      std::function<void(const KorvelCacheEvent &)> onEvent = {}) {
    // A named sink: GCC 12 mishandles a lambda temporary that copies a coroutine parameter inside
    // a co_await expression (the copy is destroyed twice).
    KorvelUpdateCache::Sink sink = [&fetch, &cache, onEvent](const KorvelCacheEvent &event) {
        // Recorded before onEvent runs, so a callback that damages a file or changes the host
        // finds this event already in the record.
        fetch.events << event;
        fetch.peakRunning = std::max(fetch.peakRunning, cache.downloadsRunning());
        // Runs inside the sink, in the middle of the request. imageDamagedBeforeNotModified() uses
        // that to cut the file between the result from disk and the answer to the refresh.
        if (onEvent)
            onEvent(event);
    };
    try {
        co_await cache.fileEvents(url, sink);
    } catch (...) {
        // A failure is turned into text and kind here instead of leaving the coroutine, so
        // runTask() and startDetached() both see a normal end and the test can inspect the error.
        fetch.error = errorText(std::current_exception());
        fetch.errorKind = errorKind(std::current_exception());
    }
    fetch.ended = true;
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

QByteArray contentsOf(const QString &path) {
    // A file that is missing or cannot be opened reads as empty. Comparisons with image bytes
    // still fail then, since the images compared are not empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent folder has to exist already. A failed check ends this helper alone; it marks the test
// as failed but does not stop the caller.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The simulator's bytes follow from name and size, so the expected digest can be computed without
// asking the host. The hexadecimal form is the one the index stores and the client prints.
QByteArray imageDigest(const QString &name, qint64 size) {
    return Sha256Digest::hash(UpdateHostSimulator::imageBytes(name, size)).toHex();
}

// A bare HTTP peer on loopback that answers every request with a script of its own, for answers
// no well-behaved server gives: a body cut short, chunks that never end, a stall.
class RawPeer final : public QObject {
public:
    using Script = std::function<void(QTcpSocket *)>;

    // Port 0 lets the system choose a free port, so peers of several tests never compete for one;
    // url() builds addresses with the port that was given.
    explicit RawPeer(Script script) : m_script(std::move(script)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                // The socket is also the context object, so the connection ends with it and the
                // handler cannot run on a deleted socket.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request head may arrive in several pieces; it is gathered per socket until
                    // the blank line that ends it has come.
                    QByteArray &head = m_heads[socket];
                    head += socket->readAll();
                    // One request per connection is all the scripts answer.
                    if (head.contains("\r\n\r\n") && !m_answered.contains(socket)) {
                        // Marked before the script runs, so that further bytes on this connection,
                        // even ones that arrive while the script writes, do not start it a second
                        // time.
                        m_answered.insert(socket);
                        ++m_requests;
                        m_script(socket);
                    }
                });
            }
        });
    }

    bool listening() const { return m_server.isListening(); }
    // The path must begin with a slash, as it directly follows the port.
    QUrl url(const QString &path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Counts complete request heads that were answered, not connections. A connection that is
    // opened and closed without a request is not seen here.
    int requests() const { return m_requests; }

    // Ends the connection after `delayMs` (at once for a negative delay): with a reset, or with a
    // normal close after whatever was written has gone out.
    static void end(QTcpSocket *socket, int delayMs, bool reset) {
        // Captures the socket by value, because with a delay this runs after end() has returned.
        auto close = [socket, reset] {
            if (reset)
                socket->abort();
            else
                socket->disconnectFromHost();
        };
        // A delay of 0 differs from a negative one: it goes through a timer and so closes in a
        // later turn of the event loop. The timer has the socket as its context and is dropped if
        // the socket goes first.
        if (delayMs < 0)
            close();
        else
            QTimer::singleShot(delayMs, socket, close);
    }

private:
    QTcpServer m_server;
    Script m_script;
    // Bytes received so far per socket, kept for the life of the peer.
    QHash<QTcpSocket *, QByteArray> m_heads;
    // Sockets whose script has run already.
    QSet<QTcpSocket *> m_answered;
    int m_requests = 0;
};

// One chunk of a chunked body: the size in hexadecimal, the data, and a line end after each.
// "hello" gives "5", line end, "hello", line end. Empty data would give the chunk that ends the
// body.
QByteArray chunk(const QByteArray &data) {
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}
} // namespace

class TestKorvelUpdateCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UpdateHostSimulator> m_host;
    // Declared last of the three, so that even without cleanup() the cache would be destroyed
    // before the host it talks to and the folder it writes in.
    std::unique_ptr<KorvelUpdateCache> m_cache;
    // Added to the real time whenever the cache asks its clock. Raising it ages the entries at
    // once, so tests about days need no waiting.
    qint64 m_clockOffsetSeconds = 0;

    // Built anew at each call with the same paths, so a second cache made from it works on the
    // same folder and index. Neither folder exists at first.
    KorvelUpdateCache::Config config() const {
        KorvelUpdateCache::Config config;
        config.imageDirectory = m_dir->filePath(QStringLiteral("images/korvelupdatecache"));
        config.indexFile = m_dir->filePath(QStringLiteral("data/korvelupdatecache.json"));
        // Reads the offset at each call and not when the config is made, so a change during a test
        // takes effect in a cache that already exists. The test object has to outlive the cache
        // for that.
        config.clock = [this] { return QDateTime::currentDateTimeUtc().addSecs(m_clockOffsetSeconds); };
        return config;
    }
    // Runs one request on the test's own cache to its end, with the event loop running meanwhile
    // so that host and peers can answer.
    Fetch fetch(const QUrl &url) {
        Fetch result;
        runTask(collect(*m_cache, url, result));
        return result;
    }
    // Counts requests that reached the host, conditional ones too. It is how tests tell a copy
    // served from disk from one that was downloaded again.
    int requestsFor(const QString &name) const {
        return int(m_host->requestsTo(QStringLiteral("/images/") + name).size());
    }
    // Hidden and system entries are included, so that a leftover which a plain listing would pass
    // over is counted as well.
    QStringList filesInFolder() const {
        return QDir(config().imageDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // Parses the file itself and asks no cache object, so it shows what another process would
    // find. The time passed is the real one, not the shifted clock.
    KorvelCacheIndex::Entries indexOnDisk() const {
        return KorvelCacheIndex::fromJson(contentsOf(m_dir->filePath(QStringLiteral("data/korvelupdatecache.json"))),
                                          QDateTime::currentDateTimeUtc());
    }
    // Rewrites the index on disk with a change to its JSON entries.
    void editIndex(const std::function<void(QJsonObject &)> &edit) {
        // Called with the cache object already gone, so that the next one has to read the changed
        // file.
        const QString path = config().indexFile;
        QJsonObject root = QJsonDocument::fromJson(contentsOf(path)).object();
        QJsonArray entries = root.value(QStringLiteral("entries")).toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // The JSON classes hand out copies: the changed entry has to be put back into the
            // array, and the array back into the root, or the edit would be lost.
            QJsonObject entry = entries[i].toObject();
            edit(entry);
            entries[i] = entry;
        }
        root.insert(QStringLiteral("entries"), entries);
        writeFile(path, QJsonDocument(root).toJson());
    }
    // Fails a download that fails as it should: with an error naming the URL and of the given
    // kind, no file result, nothing left in the image folder and no entry in the index.
    void checkFailedCleanly(const Fetch &result, const QUrl &url, Failure::Kind kind) {
        // A failed check returns from this helper and not from the test. Callers that loop or go
        // on afterwards therefore ask QTest::currentTestFailed().
        QVERIFY2(!result.error.isEmpty(), "the download succeeded");
        QVERIFY2(result.error.contains(url.toString(QUrl::FullyEncoded)), qPrintable(result.error));
        QVERIFY2(result.errorKind == kind, qPrintable(result.error));
        QVERIFY(!result.hasFileResult());
        // Demands an empty folder and not just the absence of this one image, so it fits tests in
        // which nothing else has been stored.
        QCOMPARE(filesInFolder(), QStringList());
        QVERIFY(!indexOnDisk().contains(url.toString(QUrl::FullyEncoded)));
    }

    // One line the client printed for an address: status, address, source, digest and size after
    // success, or status, address, error kind and message after a failure.
    struct ClientLine {
        QString status;
        QString url;
        QString sourceOrKind;
        QString digestOrText;
        qint64 size = 0;
    };
    // The values of -1 stand until something better is known: exitCode keeps it when the process
    // crashed, filesLeft when no "files" line was printed.
    struct ClientRun {
        int exitCode = -1;
        QList<ClientLine> lines;
        int filesLeft = -1;
        QString errors;
        QString outputText;
    };
    // Returns once the process has been launched. The caller has to run waitForAll() next, since
    // the client gets its images from the simulator in this very process.
    void startClient(QProcess &process, const QList<QUrl> &urls) {
        QStringList arguments{config().imageDirectory, config().indexFile};
        for (const QUrl &url : urls)
            arguments << url.toString();
        process.start(ClientProgram, arguments);
    }
    static ClientRun readClient(QProcess &process) {
        ClientRun run;
        // exitCode() has no meaning after a crash, so that case is mapped to -1, which no test
        // accepts.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.errors = QString::fromUtf8(process.readAllStandardError());
        run.outputText = QString::fromUtf8(process.readAllStandardOutput());
        for (const QString &text : run.outputText.split(QLatin1Char('\n'))) {
            const QStringList words = text.split(QLatin1Char(' '));
            // After "ok" the fourth word is the digest and the fifth the size. After a failure
            // everything from the fourth word on is the message, which contains spaces and is
            // joined again. Lines with fewer than four words, such as the empty one after the last
            // line end, are skipped.
            if (words.value(0) == QLatin1String("files"))
                run.filesLeft = words.value(1).toInt();
            else if (words.size() >= 4)
                run.lines << ClientLine{words[0], words[1], words[2], words.mid(3, words[0] == "ok" ? 1 : -1).join(' '),
                                        words.value(4).toLongLong()};
        }
        return run;
    }
    // Serves the simulator while the processes run.
    static bool waitForAll(std::initializer_list<QProcess *> processes) {
        // One limit of 60 seconds for all processes together, not for each.
        QElapsedTimer clock;
        clock.start();
        for (QProcess *process : processes) {
            QSignalSpy finished(process, &QProcess::finished);
            // Waits in short steps on a signal spy, which runs the event loop; blocking in
            // waitForFinished() would keep the simulator from answering the very processes waited
            // for. The state is checked first, as a process that ended earlier sends no further
            // signal.
            while (process->state() != QProcess::NotRunning && clock.elapsed() < 60000)
                finished.wait(100);
        }
        // False when the limit passed with a process still running, or true when each has ended,
        // whatever its exit code.
        return std::all_of(processes.begin(), processes.end(),
                           [](QProcess *p) { return p->state() == QProcess::NotRunning; });
    }

private slots:
    // The folder comes first because config() builds its paths from it, and the cache last because
    // it takes that config.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        m_clockOffsetSeconds = 0;
        m_cache = std::make_unique<KorvelUpdateCache>(config());
    }
    // Order matters: the cache goes while its host and folder still exist, and the folder goes
    // last because QTemporaryDir deletes its contents.
    void cleanup() {
        m_cache.reset();
        m_host.reset();
        m_dir.reset();
    }

    void standardLocationsArePerUser() {
        const auto standard = KorvelUpdateCache::Config::standard();
        QVERIFY(standard.imageDirectory.endsWith(QStringLiteral("/korvelupdatecache")));
        // The images must not lie in a fixed folder below the shared temporary directory, where
        // other users could get there first.
        QVERIFY(!standard.imageDirectory.startsWith(QDir::tempPath() + QLatin1Char('/') +
                                                    QStringLiteral("korvelupdatecache")));
        QVERIFY(standard.indexFile.endsWith(QStringLiteral("/korvelupdatecache.json")));
        QCOMPARE(standard.capacity, 20);
        QCOMPARE(standard.maxParallelDownloads, 10);
        // Seven days: 7 x 24 x 3600 = 604800 seconds. staleEntriesAreRemoved() relies on this
        // default.
        QCOMPARE(standard.stalePeriod, std::chrono::seconds(604800));
        QCOMPARE(standard.transferStall, HttpLimits::TransferStall);
        QCOMPARE(standard.speedFloor.bytesPerSecond, HttpLimits::MinTransferBytesPerSecond);
        QCOMPARE(standard.speedFloor.window, HttpLimits::MinTransferSpeedWindow);
    }

    // The basic life of an image: downloaded once with progress, entered in the index, then served
    // from disk by the same cache object and by a new one.
    void downloadThenServeFromDisk() {
        const QUrl url = m_host->addImage(QStringLiteral("a.bin"), {.size = 300000, .cacheControl = "max-age=3600"});
        const Fetch first = fetch(url);
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QVERIFY(first.progress().size() >= 1);
        QCOMPARE(first.events.last().source, KorvelCacheEvent::SourceOnline);
        for (const auto &event : first.progress())
            QCOMPARE(event.total, std::optional<qint64>(300000));
        // The last progress event reports the full size, so a progress display ends at the total.
        QCOMPARE(first.progress().last().received, 300000);
        QCOMPARE(contentsOf(first.events.last().filePath),
                 UpdateHostSimulator::imageBytes(QStringLiteral("a.bin"), 300000));
        const QDateTime validUntil = first.events.last().validUntil;
        // The answer allowed 3600 seconds, so the result must be valid for about an hour; ten
        // seconds are left for the time the test itself takes.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(validUntil) - 3600) < 10);
#ifndef Q_OS_WIN
        // Owner-only folder. Windows has no such bits (Qt makes them up there): the folder is private by
        // the access list it inherits from the user's profile.
        QCOMPARE(QFile::permissions(m_cache->config().imageDirectory) & 0x0077, QFileDevice::Permissions());
#endif
        // The index holds the image's size and digest, taken while it downloaded.
        const KorvelCacheEntry entry = indexOnDisk().value(url.toString());
        QCOMPARE(entry.size, 300000);
        QCOMPARE(entry.sha256, imageDigest(QStringLiteral("a.bin"), 300000));

        // A fresh copy gives a single event and no progress, and the host sees no second request.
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
        // "no-cache" makes the copy stale as soon as it is stored, while the ETag lets the cache
        // ask whether it has changed. Each later fetch therefore first serves from disk and then
        // asks.
        const QUrl url =
            m_host->addImage(QStringLiteral("b.bin"), {.size = 1000, .etag = "\"e1\"", .cacheControl = "no-cache"});
        QVERIFY(fetch(url).downloaded());
        // Stale on disk: "Cache" first, then a conditional request answered 304, and no progress.
        const Fetch second = fetch(url);
        QCOMPARE(second.shape(), (QStringList{KorvelCacheEvent::SourceCache, KorvelCacheEvent::SourceOnline}));
        // A 304 brings no new bytes, so the online result names the same file that was served
        // before.
        QCOMPARE(second.events.first().filePath, second.events.last().filePath);
        const auto requests = m_host->requestsTo(QStringLiteral("/images/b.bin"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).header("If-None-Match"), QByteArray("\"e1\""));

        // A failed refresh after a "Cache" result ends the sequence normally.
        m_host->faults().insert(QStringLiteral("/images/b.bin"), HttpFault{.status = 500});
        const Fetch third = fetch(url);
        // The caller already has a usable file, so a host that answers 500 to the refresh costs
        // nothing more than the missing second result.
        QVERIFY(third.error.isEmpty());
        QCOMPARE(third.shape(), QStringList{KorvelCacheEvent::SourceCache});
    }

    // Another program reading the image (sending it to a miner, checking it) while a refresh stores
    // the same bytes again: the refresh succeeds and the reader's copy stays whole. Windows cannot
    // replace a file that is open, so there the copy in place is kept.
    void refreshOfAnImageInUse() {
        // Without an ETag there is nothing to make a request conditional with, and "no-cache"
        // forces a refresh at the next fetch.
        const QUrl url = m_host->addImage(QStringLiteral("u.bin"), {.size = 200000, .cacheControl = "no-cache"});
        const Fetch first = fetch(url);
        QVERIFY2(first.downloaded(), qPrintable(first.error));
        // Opened on the first copy and read only after the refresh, so it spans the moment at
        // which the file is replaced.
        QFile reader(first.events.last().filePath);
        QVERIFY(reader.open(QIODevice::ReadOnly));

        // No validator to ask with: the refresh downloads the whole image again.
        const Fetch second = fetch(url);
        QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
        QCOMPARE(second.shape(), (QStringList{KorvelCacheEvent::SourceCache, KorvelCacheEvent::SourceOnline}));
        QCOMPARE(requestsFor(QStringLiteral("u.bin")), 2);
        const QByteArray expected = UpdateHostSimulator::imageBytes(QStringLiteral("u.bin"), 200000);
        QCOMPARE(contentsOf(second.events.last().filePath), expected);
        // On Unix a file replaced under its name lives on for whoever has it open, so the reader
        // sees the old copy whole and not a mixture.
        QCOMPARE(reader.readAll(), expected);
        reader.close();
        QCOMPARE(indexOnDisk().value(url.toString()).sha256, imageDigest(QStringLiteral("u.bin"), 200000));
        // One file is left, the image itself: neither a partial download nor a second copy stays
        // behind.
        QCOMPARE(filesInFolder(), QStringList{QFileInfo(second.events.last().filePath).fileName()});
    }

    void statusesAndFailures_data() {
        // A stored row is expected to end as an image on disk, the others as an HTTP status error
        // that names the number.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("202") << 202 << true;
        QTest::newRow("304 to a request that was not conditional") << 304 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void statusesAndFailures() {
        QFETCH(int, status);
        QFETCH(bool, stored);
        // Successful statuses are set on the image itself. For the others the image is registered
        // with 200 and the status comes from a fault on its path, added below.
        const QUrl url =
            m_host->addImage(QStringLiteral("c.bin"), {.size = 100, .status = status < 300 ? status : 200});
        if (status >= 300)
            m_host->faults().insert(QStringLiteral("/images/c.bin"), HttpFault{.status = status});
        const Fetch result = fetch(url);
        QCOMPARE(result.error.isEmpty(), stored);
        if (stored) {
            QCOMPARE(contentsOf(result.events.last().filePath),
                     UpdateHostSimulator::imageBytes(QStringLiteral("c.bin"), 100));
        } else {
            QVERIFY(result.error.contains(QString::number(status)));
            checkFailedCleanly(result, url, Failure::Kind::HttpStatus);
        }
    }

    // The host drops the connection in the middle of a body of two million bytes. Once the fault
    // is gone, the same address must give the whole image.
    void brokenDownloadLeavesNothingBehind() {
        const QUrl url = m_host->addImage(QStringLiteral("d.bin"), {.size = 2'000'000});
        m_host->faults().insert(QStringLiteral("/images/d.bin"), HttpFault{.dropMidBody = true});
        checkFailedCleanly(fetch(url), url, Failure::Kind::Network);
        // The helper's checks do not end this function; going on after a failure would only add
        // misleading messages.
        if (QTest::currentTestFailed())
            return;
        // The next request downloads afresh instead of serving a partial image.
        m_host->faults().clear();
        const Fetch retry = fetch(url);
        QVERIFY(retry.downloaded());
        QCOMPARE(QFileInfo(retry.events.last().filePath).size(), 2'000'000);
    }

    // Whatever moment the connection closes at, a cut body is never taken for an image.
    void cutBodiesAreRejected_data() {
        // Framing, place of the cut and way of closing are varied separately: with an announced
        // length the missing bytes tell, with chunks the missing last chunk does.
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("midChunk");
        QTest::addColumn<bool>("reset");
        QTest::newRow("Content-Length, closed") << false << false << false;
        QTest::newRow("Content-Length, reset") << false << false << true;
        QTest::newRow("chunked, closed before the last chunk") << true << false << false;
        QTest::newRow("chunked, reset before the last chunk") << true << false << true;
        QTest::newRow("chunked, closed inside a chunk") << true << true << false;
    }
    void cutBodiesAreRejected() {
        QFETCH(bool, chunked);
        QFETCH(bool, midChunk);
        QFETCH(bool, reset);
        const QByteArray body(300000, 'x');
        // Shared by reference with the script below, so each answer is shaped by the attempt that
        // is being fetched.
        int attempt = 0;
        RawPeer peer([&](QTcpSocket *socket) {
            // Close in the same turn as the last write, or a few milliseconds later.
            const int delayMs = attempt % 6 - 1;
            // The delay computed above runs through -1, 0, 1, 2, 3 and 4 as the attempt number
            // goes round in sixes: -1 closes at once, 0 in the next turn, the rest after that many
            // milliseconds.
            if (!chunked) {
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nContent-Type: application/octet-stream\r\n\r\n");
                // The length sent grows with each attempt, from 100000 to 100000 + 7919 x 23 =
                // 282137 bytes. It stays below the 400000 announced, so the body is cut at a
                // different place each time but is never complete.
                socket->write(body.left(100000 + 7919 * attempt));
            } else {
                socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                // Two complete chunks without the empty one that ends a body. Nothing but that
                // missing last chunk tells the answer from a whole one.
                socket->write(chunk(body.left(100000)) + chunk(body.left(50000 + 7919 * attempt)));
                // Announces a further chunk of hexadecimal 4000, that is 16384 bytes, and sends
                // 100 of them.
                if (midChunk)
                    socket->write("4000\r\n" + body.left(100));
            }
            RawPeer::end(socket, delayMs, reset);
        });
        QVERIFY(peer.listening());
        // Four times through the six delays. Each attempt uses an address of its own, so no result
        // can depend on an earlier one.
        for (attempt = 0; attempt < 24; ++attempt) {
            const QUrl url = peer.url(QStringLiteral("/images/cut-%1.bin").arg(attempt));
            const Fetch result = fetch(url);
            checkFailedCleanly(result, url, Failure::Kind::Network);
            if (QTest::currentTestFailed())
                return;
            // A reset may discard what was sent before it; a close delivers everything first.
            if (!chunked && !reset)
                QVERIFY2(result.error.contains(QStringLiteral(" of 400000 bytes")), qPrintable(result.error));
            if (chunked && !reset)
                QVERIFY2(result.error.contains(QStringLiteral("before its last chunk")), qPrintable(result.error));
        }
        // One request per attempt: a cut body is reported and not silently tried again.
        QCOMPARE(peer.requests(), 24);
    }

    // How the body's end is told: whole answers in every framing are stored as they are, and
    // malformed ones are refused.
    void answerFramings_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("image"); // empty: the answer is refused as invalid
        QTest::newRow("Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                        << QByteArray("hello");
        // The announced length decides: the five bytes are the image and what follows them is
        // dropped, not treated as an error.
        QTest::newRow("more than announced")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world") << QByteArray("hello");
        // With neither a length nor chunks, a normal close is the proper end of the body. This is
        // why the cut bodies in the test before this one all use one of the two framings.
        QTest::newRow("ended by close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << QByteArray("hello");
        QTest::newRow("chunks with extensions and trailers")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3;name=value\r\nhel\r\n2\r\nlo\r\n0\r\nDigest: none\r\n\r\n")
            << QByteArray("hello");
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            << QByteArray("hello");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << QByteArray();
        // Two different lengths leave no way to know where the body ends, so the answer is refused
        // even though six bytes did arrive.
        QTest::newRow("Content-Lengths that disagree")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!") << QByteArray();
        QTest::newRow("negative Content-Length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello") << QByteArray();
        QTest::newRow("chunk size not hexadecimal")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
            << QByteArray();
        // After the three bytes "hel" a line end is due, but "lo" follows.
        QTest::newRow("chunk longer than its size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n")
            << QByteArray();
        // A head of two mebibytes that never reaches its blank line. It must be given up as
        // invalid and not gathered without bound.
        QTest::newRow("head without end")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Filler: " + QByteArray(qsizetype{2} * 1024 * 1024, 'f'))
            << QByteArray();
    }
    void answerFramings() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, image);
        // The script copies the answer and sends the same bytes for each request, then closes
        // normally so that the whole answer is delivered first.
        RawPeer peer([answer](QTcpSocket *socket) {
            socket->write(answer);
            RawPeer::end(socket, 0, false);
        });
        const QUrl url = peer.url(QStringLiteral("/images/framed.bin"));
        const Fetch result = fetch(url);
        if (image.isEmpty()) {
            // An empty expected image marks the refused rows. They must fail as invalid data,
            // which keeps malformed answers apart from the network errors of a cut body.
            checkFailedCleanly(result, url, Failure::Kind::InvalidData);
        } else {
            QVERIFY2(result.downloaded(), qPrintable(result.error));
            QCOMPARE(contentsOf(result.events.last().filePath), image);
            // The digest in the index covers the image alone: chunk sizes, trailers and bytes
            // beyond the announced length are not in it.
            QCOMPARE(indexOnDisk().value(url.toString()).sha256, Sha256Digest::hash(image).toHex());
        }
    }

    // Three complete, correctly framed answers without any body, one for each way to tell the end.
    void emptyImagesAreRejected_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("200, Content-Length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("200, ended by close") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        QTest::newRow("202, no chunks") << QByteArray(
            "HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    }
    void emptyImagesAreRejected() {
        QFETCH(QByteArray, answer);
        RawPeer peer([answer](QTcpSocket *socket) {
            socket->write(answer);
            RawPeer::end(socket, 0, false);
        });
        const QUrl url = peer.url(QStringLiteral("/images/empty.bin"));
        const Fetch result = fetch(url);
        // A success status is not enough: an empty body is an error here and leaves neither a file
        // nor an index entry.
        checkFailedCleanly(result, url, Failure::Kind::InvalidData);
        QVERIFY2(result.error.contains(QStringLiteral("0 bytes")), qPrintable(result.error));
    }

    // An answer that never ends, or announces more than any image, stops at the largest image.
    void oversizedAnswersStop_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("endless chunks") << false;
        QTest::newRow("announced too large") << true;
    }
    void oversizedAnswersStop() {
        QFETCH(bool, announced);
        auto small = config();
        // Lowered from the default so that the limit is reached after a few chunks; 64 KiB chunks
        // pass it with the sixteenth, as 15 x 65536 = 983040 and 16 x 65536 = 1048576.
        small.maxImageBytes = 1'000'000;
        m_cache = std::make_unique<KorvelUpdateCache>(small);
        const QByteArray piece(qsizetype{64} * 1024, 'e');
        RawPeer peer([&](QTcpSocket *socket) {
            if (announced) {
                // Announces one byte more than the limit, sends a little and keeps the connection
                // open. The refusal has to come from the announced length, as neither the end nor
                // an excess of data ever arrives.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000001\r\n\r\n" + piece);
                return;
            }
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Another chunk each time the last one has gone out, for as long as the connection lasts.
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, &piece] {
                // Written only when the buffer is empty, so the peer's memory does not grow while
                // the answer goes on.
                if (socket->bytesToWrite() == 0)
                    socket->write(chunk(piece));
            });
            // The first chunk sets the chain going: the handler connected above sends the next one
            // whenever this has gone out.
            socket->write(chunk(piece));
        });
        const QUrl url = peer.url(QStringLiteral("/images/endless.bin"));
        const Fetch result = fetch(url);
        checkFailedCleanly(result, url, Failure::Kind::InvalidData);
        QVERIFY2(result.error.contains(QStringLiteral("larger than 1000000 bytes")), qPrintable(result.error));
        // No progress event may show more than the limit, so the chunk that exceeds it is not
        // reported as received.
        for (const KorvelCacheEvent &event : result.progress())
            QVERIFY(event.received <= 1'000'000);
    }

    void onlyWebAddressesAreFetched_data() {
        QTest::addColumn<QString>("address");
        // Where an address contains %1, the port of a listening peer is filled in. A request sent
        // in spite of the rule would reach that peer and be counted.
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1:%1/images/x.bin";
        QTest::newRow("data") << "data:application/octet-stream;base64,AAAA";
        QTest::newRow("relative") << "images/x.bin";
        QTest::newRow("no scheme") << "//127.0.0.1:%1/images/x.bin";
        QTest::newRow("no host") << "http:///images/x.bin";
    }
    void onlyWebAddressesAreFetched() {
        QFETCH(QString, address);
        // Would drop a client that sends it a request; the count below must stay at zero.
        RawPeer peer([](QTcpSocket *socket) { socket->abort(); });
        const QUrl url(address.contains(QLatin1String("%1")) ? address.arg(peer.url({}).port()) : address);
        const Fetch result = fetch(url);
        // The message still begins with the address as it was given, even where that is no address
        // to fetch.
        QVERIFY(result.error.startsWith(QStringLiteral("Download of ") + url.toString(QUrl::FullyEncoded)));
        QCOMPARE(result.errorKind, Failure::Kind::InvalidData);
        // Refused before the first event, so the caller sees the error alone.
        QVERIFY(result.events.isEmpty());
        QCOMPARE(peer.requests(), 0);
        QCOMPARE(filesInFolder(), QStringList());
    }

    void redirectsAreCheckedLikeTheAddress_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("followed");
        // A bare %1 is replaced by the address of an image on the simulator, which has another
        // port than the peer that redirects.
        QTest::newRow("to the image host") << "%1" << true;
        QTest::newRow("to a file") << "file:///etc/passwd" << false;
        QTest::newRow("to ftp") << "ftp://127.0.0.1/x.bin" << false;
    }
    void redirectsAreCheckedLikeTheAddress() {
        QFETCH(QString, location);
        QFETCH(bool, followed);
        const QUrl image = m_host->addImage(QStringLiteral("r.bin"), {.size = 5000});
        // The target goes into the Location header as it is, so the cache meets the foreign scheme
        // in an answer and not in the address it was asked for.
        const QByteArray target = (location == QLatin1String("%1") ? image.toString() : location).toUtf8();
        RawPeer peer([target](QTcpSocket *socket) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
        });
        const QUrl url = peer.url(QStringLiteral("/images/r.bin"));
        const Fetch result = fetch(url);
        if (followed) {
            QVERIFY2(result.downloaded(), qPrintable(result.error));
            QCOMPARE(contentsOf(result.events.last().filePath),
                     UpdateHostSimulator::imageBytes(QStringLiteral("r.bin"), 5000));
        } else {
            // The error must name the address first asked for, and a target that is no web address
            // is refused like such an address itself.
            checkFailedCleanly(result, url, Failure::Kind::InvalidData);
        }
    }

    void stalledDownloadTimesOut_data() {
        QTest::addColumn<bool>("beforeHeaders");
        QTest::newRow("no answer at all") << true;
        QTest::newRow("body stops") << false;
    }
    void stalledDownloadTimesOut() {
        QFETCH(bool, beforeHeaders);
        auto quick = config();
        // Shortened from the default so that the test ends soon; the message then reads "0.3 s".
        quick.transferStall = 300ms;
        m_cache = std::make_unique<KorvelUpdateCache>(quick);
        // The connection is left open in both rows, once without a byte sent and once after 20000
        // of 100000 bytes. Only the lack of data can end the request.
        RawPeer peer([beforeHeaders](QTcpSocket *socket) {
            if (!beforeHeaders)
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(20000, 'x'));
        });
        const QUrl url = peer.url(QStringLiteral("/images/stall.bin"));
        QElapsedTimer clock;
        clock.start();
        const Fetch result = fetch(url);
        checkFailedCleanly(result, url, Failure::Kind::TimeOut);
        QVERIFY2(result.error.contains(QStringLiteral("no data arrived for 0.3 s")), qPrintable(result.error));
        // Guards against giving up too early: the failure may not come before the whole stall
        // period has passed.
        QVERIFY(clock.elapsed() >= 300);
    }

    // A host that never stops but never gets on: a byte a second is far above the stall rule and far
    // below the speed floor, which ends it once a whole window has been measured.
    void crawlingDownloadFailsAtTheSpeedFloor() {
        auto floored = config();
        // Asks for 1024 bytes a second, measured over one and a half seconds.
        floored.speedFloor = {.bytesPerSecond = 1024, .window = 1500ms};
        m_cache = std::make_unique<KorvelUpdateCache>(floored);
        const QUrl url = m_host->addImage(QStringLiteral("crawl.bin"), {.size = 300000});
        m_host->faults().insert(QStringLiteral("/images/crawl.bin"), HttpFault::fromRule(u"drip:1000"));
        QElapsedTimer clock;
        clock.start();
        const Fetch result = fetch(url);
        checkFailedCleanly(result, url, Failure::Kind::TimeOut);
        // The expected ending is taken from SpeedFloorWatch, so a change of its wording does not
        // break this test.
        QVERIFY2(result.error.endsWith(SpeedFloorWatch::reason(floored.speedFloor)), qPrintable(result.error));
        // The floor may not strike before one full window has been measured.
        QVERIFY(clock.elapsed() >= 1500);
    }

    void theSpeedFloorLetsASteadyDownloadThrough() {
        auto floored = config();
        // With 64 KiB every 50 ms some four pieces fall into a window of 200 ms, about 262000
        // bytes, where the floor asks for roughly 205.
        floored.speedFloor = {.bytesPerSecond = 1024, .window = 200ms};
        m_cache = std::make_unique<KorvelUpdateCache>(floored);
        // Two seconds of 64 KiB every 50 ms: many windows, each far above the floor.
        const QUrl url = m_host->addImage(QStringLiteral("steady.bin"), {.size = 40 * 65536, .chunkDelayMs = 50});
        const Fetch result = fetch(url);
        QVERIFY2(result.downloaded(), qPrintable(result.error));
        QCOMPARE(QFileInfo(result.events.last().filePath).size(), 40 * 65536);
    }

    // A host that sends no length leaves the total empty in each progress event. The image is
    // stored whole all the same.
    void withoutContentLengthProgressHasNoTotal() {
        const QUrl url = m_host->addImage(QStringLiteral("e.bin"), {.size = 200000, .sendContentLength = false});
        const Fetch result = fetch(url);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(!result.progress().isEmpty());
        for (const auto &event : result.progress())
            QVERIFY(!event.total);
        QCOMPARE(QFileInfo(result.events.last().filePath).size(), 200000);
    }

    // An image on disk that no longer matches its size and digest is never served: it is
    // downloaded again as if it had not been there.
    void damagedImageIsDownloadedAgain_data() {
        // Each row names a kind of damage that spoil() below carries out.
        QTest::addColumn<QString>("damage");
        QTest::newRow("one byte changed") << "flip";
        QTest::newRow("cut short") << "truncate";
        QTest::newRow("grown") << "append";
        QTest::newRow("removed") << "remove";
        QTest::newRow("replaced by a link") << "link";
    }
    void damagedImageIsDownloadedAgain() {
        QFETCH(QString, damage);
        // Valid for an hour, so age gives no reason to ask the host again. A new download can only
        // come from the check of the file.
        const QUrl url = m_host->addImage(QStringLiteral("t.bin"), {.size = 500000, .cacheControl = "max-age=3600"});
        const QString path = fetch(url).events.last().filePath;
        const QByteArray good = UpdateHostSimulator::imageBytes(QStringLiteral("t.bin"), 500000);
        auto spoil = [&] {
            QByteArray bad = good;
            // One bit of the middle byte is turned over and the size stays the same, so this row
            // can be detected by the digest alone.
            if (damage == QLatin1String("flip"))
                bad[250000] = char(bad[250000] ^ 0x01);
            else if (damage == QLatin1String("truncate"))
                bad.chop(1);
            else if (damage == QLatin1String("append"))
                bad.append('x');
            // Removed first in each case. A link cannot be made where a file exists, and for
            // "remove" this is already the whole damage.
            QVERIFY(QFile::remove(path));
            if (damage == QLatin1String("link")) {
                // The link leads to a file with the right bytes, so size and digest would match.
                // What must be noticed is that the entry is a link.
                writeFile(m_dir->filePath(QStringLiteral("elsewhere.bin")), good);
                QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere.bin")), path));
            } else if (damage != QLatin1String("remove")) {
                writeFile(path, bad);
            }
        };

        // Once through the cache object that stored the image, once through one that reads the
        // index afresh.
        for (int cacheObject = 0; cacheObject < 2; ++cacheObject) {
            // The damage is done anew in each round, because the round before has put a good image
            // back.
            spoil();
            if (cacheObject == 1)
                m_cache = std::make_unique<KorvelUpdateCache>(config());
            const Fetch again = fetch(url);
            QVERIFY2(again.downloaded(), qPrintable(again.shape().join(',') + again.error));
            QVERIFY(!again.progress().isEmpty());
            QCOMPARE(contentsOf(again.events.last().filePath), good);
            // The link itself has to be replaced by a regular file; writing through it would
            // change the file it points to.
            QVERIFY(!QFileInfo(path).isSymLink());
            // After the repair the copy is trusted again and served from disk without a further
            // download.
            QCOMPARE(fetch(url).shape(), QStringList{KorvelCacheEvent::SourceCache});
        }
        // The first download and one for each of the two rounds.
        QCOMPARE(requestsFor(QStringLiteral("t.bin")), 3);
    }

    // The image served from disk is damaged while its refresh is answered 304: it is downloaded
    // again, and when that fails the request fails, since what it was given cannot be used.
    void imageDamagedBeforeNotModified_data() {
        QTest::addColumn<bool>("downloadFails");
        QTest::newRow("downloaded again") << false;
        QTest::newRow("download fails") << true;
    }
    void imageDamagedBeforeNotModified() {
        QFETCH(bool, downloadFails);
        const QString name = QStringLiteral("nm.bin");
        // Stale at once and with an ETag, so each later fetch serves from disk and then asks with
        // If-None-Match.
        const QUrl url = m_host->addImage(name, {.size = 300000, .etag = "\"n1\"", .cacheControl = "no-cache"});
        QVERIFY(fetch(url).downloaded());
        // Sends the second request of the list compared below and is answered 304. The file is
        // still whole at that point.
        const QString path = fetch(url).events.last().filePath;
        // Connected after the two ordinary fetches. The fault is set only when a request without
        // If-None-Match comes in, so the refresh still gets its 304 and it is the following full
        // download that fails.
        connect(m_host.get(), &UpdateHostSimulator::requestReceived, this, [&](const RecordedRequest &request) {
            if (downloadFails && request.header("If-None-Match").isEmpty())
                m_host->faults().insert(QStringLiteral("/images/") + name, HttpFault{.status = 503});
        });
        Fetch result;
        // Cuts the file to 1000 bytes as soon as it has been served, before the answer to the
        // refresh is used.
        runTask(collect(*m_cache, url, result, [path](const KorvelCacheEvent &event) {
            if (event.source == KorvelCacheEvent::SourceCache)
                QFile::resize(path, 1000);
        }));
        const QStringList requests = [&] {
            QStringList conditions;
            for (const auto &request : m_host->requestsTo(QStringLiteral("/images/") + name))
                conditions << QString::fromLatin1(request.header("If-None-Match"));
            return conditions;
        }();
        // The first download, the refresh of the second fetch, the refresh of the third, and then
        // a plain request because the 304 vouches for a file that is no longer whole.
        QCOMPARE(requests, (QStringList{"", "\"n1\"", "\"n1\"", ""}));
        QCOMPARE(result.events.first().source, KorvelCacheEvent::SourceCache);
        if (downloadFails) {
            // Here the request fails although a result from disk came before, unlike in
            // staleImageIsRefreshedConditionally(), where the file served stays usable.
            QVERIFY(result.error.contains(QStringLiteral("server returned 503")));
            QCOMPARE(result.errorKind, Failure::Kind::HttpStatus);
            QCOMPARE(result.shape(), QStringList{KorvelCacheEvent::SourceCache});
            // The entry of the damaged image is gone, so a later request cannot be served from it.
            QVERIFY(indexOnDisk().isEmpty());
        } else {
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
            QCOMPARE(result.events.last().source, KorvelCacheEvent::SourceOnline);
            QVERIFY(!result.progress().isEmpty());
            QCOMPARE(contentsOf(result.events.last().filePath), UpdateHostSimulator::imageBytes(name, 300000));
        }
    }

    // The second request starts while the first one's download is under way and must join it. The
    // delay between the pieces keeps the download running long enough for that.
    void concurrentRequestsShareOneDownload() {
        const QUrl url = m_host->addImage(QStringLiteral("f.bin"), {.size = 1'000'000, .chunkDelayMs = 5});
        Fetch first;
        Fetch second;
        startDetached(collect(*m_cache, url, first));
        // Progress proves that the download has begun; without this wait the two requests would
        // merely start together.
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

    // Requests for one image at the same time share the check of the file and, when it is
    // damaged, the download.
    void concurrentRequestsShareTheCheck() {
        // Valid for an hour, so in the first pass the five requests need nothing but the check of
        // the file on disk.
        const QUrl url =
            m_host->addImage(QStringLiteral("k.bin"), {.size = 20'000'000, .cacheControl = "max-age=3600"});
        const QString path = fetch(url).events.last().filePath;
        for (const bool damaged : {false, true}) {
            if (damaged) {
                QFile image(path);
                QVERIFY(image.open(QIODevice::ReadWrite));
                // Overwrites the last byte without changing the size, so the whole file has to be
                // read before the damage can be told.
                QVERIFY(image.seek(19'999'999));
                QVERIFY(image.write("\xff") == 1);
            }
            // Given its full size at the start: the running requests hold references to the
            // elements, which a growing vector would move.
            std::vector<Fetch> fetches(5);
            for (Fetch &f : fetches)
                startDetached(collect(*m_cache, url, f));
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(fetches.cbegin(), fetches.cend(), [](const Fetch &f) { return f.ended; }), 20000);
            for (const Fetch &f : fetches) {
                if (damaged)
                    QCOMPARE(f.events.last().source, KorvelCacheEvent::SourceOnline);
                else
                    QCOMPARE(f.shape(), QStringList{KorvelCacheEvent::SourceCache});
                QCOMPARE(Sha256Digest::hash(contentsOf(f.events.last().filePath)).toHex(),
                         imageDigest(QStringLiteral("k.bin"), 20'000'000));
            }
            // Undamaged, the first download remains the only request. Damaged, one more is added
            // for all five fetches together, not one for each.
            QCOMPARE(requestsFor(QStringLiteral("k.bin")), damaged ? 2 : 1);
        }
    }

    void atMostTenDownloadsInFirstComeOrder() {
        // Twelve requests against a limit of ten leaves two waiting. The vector is sized at once
        // because collect() keeps references into it.
        std::vector<Fetch> fetches(12);
        for (int i = 0; i < 12; ++i) {
            // Each image five chunks (100 ms) longer than the one before: downloads end one at a time, so
            // the two that wait start far enough apart that their requests reach the host in the order
            // they were started, whatever the network stack does with two at once.
            const QUrl url = m_host->addImage(QStringLiteral("p%1.bin").arg(i),
                                              {.size = (4 + 5 * i) * 64 * 1024, .chunkDelayMs = 20});
            // All are started in one go, before the event loop runs again, so the order of the
            // loop is the order of arrival.
            startDetached(collect(*m_cache, url, fetches[size_t(i)]));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(fetches.cbegin(), fetches.cend(), [](const Fetch &f) { return f.ended; }),
                                 30000);
        int peak = 0;
        for (const Fetch &f : fetches) {
            QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
            peak = std::max(peak, f.peakRunning);
        }
        // Exactly ten: more would break the limit, and fewer would mean that free places were left
        // unused.
        QCOMPARE(peak, 10);
        QStringList order;
        for (const auto &request : m_host->requests())
            order << request.path;
        // The first ten may reach the host in any order, so just the last two places are compared.
        // They must belong to the requests that waited, in the order in which they came.
        QCOMPARE(order.mid(10), (QStringList{"/images/p10.bin", "/images/p11.bin"}));
    }

    void capacityRemovesTheEntryUsedLongestAgo() {
        QList<QUrl> urls;
        // One more image than the default capacity of 20, so exactly one entry has to go.
        for (int i = 0; i < 21; ++i)
            urls << m_host->addImage(QStringLiteral("n%1.bin").arg(i), {.size = 64});
        QString firstPath;
        for (int i = 0; i < 21; ++i) {
            const Fetch result = fetch(urls[i]);
            if (i == 0)
                firstPath = result.events.last().filePath;
            // Uses n0 again after n1 has been stored. From then on n1 is the entry used longest
            // ago, which tells removal by last use from removal by age of the download.
            if (i == 1)
                QCOMPARE(fetch(urls[0]).shape(), QStringList{KorvelCacheEvent::SourceCache}); // n0 used again
        }
        // n1 was used longest ago, not n0.
        QVERIFY(QFile::exists(firstPath));
        QCOMPARE(indexOnDisk().size(), 20);
        QVERIFY(!indexOnDisk().contains(urls[1].toString()));
        // Proves that n1's image is really gone. Storing it anew pushes out another entry, so the
        // folder stays at 20 files.
        QVERIFY(fetch(urls[1]).downloaded());
        QCOMPARE(filesInFolder().size(), 20);
    }

    void staleEntriesAreRemoved() {
        const QUrl kept = m_host->addImage(QStringLiteral("s1.bin"), {.size = 64});
        const QUrl stale = m_host->addImage(QStringLiteral("s2.bin"), {.size = 64});
        const QString stalePath = fetch(stale).events.last().filePath;
        // Six days on, so that the two images are last used six days apart.
        m_clockOffsetSeconds = qint64{6} * 24 * 3600;
        const QString keptPath = fetch(kept).events.last().filePath;
        // A minute past seven days: the first image has gone unused for longer than the stale
        // period, the second for little more than a day.
        m_clockOffsetSeconds = 7 * 24 * 3600 + 60;
        // Nothing is fetched here; cleanup() alone has to apply the age rule to the folder and the
        // index.
        runTask(m_cache->cleanup());
        QVERIFY(!QFile::exists(stalePath));
        QVERIFY(QFile::exists(keptPath));
        QCOMPARE(indexOnDisk().keys(), QStringList{kept.toString()});
    }

    void corruptIndexIsRebuilt() {
        const QUrl url = m_host->addImage(QStringLiteral("g.bin"), {.size = 64});
        const QString path = fetch(url).events.last().filePath;
        // The object is dropped before the files are touched, so the new one below knows just what
        // is on disk.
        m_cache.reset();
        writeFile(config().indexFile, "{not json");
        // A file that no index entry accounts for. It has to vanish when the folder is brought in
        // line with the index.
        writeFile(config().imageDirectory + QStringLiteral("/planted.bin"), "x");

        m_cache = std::make_unique<KorvelUpdateCache>(config());
        const Fetch result = fetch(url);
        // The image itself was still intact, but without an index entry there is no size or digest
        // to check it against, so it is downloaded again.
        QVERIFY(result.downloaded());
        QVERIFY(!QFile::exists(config().imageDirectory + QStringLiteral("/planted.bin")));
        // The file name is derived from the address, so the new download lands under the same
        // path.
        QCOMPARE(result.events.last().filePath, path);
    }

    // Times far outside any sane range (a damaged or hostile index) are clamped when read: no
    // arithmetic overflows, and the entry still ages and goes.
    void extremeIndexTimesAreClamped_data() {
        QTest::addColumn<QJsonValue>("lastUsed");
        QTest::addColumn<QJsonValue>("validUntil");
        QTest::addColumn<QStringList>("shape"); // of the next fetch
        const QString cache = KorvelCacheEvent::SourceCache;
        const QString online = KorvelCacheEvent::SourceOnline;
        // Used in the far future: now. Valid until the far future: the longest validity.
        QTest::newRow("largest integers")
            << QJsonValue(qint64(std::numeric_limits<qint64>::max()))
            << QJsonValue(qint64(std::numeric_limits<qint64>::max())) << QStringList{cache};
        // Used and valid in 1970: stale, so gone before it is looked up, and downloaded again.
        QTest::newRow("smallest integers")
            << QJsonValue(qint64(std::numeric_limits<qint64>::min()))
            << QJsonValue(qint64(std::numeric_limits<qint64>::min())) << QStringList{"progress", online};
        // Expected to end like the smallest integers, although the last use is huge: such a double
        // does not count as "now", and the entry is treated as stale and removed.
        QTest::newRow("huge doubles") << QJsonValue(1e300) << QJsonValue(-1e300) << QStringList{"progress", online};
        // Used now, valid until 1970: served, then refreshed with a conditional request.
        QTest::newRow("valid until a text") << QJsonValue(QDateTime::currentMSecsSinceEpoch())
                                            << QJsonValue(QStringLiteral("never")) << QStringList{cache, online};
    }
    void extremeIndexTimesAreClamped() {
        QFETCH(QJsonValue, lastUsed);
        QFETCH(QJsonValue, validUntil);
        QFETCH(QStringList, shape);
        // The host itself asks for a validity of some three million years. The check after the
        // fetch wants it cut to less than eleven.
        const QUrl url =
            m_host->addImage(QStringLiteral("x.bin"), {.size = 64, .cacheControl = "max-age=99999999999999"});
        const Fetch first = fetch(url);
        QVERIFY(first.downloaded());
        QVERIFY(first.events.last().validUntil <= QDateTime::currentDateTimeUtc().addYears(11));
        // The cache must be gone before the index is edited, so that the values are read from the
        // file.
        m_cache.reset();
        editIndex([&](QJsonObject &entry) {
            entry.insert(QStringLiteral("lastUsed"), lastUsed);
            entry.insert(QStringLiteral("validUntil"), validUntil);
        });
        m_cache = std::make_unique<KorvelUpdateCache>(config());
        const Fetch again = fetch(url);
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QStringList seen = again.shape();
        // The number of progress events depends on how the data arrives, so repeated entries are
        // folded into one before the comparison.
        seen.removeDuplicates();
        QCOMPARE(seen, shape);
        QCOMPARE(contentsOf(again.events.last().filePath),
                 UpdateHostSimulator::imageBytes(QStringLiteral("x.bin"), 64));
        // The limit on the validity holds for an image served from disk with the edited times just
        // as for a new one.
        QVERIFY(again.events.last().validUntil <= QDateTime::currentDateTimeUtc().addYears(11));
        // Used now, so a week on it is stale like any other entry.
        m_clockOffsetSeconds = qint64{8} * 24 * 3600;
        // Eight days after the fetch the entry must go like any other, which shows that no extreme
        // time has made it immortal.
        runTask(m_cache->cleanup());
        QVERIFY(indexOnDisk().isEmpty());
        QCOMPARE(filesInFolder(), QStringList());
    }

    // The image folder is a link to another folder. The cache must refuse to work in it, since it
    // would then write and delete files in a place it did not choose.
    void linkedFolderIsRefused() {
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Makes the parent and not the folder itself, because the link takes the folder's name.
        QVERIFY(QDir().mkpath(QFileInfo(config().imageDirectory).absolutePath()));
#ifdef Q_OS_WIN
        // A junction: the link to a folder that any Windows user can make, without the right to make
        // symbolic links.
        QProcess mklink;
        mklink.start(QStringLiteral("cmd.exe"),
                     {QStringLiteral("/c"), QStringLiteral("mklink"), QStringLiteral("/J"),
                      QDir::toNativeSeparators(config().imageDirectory), QDir::toNativeSeparators(elsewhere)});
        QVERIFY(mklink.waitForFinished());
        const bool made = mklink.exitStatus() == QProcess::NormalExit && mklink.exitCode() == 0 &&
                          QFileInfo(config().imageDirectory).isJunction();
        // Under Wine a failed attempt skips the test; on real Windows it counts as a failure.
        if (!made && runningUnderWine())
            QSKIP("Wine 8 cannot make junctions (no reparse points; its mklink /J fails): run on Windows and Linux");
        QVERIFY2(made, mklink.readAll().constData());
#else
        QVERIFY(QFile::link(elsewhere, config().imageDirectory));
#endif
        const QUrl url = m_host->addImage(QStringLiteral("h.bin"), {.size = 64});
        const Fetch result = fetch(url);
        QVERIFY(result.error.contains(QStringLiteral("is a link")));
        QCOMPARE(result.errorKind, Failure::Kind::Storage);
        // The folder is checked before the host is asked, so nothing is downloaded that could not
        // be stored.
        QCOMPARE(requestsFor(QStringLiteral("h.bin")), 0);
    }

    // Partial downloads carry their process's id: another live process's are never deleted, those
    // of ended processes are, and any part a day old goes.
    void partialDownloadsOfLiveProcessesAreKept() {
        QVERIFY(QDir().mkpath(config().imageDirectory));
        // A live process: a cache client of another folder, waiting for an answer that never comes.
        RawPeer silent([](QTcpSocket *) {});
        // Works in folders of its own, so it does not touch the files under test. All that matters
        // is that its process id belongs to a running process.
        QProcess live;
        live.start(ClientProgram, {m_dir->filePath(QStringLiteral("other/images")),
                                   m_dir->filePath(QStringLiteral("other/index.json")),
                                   silent.url(QStringLiteral("/never.bin")).toString()});
        QVERIFY(live.waitForStarted());
        const QString folder = config().imageDirectory + QLatin1Char('/');
        // Partial files are named after the image's file name, then ".part-", the process id and a
        // suffix. The names below vary the id and the age.
        const QString name = KorvelCacheFolder::fileNameFor(QStringLiteral("http://127.0.0.1/x.bin"));
        const QString livePart = name + QStringLiteral(".part-%1-1a").arg(live.processId());
        const QString oldLivePart = name + QStringLiteral(".part-%1-2b").arg(live.processId());
        // No process has this id: ids stop well below it.
        const QString deadPart = name + QStringLiteral(".part-%1-3c").arg(std::numeric_limits<int>::max() - 1);
        // Carries this process's own id, but no download of this process is using it, so it is a
        // leftover and must go.
        const QString ownLeftover = name + QStringLiteral(".part-%1-4d").arg(QCoreApplication::applicationPid());
        // Has a suffix but no process id, so its owner cannot be asked for. While it is new it has
        // to be kept.
        const QString unknownOwner = name + QStringLiteral(".part-5e");
        for (const QString &part : {livePart, oldLivePart, deadPart, ownLeftover, unknownOwner})
            writeFile(folder + part, "partial");
        QFile old(folder + oldLivePart);
        // Dated two days back, after the writing that would have set the time to now. This part
        // must go although its process is still alive.
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        old.close();

        runTask(m_cache->cleanup());
        // Of the five parts two remain: the new one of the live process and the new one without an
        // owner.
        QStringList expected{livePart, unknownOwner};
        expected.sort();
        QCOMPARE(filesInFolder(), expected);
        // The wait matters: a killed process keeps its id on Unix until its parent has collected
        // it, and would still look alive to the cleanup.
        live.kill();
        live.waitForFinished();
        m_cache = std::make_unique<KorvelUpdateCache>(config());
        runTask(m_cache->cleanup());
        // The same part that was kept a moment ago is now deleted, as its process has ended.
        QCOMPARE(filesInFolder(), QStringList{unknownOwner});
    }

    // Two caches on one folder, as two processes have: neither overwrites the other's entries.
    void indexChangesAreMerged() {
        const QUrl first = m_host->addImage(QStringLiteral("m1.bin"), {.size = 1000, .cacheControl = "max-age=3600"});
        const QUrl second = m_host->addImage(QStringLiteral("m2.bin"), {.size = 2000, .cacheControl = "max-age=3600"});
        KorvelUpdateCache other(config());
        // Lets the second cache see the index while it is still empty. If it later wrote back only
        // what it knew from then, the first image's entry would be lost.
        runTask(other.cleanup());
        QVERIFY(fetch(first).downloaded());
        Fetch viaOther;
        runTask(collect(other, second, viaOther));
        QVERIFY(viaOther.downloaded());
        // Both entries are in the file, although each cache stored just one of them.
        QCOMPARE(indexOnDisk().size(), 2);
        // Each serves what the other stored, and using it keeps both entries.
        QCOMPARE(fetch(second).shape(), QStringList{KorvelCacheEvent::SourceCache});
        Fetch firstViaOther;
        runTask(collect(other, first, firstViaOther));
        QCOMPARE(firstViaOther.shape(), QStringList{KorvelCacheEvent::SourceCache});
        // A cleanup by the cache that wrote first must not drop the other's entry either.
        runTask(m_cache->cleanup());
        QCOMPARE(indexOnDisk().size(), 2);
        // One download for each image. The fetches of the other cache's image were served from
        // disk.
        QCOMPARE(requestsFor(QStringLiteral("m1.bin")) + requestsFor(QStringLiteral("m2.bin")), 2);
    }

    void indexLockIsWaitedForAndStaleLocksAreTaken() {
        const QUrl url = m_host->addImage(QStringLiteral("l.bin"), {.size = 1000});
        // The cache has not run yet and so has not made this folder, but the lock file needs it to
        // exist.
        QDir().mkpath(QFileInfo(config().indexFile).absolutePath());
        // Takes the lock that guards the index, named after the index file with ".lock" added, as
        // another process would.
        auto held = std::make_unique<QLockFile>(config().indexFile + QStringLiteral(".lock"));
        QVERIFY(held->tryLock(0));
        // The machine's name as the lock file writes it (on Windows the computer name, not the host name).
        QString machine;
        // The lock file records the machine on which the owner runs. The forged lock below needs
        // the same name, or its process id could not be judged from here.
        QVERIFY(held->getLockInfo(nullptr, &machine, nullptr));
        Fetch result;
        startDetached(collect(*m_cache, url, result));
        QTest::qWait(300);
        // Held up for 300 ms and neither finished nor failed: the request waits for the lock
        // instead of giving up.
        QVERIFY(!result.ended);
        held.reset();
        QTRY_VERIFY(result.ended);
        QVERIFY2(result.downloaded(), qPrintable(result.error));

        // A lock left by a process that has ended is taken at once.
        writeFile(config().indexFile + QStringLiteral(".lock"),
                  QByteArray::number(std::numeric_limits<int>::max() - 1) + "\ntavro\n" + machine.toUtf8() + "\n");
        // The forged lock names a process id that does not exist, in the lines of a QLockFile: id,
        // application, machine. Taking it over must need no long wait.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetch(url).shape(), QStringList{KorvelCacheEvent::SourceCache});
        QVERIFY(clock.elapsed() < 5000);
    }

    // Real processes on one cache folder, started together and one after the other: each ends
    // with the whole image, and the index holds what both stored.
    void processesShareTheCache() {
        // Large and sent slowly, so the two processes started together can meet while it is being
        // downloaded.
        const qint64 sharedSize = 1'500'000;
        const QUrl shared = m_host->addImage(QStringLiteral("shared.bin"),
                                             {.size = sharedSize, .cacheControl = "max-age=3600", .chunkDelayMs = 3});
        // The outcome depends on how the two processes happen to overlap, so the race is run ten
        // times.
        for (int round = 0; round < 10; ++round) {
            const QUrl own1 = m_host->addImage(QStringLiteral("one-%1.bin").arg(round), {.size = 200000 + round});
            const QUrl own2 = m_host->addImage(QStringLiteral("two-%1.bin").arg(round), {.size = 300000 + round});
            QProcess first;
            QProcess second;
            // The first client asks for the shared image first and the second asks for it last,
            // with an image of its own before it.
            startClient(first, {shared, own1});
            startClient(second, {own2, shared});
            // Also serves the images: the simulator lives in this process and answers while the
            // wait runs the event loop.
            QVERIFY(waitForAll({&first, &second}));
            const ClientRun runs[] = {readClient(first), readClient(second)};
            for (const ClientRun &run : runs) {
                QVERIFY2(run.exitCode == 0,
                         qPrintable(QStringLiteral("exit code %1: %2 %3")
                                        .arg(QString::number(run.exitCode), run.errors, run.outputText)));
                QCOMPARE(run.lines.size(), 2);
                for (const ClientLine &line : run.lines) {
                    QCOMPARE(line.status, QStringLiteral("ok"));
                    const QString name = QUrl(line.url).fileName();
                    // Name and size lead back to the bytes the simulator made, so the size and
                    // digest each client printed can be checked without reading its files.
                    const qint64 size = m_host->image(name).size;
                    QCOMPARE(line.size, size);
                    QCOMPARE(line.digestOrText.toLatin1(), imageDigest(name, size));
                }
            }
            const KorvelCacheIndex::Entries index = indexOnDisk();
            for (const QUrl &url : {shared, own1, own2}) {
                // Entries written by both processes must be there; a process that overwrote the
                // index with its own view would have lost some.
                QVERIFY2(index.contains(url.toString()), qPrintable(url.toString()));
                const QString name = url.fileName();
                QCOMPARE(index.value(url.toString()).sha256, imageDigest(name, m_host->image(name).size));
            }
            // No partial download is left, and no image that the index does not know.
            QCOMPARE(filesInFolder().size(), index.size());

            // One after the other: the second process is served from disk.
            QProcess later;
            startClient(later, {shared, own1});
            QVERIFY(waitForAll({&later}));
            const ClientRun laterRun = readClient(later);
            QCOMPARE(laterRun.exitCode, 0);
            for (const ClientLine &line : laterRun.lines)
                QCOMPARE(line.sourceOrKind, KorvelCacheEvent::SourceCache);
            // The next round starts from an empty folder.
            QVERIFY(QDir(config().imageDirectory).removeRecursively());
            // Folder and index go together. The shared image has the same address in each round
            // and would otherwise come from disk, without any race to download it.
            QVERIFY(QFile::remove(config().indexFile));
        }
    }

    // A full disk is reported with the system's own words. The image folder is a tiny file system
    // of its own, mounted for a helper process in a private mount namespace.
    void fullDiskIsReportedByItsName() {
#ifdef Q_OS_WIN
        QSKIP("the full disk is a small tmpfs mounted in a private mount namespace, which only Linux has");
#endif
        const QString mountPoint = m_dir->filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        // Far larger than the 256 KiB of the file system below, so the download must run out of
        // room part of the way.
        const QUrl url = m_host->addImage(QStringLiteral("big.bin"), {.size = 2'000'000});
        QProcess process;
        // The shell mounts the small file system on its first argument, drops that argument and
        // then becomes the client with the rest. The new user mapping makes the mount possible
        // without being root. Exit code 77 means that the mount failed, which keeps it apart from
        // a failure of the client.
        process.start(QStringLiteral("unshare"),
                      {QStringLiteral("-m"), QStringLiteral("-r"), QStringLiteral("--"), QStringLiteral("sh"),
                       QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=256k tavro-full \"$1\" || exit 77; shift; exec \"$@\""),
                       QStringLiteral("sh"), mountPoint, ClientProgram, mountPoint + QStringLiteral("/images"),
                       config().indexFile, url.toString()});
        QVERIFY(waitForAll({&process}));
        // Some systems forbid such namespaces or lack the tool. Then nothing about the cache has
        // been tested, and the test is skipped instead of failed.
        if (process.exitCode() == 77 || process.exitStatus() != QProcess::NormalExit ||
            process.error() == QProcess::FailedToStart)
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") +
                             QString::fromUtf8(process.readAllStandardError())));
        const ClientRun run = readClient(process);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.lines.size(), 1);
        QCOMPARE(run.lines[0].status, QStringLiteral("failed"));
        QCOMPARE(run.lines[0].sourceOrKind, QStringLiteral("Storage"));
        // The text the system gives for a full disk has to reach the caller within the message,
        // along with the kind "Storage".
        QVERIFY2(run.lines[0].digestOrText.contains(QStringLiteral("No space left on device")),
                 qPrintable(run.lines[0].digestOrText));
        // Counted by the client itself, because the mount is invisible outside its namespace. The
        // partial file must have been removed.
        QCOMPARE(run.filesLeft, 0);
        // The index lies outside the small file system, in the test's folder, so it can be read
        // from here and must have no entry for the failed image.
        QVERIFY(indexOnDisk().isEmpty());
    }
};

TAVRO_GUILESS_TEST_MAIN(TestKorvelUpdateCache)
#include "test_korvel_update_cache.moc"
