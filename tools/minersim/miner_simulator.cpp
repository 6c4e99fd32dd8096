/*
 * Serves simulated miners over HTTP by giving each one a FakeHttpServer whose callbacks lead back
 * into one MinerSimulator. A request is first counted and recorded, then matched with the fault
 * set for its path, and then answered from the miner's state, which an unlock or a firmware update
 * changes along the way. An update therefore needs a token from an earlier unlock. Web hosts and
 * silent hosts share the server list and the request log but have no miner state.
 */
#include "miner_simulator.h"

#include "fake_http_server.h"
#include "fault_answer.h"
#include "released_images.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>

namespace {

const QString pagePath = QStringLiteral("/");
const QString infoPath = QStringLiteral("/api/v1/info");
const QString unlockPath = QStringLiteral("/api/v1/unlock");
const QString updatePath = QStringLiteral("/api/v1/firmware/update");

const QString defaultModel = QStringLiteral("KX19 Pro");

const QByteArray defaultPage = "<!DOCTYPE html>\n<html><head><title>SorbexOS</title></head>\n"
                               "<body><h1>SorbexOS</h1><p>Miner web interface</p></body></html>\n";

FakeHttpResponse jsonAnswer(int status, const QJsonObject &object) {
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

FakeHttpResponse errorAnswer(int status, const QString &message) {
    return jsonAnswer(status, QJsonObject{{QStringLiteral("error"), message}});
}

// Fills the 16 bytes as four 32-bit words, which is why the length must stay a multiple of 4, and
// returns them as 32 hex digits.
QString newToken() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// The request handling of MinerSimulator, kept out of its header.
class MinerSimulatorPrivate final {
public:
    static void record(MinerSimulator &simulator, const RecordedRequest &request) {
        simulator.m_requests.append(request);
        emit simulator.requestReceived(request);
    }

    // Called with +1 when an upload starts arriving and with -1 when it ends; other paths don't
    // count. The peak never falls: two overlapping uploads take the current number through 1, 2,
    // 1, 0 and leave the peak at 2.
    static void countUploads(MinerSimulator &simulator, const RecordedRequest &head, int change) {
        if (head.path != updatePath)
            return;
        simulator.m_concurrentUploads += change;
        simulator.m_peakConcurrentUploads = qMax(simulator.m_peakConcurrentUploads, simulator.m_concurrentUploads);
    }

    static void recordAtMiner(MinerSimulator &simulator, SimulatedMiner &miner, const RecordedRequest &request) {
        ++miner.hits[request.path];
        record(simulator, request);
    }

    static void answerMiner(MinerSimulator &simulator, SimulatedMiner &miner, const RecordedRequest &request,
                            const FakeHttpExchange &exchange) {
        // Recording comes before the fault lookup, so a slot directly connected to requestReceived
        // can still change the fault that applies to this very request.
        recordAtMiner(simulator, miner, request);
        const HttpFault fault = miner.faults.value(request.path);
        // A fault that replaces the answer also turns off its effects: the answer is still built,
        // but no token becomes valid and no image counts as installed.
        const bool effects = !FaultAnswer::replacesAnswer(fault);
        FaultAnswer::send(exchange, fault, minerAnswer(simulator, miner, request, effects), &simulator);
    }

    // Returns the first match as a pointer into request.parts, so the result must not outlive the
    // request. Null when no part named file arrived in full.
    static const RecordedPart *filePart(const RecordedRequest &request) {
        const auto found = std::find_if(request.parts.cbegin(), request.parts.cend(),
                                        [](const RecordedPart &part) { return part.name == "file"; });
        return found == request.parts.cend() ? nullptr : &*found;
    }

    static FakeHttpResponse minerAnswer(const MinerSimulator &simulator, SimulatedMiner &miner,
                                        const RecordedRequest &request, bool effects) {
        if (request.path == pagePath)
            return pageAnswer(200, miner.page);
        if (request.path == infoPath)
            return request.method == "GET" ? jsonAnswer(200, miner.info) : errorAnswer(405, QStringLiteral("GET only"));
        if (request.path == unlockPath)
            return unlockAnswer(miner, request, effects);
        if (request.path == updatePath)
            return updateAnswer(simulator, miner, request, effects);
        return errorAnswer(404, QStringLiteral("not found"));
    }

    static FakeHttpResponse pageAnswer(int status, const QByteArray &page) {
        FakeHttpResponse response;
        response.status = status;
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        response.body = page;
        return response;
    }

    static FakeHttpResponse unlockAnswer(SimulatedMiner &miner, const RecordedRequest &request, bool effects) {
        if (request.method != "POST")
            return errorAnswer(405, QStringLiteral("POST only"));
        // A body that isn't a JSON object ends up here as an undefined value, so malformed JSON, a
        // missing pw and a pw of another type all give 400, not 403.
        const QJsonValue password = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("pw"));
        if (!password.isString())
            return errorAnswer(400, QStringLiteral("expected {\"pw\": password}"));
        if (password.toString() != miner.password)
            return errorAnswer(403, QStringLiteral("wrong password"));
        const QString token = newToken();
        // Tokens accumulate, so a new unlock leaves earlier ones valid. Without effects the token
        // in the answer is not stored, and a later update with it gets 401.
        if (effects)
            miner.validTokens.append(token);
        return jsonAnswer(200, QJsonObject{{QStringLiteral("token"), token}});
    }

    static FakeHttpResponse updateAnswer(const MinerSimulator &simulator, SimulatedMiner &miner,
                                         const RecordedRequest &request, bool effects) {
        if (request.method != "POST")
            return errorAnswer(405, QStringLiteral("POST only"));
        const QByteArray authorization = request.header("Authorization");
        const QByteArray bearer = "Bearer ";
        if (!authorization.startsWith(bearer) ||
            !miner.validTokens.contains(QString::fromLatin1(authorization.mid(bearer.size()))))
            return errorAnswer(401, QStringLiteral("unauthorized"));
        const RecordedPart *file = filePart(request);
        if (!file)
            return errorAnswer(400, QStringLiteral("expected a multipart body with a part named file"));
        if (effects) {
            ++miner.updatesInstalled;
            const auto named = simulator.m_imageVersions.constFind(file->sha256);
            // A version set with setImageVersion wins over the released one, which is looked up
            // under the model the miner reports at this moment. With neither, version stays empty
            // and fw_version keeps its value.
            const std::optional<QString> version =
                named != simulator.m_imageVersions.constEnd()
                    ? std::optional<QString>(*named)
                    : ReleasedImages::versionOf(miner.info.value(QStringLiteral("model")).toString(), file->sha256);
            if (version && !miner.faults.value(updatePath).keepVersion)
                miner.info.insert(QStringLiteral("fw_version"), *version);
        }
        QJsonObject answer;
        // An undefined value leaves the key out and the answer is {}; a JSON null would be sent as
        // null.
        if (!miner.after.isUndefined())
            answer.insert(QStringLiteral("after"), miner.after);
        return jsonAnswer(200, answer);
    }
};

MinerSimulator::MinerSimulator(QObject *parent) : QObject(parent) {}

MinerSimulator::~MinerSimulator() = default;

SimulatedMiner &MinerSimulator::addMiner(const QHostAddress &address, quint16 port) {
    // Held on the heap because the server's callbacks and the returned reference keep pointing at
    // it while m_miners grows.
    auto miner = std::make_unique<SimulatedMiner>();
    miner->address = address;
    miner->port = port;
    miner->page = defaultPage;
    miner->info =
        SimulatedMiner::defaultInfo(defaultModel, QStringLiteral("miner-") + address.toString().replace('.', '-'));
    SimulatedMiner *state = miner.get();
    auto server = std::make_unique<FakeHttpServer>(
        [this, state](const RecordedRequest &request, const FakeHttpExchange &exchange) {
            MinerSimulatorPrivate::answerMiner(*this, *state, request, exchange);
        });
    connect(server.get(), &FakeHttpServer::receivingStarted, this,
            [this](const RecordedRequest &head) { MinerSimulatorPrivate::countUploads(*this, head, 1); });
    connect(server.get(), &FakeHttpServer::receivingEnded, this,
            [this](const RecordedRequest &head) { MinerSimulatorPrivate::countUploads(*this, head, -1); });
    server->setDropPolicy([state](const RecordedRequest &head) { return state->faults.value(head.path).dropRequest; });
    connect(server.get(), &FakeHttpServer::requestDropped, this, [this, state](const RecordedRequest &request) {
        MinerSimulatorPrivate::recordAtMiner(*this, *state, request);
    });
    server->setRecordBodies(m_recordBodies);
    // The server and the miner are stored only after listen() returns; if it throws, both are
    // destroyed and the lists stay as they were.
    server->listen(address, port);
    m_servers.push_back(std::move(server));
    m_miners.push_back(std::move(miner));
    return *state;
}

void MinerSimulator::addMiners(const QHostAddress &first, int count, quint16 port, int stride) {
    bool isIPv4 = false;
    const quint32 start = first.toIPv4Address(&isIPv4);
    if (!isIPv4)
        throw std::runtime_error("miners need IPv4 addresses: " + first.toString().toStdString());
    for (int i = 0; i < count; ++i)
        addMiner(QHostAddress(start + static_cast<quint32>(i) * static_cast<quint32>(stride)), port);
}

// Page and status are copied into the handler, which answers every path and method alike. The
// requests are logged but belong to no miner, and uploads sent here don't enter the concurrency
// figures.
void MinerSimulator::addWebHost(const QHostAddress &address, const QByteArray &page, int status, quint16 port) {
    auto server = std::make_unique<FakeHttpServer>(
        [this, page, status](const RecordedRequest &request, const FakeHttpExchange &exchange) {
            MinerSimulatorPrivate::record(*this, request);
            exchange.respond(MinerSimulatorPrivate::pageAnswer(status, page));
        });
    connect(server.get(), &FakeHttpServer::requestDropped, this,
            [this](const RecordedRequest &request) { MinerSimulatorPrivate::record(*this, request); });
    server->setRecordBodies(m_recordBodies);
    server->listen(address, port);
    m_servers.push_back(std::move(server));
}

void MinerSimulator::addSilentHost(const QHostAddress &address, quint16 port) {
    auto server = std::make_unique<FakeHttpServer>([this](const RecordedRequest &request, const FakeHttpExchange &) {
        MinerSimulatorPrivate::record(*this, request);
    });
    connect(server.get(), &FakeHttpServer::requestDropped, this,
            [this](const RecordedRequest &request) { MinerSimulatorPrivate::record(*this, request); });
    server->setRecordBodies(m_recordBodies);
    server->listen(address, port);
    m_servers.push_back(std::move(server));
}

// Compares the address alone: with two miners on one address but different ports, the one added
// first is returned.
SimulatedMiner &MinerSimulator::miner(const QHostAddress &address) {
    for (const auto &miner : m_miners)
        if (miner->address == address)
            return *miner;
    throw std::out_of_range("no simulated miner at " + address.toString().toStdString());
}

std::vector<SimulatedMiner *> MinerSimulator::miners() {
    std::vector<SimulatedMiner *> result;
    result.reserve(m_miners.size());
    for (const auto &miner : m_miners)
        result.push_back(miner.get());
    return result;
}

QList<RecordedRequest> MinerSimulator::requestsTo(const QString &path) const {
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests)
        if (request.path == path)
            result.append(request);
    return result;
}

// Requests are logged before they are answered, so an upload refused with 401 is included too, and
// the same image sent twice appears twice. A whole request without a file part adds nothing.
QList<QByteArray> MinerSimulator::imagesReceived(const QHostAddress &miner) const {
    QList<QByteArray> hashes;
    for (const RecordedRequest &request : m_requests) {
        if (request.path != updatePath || !request.complete || (!miner.isNull() && request.localAddress != miner))
            continue;
        if (const RecordedPart *file = MinerSimulatorPrivate::filePart(request))
            hashes.append(file->sha256);
    }
    return hashes;
}

// Naming an image again replaces its version. The table is read at install time, so miners already
// updated keep what they report.
void MinerSimulator::setImageVersion(const QByteArray &sha256, const QString &version) {
    m_imageVersions.insert(sha256, version);
}

// The member covers servers added later, the loop those that already exist.
void MinerSimulator::setRecordBodies(bool record) {
    m_recordBodies = record;
    for (const auto &server : m_servers)
        server->setRecordBodies(record);
}
