#pragma once

#include "core/miner/miner.h"

#include <QCoroTask>

#include <chrono>

// A miner of its own kind whose refresh and update do what a test says, without any network.
class FakeMiner final : public Miner {
    Q_OBJECT

public:
    explicit FakeMiner(const QString &host, int port = -1);
    static std::shared_ptr<FakeMiner> at(const QString &host) { return std::make_shared<FakeMiner>(host); }

    int kind() const override { return 7; }
    QString toString() const override { return QStringLiteral("FakeMiner@") + uri().toString(); }

    QCoro::Task<> refresh() override;
    using Miner::update;
    QCoro::Task<MinerTransfer> update(MinerPasswords passwords, QString channel, QString version) override;

    std::chrono::milliseconds refreshDuration{0};
    std::chrono::milliseconds updateDuration{50};
    bool updateResult = true;
    int refreshes = 0;
    int updates = 0;
    // The first of the passwords of the last update.
    QString lastPassword;
    QString lastChannel;
    QString lastVersion;

    // Updates of all fake miners running now, and the most at once.
    static int running;
    static int peakRunning;

    void markDone() { markFirstRefreshDone(); }
    // The catalogue offers `version` in `channel` from now on: an update plans to flash the miner.
    void offer(const QString &channel, const QString &version = QStringLiteral("2.0")) {
        m_updates << KorvelUpdate(channel, version, QStringLiteral("SorbexOS"),
                                  QStringLiteral("http://127.0.0.1/fw-%1.bin").arg(version));
        m_catalogueRead = true;
        emit changed();
    }
    // What a real miner's refresh and update change, then the change signal.
    void setInfo(const QStringList &info, const std::optional<QString> &fwVersion, const QList<KorvelUpdate> &updates) {
        m_info = info;
        m_fwVersion = fwVersion;
        m_updates = updates;
        m_catalogueRead = true;
        emit changed();
    }
    void changeStatus(bool hasProgress, const MinerStatusChange &change = {},
                      std::optional<MinerStatus::Stage> stage = std::nullopt) {
        m_status.set(hasProgress, change);
        if (stage)
            m_status.setStage(*stage);
        emit changed();
    }
    // As the owner of an update settles it.
    void setLastUpdate(const MinerUpdateOutcome &outcome) { settleUpdate(outcome); }
    void setRefreshFailure(const std::optional<MinerUpdateOutcome> &failure) {
        m_refreshFailure = failure;
        emit changed();
    }
};
