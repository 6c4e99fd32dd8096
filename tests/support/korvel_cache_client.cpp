// A second process on a download cache folder, for the tests of processes sharing it.
//
//   korvel_cache_client IMAGE_FOLDER INDEX_FILE URL...
//
// Fetches every URL at once through one cache and prints one line per URL, in the order given:
//   ok URL SOURCE SHA256 SIZE     the last file result, and the digest of the file read back
//   failed URL KIND TEXT          the fetch failed
// then "files N": what the image folder holds at the end. Exits 0 when every fetch succeeded.
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/digest/sha256_digest.h"
#include "core/korvel/korvel_update_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {
const char *kindName(Failure::Kind kind) {
    switch (kind) {
    case Failure::Kind::Network:
        return "Network";
    case Failure::Kind::TimeOut:
        return "TimeOut";
    case Failure::Kind::HttpStatus:
        return "HttpStatus";
    case Failure::Kind::InvalidData:
        return "InvalidData";
    case Failure::Kind::Storage:
        return "Storage";
    default:
        return "Other";
    }
}

struct Outcome {
    QString line;
    bool ok = false;
};

QByteArray digestOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    Sha256Digest digest;
    while (!file.atEnd())
        digest.addData(file.read(1 << 20));
    return digest.result().toHex();
}

// The cache, the outcome and the status are main's, which runs the loop until these end.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<> fetchOne(KorvelUpdateCache &cache, QString url, Outcome &outcome) {
    try {
        std::optional<KorvelCacheEvent> result;
        co_await cache.fileEvents(QUrl(url), [&result](const KorvelCacheEvent &event) {
            if (event.kind == KorvelCacheEvent::Kind::File)
                result = event;
        });
        if (result) {
            outcome.ok = true;
            outcome.line = QStringLiteral("ok %1 %2 %3 %4")
                               .arg(url, result->source, QString::fromLatin1(digestOfFile(result->filePath)))
                               .arg(QFileInfo(result->filePath).size());
        } else {
            outcome.line = QStringLiteral("failed %1 Other no result").arg(url);
        }
    } catch (...) {
        outcome.line = QStringLiteral("failed %1 %2 %3")
                           .arg(url, QLatin1String(kindName(errorKind(std::current_exception()))),
                                errorText(std::current_exception()));
    }
}

QCoro::Task<> run(QStringList arguments, int &status) {
    KorvelUpdateCache::Config config;
    config.imageDirectory = arguments.at(1);
    config.indexFile = arguments.at(2);
    KorvelUpdateCache cache(config);
    const QStringList urls = arguments.mid(3);
    std::vector<Outcome> outcomes(size_t(urls.size()));
    // Tasks start when made: all fetches run at once, and are then awaited in turn.
    std::vector<QCoro::Task<>> fetches;
    for (qsizetype i = 0; i < urls.size(); ++i)
        fetches.push_back(fetchOne(cache, urls.at(i), outcomes[size_t(i)]));
    for (QCoro::Task<> &fetch : fetches)
        co_await std::move(fetch);
    status = 0;
    for (const Outcome &outcome : outcomes) {
        std::printf("%s\n", qPrintable(outcome.line));
        if (!outcome.ok)
            status = 1;
    }
    std::printf("files %lld\n",
                static_cast<long long>(QDir(config.imageDirectory).entryList(QDir::Files | QDir::Hidden).size()));
    std::fflush(stdout);
    QCoreApplication::exit(status);
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: korvel_cache_client IMAGE_FOLDER INDEX_FILE URL...\n");
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, [&status] { startDetached(run(QCoreApplication::arguments(), status)); });
    return QCoreApplication::exec();
}
