/*
 * Answers HTTP requests on loopback for an update catalogue, a version text and generated images.
 * A request goes through Private::handle, which records it, looks up the fault for its path and
 * hands that fault with the normal answer to FaultAnswer::send. The setters change the same maps
 * the answers are built from, so a change shows in later requests. Image bytes follow from the
 * name and the offset alone, so an image can be served and hashed without being stored. Call
 * listen first, then addImage, then setCatalogue: each uses what the one before set up.
 */
#include "update_host_simulator.h"

#include "fake_http_server.h"
#include "fault_answer.h"
#include "released_images.h"
#include "sha256_stream.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <stdexcept>

namespace {

const QString cataloguePath = QStringLiteral("/updater/korvelru.php");
const QString versionPath = QStringLiteral("/updater/version.php");
const QString imagesPrefix = QStringLiteral("/images/");

// Images are made of blocks of this size: the same pseudo-random block for the whole image, each
// copy stamped with its block number, so that a lost, repeated or misplaced block changes the hash.
constexpr qint64 blockSize = qint64{64} * 1024;

// The hash of the UTF-8 name seeds a generator that fills the block 8 bytes at a time, in 8192
// steps. blockSize must stay a multiple of 8, or the last step would write past the end.
QByteArray imageBlock(const QString &name) {
    // FNV-1a, then splitmix64: the same bytes in every process, unlike qHash.
    quint64 state = 0xcbf29ce484222325ULL;
    for (const char byte : name.toUtf8()) {
        state ^= static_cast<quint8>(byte);
        state *= 0x100000001b3ULL;
    }
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 i = 0; i < blockSize; i += 8) {
        state += 0x9e3779b97f4a7c15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // Shifting puts the low byte first whatever the machine's byte order, so the pattern is
        // the same everywhere.
        for (int b = 0; b < 8; ++b)
            block[i + b] = static_cast<char>(z >> (8 * b));
    }
    return block;
}

// Builds any slice of an image without producing the bytes before it. Each pass copies up to the
// next block boundary at most: offset 65530 with length 10 takes 6 bytes from the end of block 0,
// then 4 from the start of block 1. The offset must not be negative.
QByteArray imageRange(const QByteArray &block, qint64 offset, qint64 length) {
    QByteArray out(length, Qt::Uninitialized);
    qint64 written = 0;
    while (written < length) {
        const qint64 position = offset + written;
        const quint64 blockNumber = static_cast<quint64>(position / blockSize);
        const qint64 within = position % blockSize;
        const qint64 take = qMin(blockSize - within, length - written);
        std::memcpy(out.data() + written, block.constData() + within, static_cast<size_t>(take));
        // The first 8 bytes of a block are XORed with its number, low byte first, so block 0 stays
        // as generated. A slice may start or end inside the stamp, so i counts within the block:
        // for a slice starting at byte 3, i runs from 3 and the first byte changed is
        // out[written].
        for (qint64 i = within; i < qMin<qint64>(8, within + take); ++i)
            out[written + i - within] = static_cast<char>(out[written + i - within] ^ (blockNumber >> (8 * i)));
        written += take;
    }
    return out;
}

// Plus signs become spaces before the percent-decoding, so that an encoded plus survives:
// "a%2Bb+c" gives "a+b c".
QString formDecode(QByteArray text) {
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// The separator keeps the parts apart; without it, "KX2" with platform "1x" and "KX21" with
// platform "x" would share a key.
QString catalogueKey(const QString &model, const QString &platform, const QString &installType) {
    return model + QChar(0x1f) + platform + QChar(0x1f) + installType;
}

// Compares weakly: a W/ prefix on either side is ignored, and "*" matches any etag. The header is
// split at every comma, so an image's etag must not contain one.
bool etagMatches(const QByteArray &ifNoneMatch, const QByteArray &etag) {
    auto opaque = [](const QByteArray &tag) { return tag.startsWith("W/") ? tag.mid(2) : tag; };
    for (const QByteArray &candidate : ifNoneMatch.split(',')) {
        const QByteArray trimmed = candidate.trimmed();
        if (trimmed == "*" || opaque(trimmed) == opaque(etag))
            return true;
    }
    return false;
}

FakeHttpResponse textAnswer(int status, const QByteArray &contentType, const QByteArray &body) {
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", contentType}};
    response.body = body;
    return response;
}

} // namespace

class UpdateHostSimulator::Private {
public:
    explicit Private(UpdateHostSimulator &owner) : q(owner) {}

    void handle(const RecordedRequest &request, const FakeHttpExchange &exchange) {
        record(request);
        // A copy, so the error body filled in below does not alter the fault that the test set. A
        // path without an entry gives a default fault.
        HttpFault fault = faults.value(request.path);
        // A host that fails a download sends an error page, not the image: a client that stored
        // the answer all the same would then hold the wrong bytes.
        if (request.path.startsWith(imagesPrefix) && fault.status && !fault.body && !fault.endless &&
            !fault.generatedSize && (*fault.status < 200 || *fault.status >= 300))
            fault.body = "error " + QByteArray::number(*fault.status) + '\n';
        FaultAnswer::send(exchange, fault, answer(request), &q);
    }

    FakeHttpResponse answer(const RecordedRequest &request) {
        if (request.path == cataloguePath)
            return catalogueAnswer(request.query);
        if (request.path == versionPath)
            return textAnswer(200, "application/json", versionBody);
        if (request.path.startsWith(imagesPrefix)) {
            const auto found = images.find(request.path.mid(imagesPrefix.size()));
            // An unknown image name falls through to the 404.
            if (found != images.end())
                return imageAnswer(request, found->first, found->second);
        }
        return textAnswer(404, "text/plain", "not found\n");
    }

    // A missing parameter counts as empty, and of a repeated one the last value wins. A
    // combination without a catalogue gives an empty array.
    FakeHttpResponse catalogueAnswer(const QByteArray &query) const {
        QHash<QString, QString> parameters;
        for (const QByteArray &pair : query.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0)
                parameters.insert(formDecode(pair), QString());
            else
                parameters.insert(formDecode(pair.left(equals)), formDecode(pair.mid(equals + 1)));
        }
        const QString key =
            catalogueKey(parameters.value(QStringLiteral("minerName")), parameters.value(QStringLiteral("platform")),
                         parameters.value(QStringLiteral("installationType")));
        QJsonArray updates = catalogue.value(key);
        for (qsizetype i = 0; i < updates.size(); ++i) {
            // This object is a copy, so the changed one has to be put back with replace. The
            // stored catalogue keeps its own URLs, since updates is a copy too.
            QJsonObject update = updates.at(i).toObject();
            const auto url = imageUrls.constFind(update.value(QStringLiteral("channel")).toString());
            if (url != imageUrls.constEnd()) {
                update.insert(QStringLiteral("url"), *url);
                updates.replace(i, update);
            }
        }
        return textAnswer(200, "application/json", QJsonDocument(updates).toJson(QJsonDocument::Compact));
    }

    void record(const RecordedRequest &request) {
        // Stored before the signal, so that a slot reading requests() already finds this request.
        requests.append(request);
        emit q.requestReceived(request);
    }

    FakeHttpResponse imageAnswer(const RecordedRequest &request, const QString &name, const Image &image) {
        FakeHttpResponse response;
        response.headers = {{"ETag", image.etag}};
        if (image.cacheControl)
            response.headers.append({QByteArray("Cache-Control"), *image.cacheControl});
        // Checked before the image's own status is used: a matching etag gives 304 even when the
        // image is set to answer 202. The answer then has the caching headers but no body.
        if (etagMatches(request.header("If-None-Match"), image.etag)) {
            response.status = 304;
            return response;
        }
        response.status = image.status;
        response.headers.append({QByteArray("Content-Type"), QByteArray("application/octet-stream")});
        response.framing = image.sendContentLength ? BodyFraming::ContentLength : BodyFraming::UntilClose;
        response.chunkDelayMs = image.chunkDelayMs;
        response.generatedSize = image.size;
        // The generator holds its own reference to the block's data, so it does not depend on the
        // cache or on the image entry while a download runs.
        response.bodyGenerator = [block = blockOf(name)](qint64 offset, qint64 length) {
            return imageRange(block, offset, length);
        };
        return response;
    }

    // Cached blocks stay valid when an image is replaced or resized, because their bytes depend on
    // the name only.
    QByteArray blockOf(const QString &name) {
        auto found = blocks.find(name);
        if (found == blocks.end())
            found = blocks.insert(name, imageBlock(name));
        return *found;
    }

    UpdateHostSimulator &q;
    // Null until listen has succeeded; port() gives 0 until then.
    std::unique_ptr<FakeHttpServer> server;
    QHash<QString, QJsonArray> catalogue;
    QHash<QString, QString> imageUrls; // by channel
    QByteArray versionBody = "{\"version\":\"0.0.24\"}";
    // A map, so that references handed out by image() stay valid when images are added.
    std::map<QString, Image> images;
    QHash<QString, QByteArray> blocks;
    QHash<QString, HttpFault> faults;
    QList<RecordedRequest> requests;
};

UpdateHostSimulator::UpdateHostSimulator(QObject *parent) : QObject(parent), d(std::make_unique<Private>(*this)) {}

UpdateHostSimulator::~UpdateHostSimulator() = default;

void UpdateHostSimulator::listen(quint16 port) {
    auto server = std::make_unique<FakeHttpServer>(
        [this](const RecordedRequest &request, const FakeHttpExchange &exchange) { d->handle(request, exchange); });
    server->setDropPolicy([this](const RecordedRequest &head) { return d->faults.value(head.path).dropRequest; });
    // Requests reported as dropped are recorded here, without passing through handle.
    connect(server.get(), &FakeHttpServer::requestDropped, this,
            [this](const RecordedRequest &request) { d->record(request); });
    server->listen(QHostAddress::LocalHost, port);
    // Kept only once listening has worked: if the line above throws, the new server is destroyed
    // and an earlier one stays in place.
    d->server = std::move(server);
}

quint16 UpdateHostSimulator::port() const {
    return d->server ? d->server->port() : 0;
}

// The port is read at the time of the call, so a URL made before listen, also one from addImage,
// carries port 0.
QUrl UpdateHostSimulator::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

void UpdateHostSimulator::setCatalogue(const QString &model, const QString &platform, const QString &installType,
                                       const QJsonArray &updates) {
    d->catalogue.insert(catalogueKey(model, platform, installType), updates);
    // Each image of ours that an entry releases installs that entry's version. Huge images are
    // left out: hashing them here would cost more than the tests that serve them need.
    constexpr qint64 HashedImageLimit = qint64{64} * 1024 * 1024;
    ReleasedImages::forget(model);
    for (const QJsonValue &entry : updates) {
        // Only the path is compared, not the host or port: any URL with the path "/images/a.img"
        // leads to the image "a.img".
        const QString path = QUrl(entry[QStringLiteral("url")].toString()).path();
        const QString version = entry[QStringLiteral("version")].toString();
        if (!path.startsWith(imagesPrefix) || version.isEmpty())
            continue;
        // Images have to be added before this call, as a name not found is skipped silently. The
        // hash is taken at the image's present size, so resizing it later needs another
        // setCatalogue. An image of exactly 64 MiB is still hashed.
        const auto found = d->images.find(path.mid(imagesPrefix.size()));
        if (found != d->images.end() && found->second.size <= HashedImageLimit)
            ReleasedImages::record(model, imageSha256(found->first), version);
    }
}

void UpdateHostSimulator::setImageUrl(const QString &channel, const QString &url) {
    d->imageUrls.insert(channel, url);
}

void UpdateHostSimulator::setVersionBody(const QByteArray &body) {
    d->versionBody = body;
}

// Adding a name again overwrites the image in place, so a reference from image() then shows the
// new values.
QUrl UpdateHostSimulator::addImage(const QString &name, const Image &image) {
    d->images.insert_or_assign(name, image);
    QUrl url = baseUrl();
    url.setPath(imagesPrefix + name);
    return url;
}

// Changes made through the reference take effect with the next request for the image.
UpdateHostSimulator::Image &UpdateHostSimulator::image(const QString &name) {
    const auto found = d->images.find(name);
    if (found == d->images.end())
        throw std::out_of_range("no simulated image named " + name.toStdString());
    return found->second;
}

// Needs no image of that name to exist; unlike the served body, the result is held whole in
// memory.
QByteArray UpdateHostSimulator::imageBytes(const QString &name, qint64 size) {
    return imageRange(imageBlock(name), 0, size);
}

// Uses the same imageRange as the served body, so the digest matches a complete download. An image
// of 100000 bytes is hashed as pieces of 65536 and 34464; one of size 0 gives the digest of empty
// input. An unknown name throws from image().
QByteArray UpdateHostSimulator::imageSha256(const QString &name) {
    const qint64 size = image(name).size;
    const QByteArray block = d->blockOf(name);
    Sha256Stream hash;
    for (qint64 offset = 0; offset < size; offset += blockSize)
        hash.addData(imageRange(block, offset, qMin(blockSize, size - offset)));
    return hash.result();
}

QHash<QString, HttpFault> &UpdateHostSimulator::faults() {
    return d->faults;
}

const QList<RecordedRequest> &UpdateHostSimulator::requests() const {
    return d->requests;
}

// Returns copies, which outlast clearRequests, whereas requests() refers to the live list.
QList<RecordedRequest> UpdateHostSimulator::requestsTo(const QString &path) const {
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : d->requests)
        if (request.path == path)
            result.append(request);
    return result;
}

void UpdateHostSimulator::clearRequests() {
    d->requests.clear();
}
