#pragma once

#include "recorded_request.h"
#include "simulated_miner.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <memory>
#include <vector>

class FakeHttpServer;

// Plays the miners of a farm: SorbexOS miners, other web hosts and silent hosts, each listening on
// its own loopback address. Everything it receives is recorded.
class MinerSimulator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerSimulator)

public:
    explicit MinerSimulator(QObject *parent = nullptr);
    ~MinerSimulator() override;

    // Starts a miner on address:port (loopback only). Throws std::runtime_error when it cannot listen.
    SimulatedMiner &addMiner(const QHostAddress &address, quint16 port = 80);
    // `count` miners from `first` upward, one every `stride` addresses.
    void addMiners(const QHostAddress &first, int count, quint16 port = 80, int stride = 1);
    // A web server whose page lacks the marker.
    void addWebHost(const QHostAddress &address, const QByteArray &page, int status = 200, quint16 port = 80);
    // Accepts connections and never answers.
    void addSilentHost(const QHostAddress &address, quint16 port = 80);

    SimulatedMiner &miner(const QHostAddress &address);
    std::vector<SimulatedMiner *> miners();

    // Every request whose head arrived, in order; those dropped while coming in (by a fault or by the
    // client) are among them, with `complete` false when part of them was missing.
    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // The raw SHA-256 of the "file" part of every upload that arrived whole (answered or not), in
    // order of arrival; of one miner, or of all when `miner` is null.
    QList<QByteArray> imagesReceived(const QHostAddress &miner = QHostAddress()) const;

    // An upload that installs the image with this raw SHA-256 makes its miner report `version` as
    // "fw_version" from then on. An image not named here installs the version that a simulated
    // catalogue of this process released it as (ReleasedImages), or leaves the version as it was.
    void setImageVersion(const QByteArray &sha256, const QString &version);
    // When false, multipart bodies and part contents are not kept (sizes and hashes still are): for
    // benchmarks. Other bodies, such as a login's, are small and always kept.
    void setRecordBodies(bool record);

    // Number of "api/v1/firmware/update" requests being received now, and the largest number so far.
    int concurrentUploads() const { return m_concurrentUploads; }
    int peakConcurrentUploads() const { return m_peakConcurrentUploads; }

signals:
    void requestReceived(const RecordedRequest &request);

private:
    friend class MinerSimulatorPrivate;
    std::vector<std::unique_ptr<FakeHttpServer>> m_servers;
    std::vector<std::unique_ptr<SimulatedMiner>> m_miners;
    QList<RecordedRequest> m_requests;
    QHash<QByteArray, QString> m_imageVersions;
    bool m_recordBodies = true;
    int m_concurrentUploads = 0;
    int m_peakConcurrentUploads = 0;
};
