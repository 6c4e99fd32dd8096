#pragma once

#include "korvel/korvel_update_cache.h"
#include "miner/miner.h"

#include <QFile>

#include <memory>

class EventLog;
class QNetworkRequest;

// A miner whose web interface belongs to the SorbexOS firmware: reads the device's information,
// asks the catalogue for its updates and installs one on request.
class MinerKorvelOS final : public Miner {
    Q_OBJECT

public:
    static constexpr int Kind = 1;
    // A host on the local network accepts or refuses a connection within milliseconds; an address
    // that has not within this has nobody there.
    static constexpr auto ConnectTimeout = std::chrono::milliseconds(1200);
    // The whole answer of an address that accepted.
    static constexpr auto ProbeTimeout = std::chrono::seconds(5);
    static inline const QString Marker = QStringLiteral("SorbexOS");

    // A miner at uri whose first refresh has started.
    static std::shared_ptr<MinerKorvelOS> create(const QUrl &uri);
    // The probe behind Miner::fromService.
    static QCoro::Task<std::shared_ptr<Miner>> probe(const QString &host);

    int kind() const override { return Kind; }
    QString toString() const override;

    QCoro::Task<> refresh() override;
    QCoro::Task<bool> update(QString password, QString channel) override;

    const std::optional<QString> &token() const { return m_token; }

    // The steps of an update.
    QCoro::Task<QString> requestToken(QString password);
    QCoro::Task<KorvelCacheEvent> getUpdateAsFileInfo(KorvelUpdate update);
    // The image opened for reading; it is streamed from disk to the device, never copied per miner.
    QCoro::Task<std::unique_ptr<QFile>> getUpdateAsFile(KorvelUpdate update);
    QCoro::Task<> sendUpdate(std::unique_ptr<QFile> image);

private:
    explicit MinerKorvelOS(QUrl uri);

    QCoro::Task<> refreshSteps();
    QUrl endpoint(const QString &path) const;
    void setStatus(bool hasProgress, const MinerStatusChange &change = {});
    // Changes the stage alone; the next setStatus signals it.
    void setStage(MinerStatus::Stage stage);

    EventLog &m_logger;
    std::optional<QString> m_token;
};
