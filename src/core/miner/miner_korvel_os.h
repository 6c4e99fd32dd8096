#pragma once

#include "core/korvel/korvel_update_cache.h"
#include "core/miner/miner.h"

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
    static constexpr quint16 Port = 80;
    // A host on the local network accepts or refuses a connection within milliseconds; an address
    // that has not within this has nobody there.
    static constexpr auto ConnectTimeout = std::chrono::milliseconds(1200);
    // The whole answer of an address that accepted.
    static constexpr auto ProbeTimeout = std::chrono::seconds(5);
    static inline const QString Marker = QStringLiteral("SorbexOS");

    // A miner at uri whose first refresh has started.
    static std::shared_ptr<MinerKorvelOS> create(QUrl uri);
    // The probe behind Miner::fromService.
    static QCoro::Task<std::shared_ptr<Miner>> probe(QString host);
    // Its two steps: the bare connection check, and the request to a host that accepted.
    static TcpConnectCheck::IPv4Check connectionCheck(quint32 ipv4);
    static QCoro::Task<std::shared_ptr<Miner>> probeAccepting(QString host);

    int kind() const override { return Kind; }
    QString toString() const override;

    QCoro::Task<> refresh() override;
    using Miner::update;
    QCoro::Task<MinerTransfer> update(MinerPasswords passwords, QString channel, QString version) override;

    const std::optional<QString> &token() const { return m_token; }

    // After a confirmed update the device restarts. It is asked again, quietly, until it reports
    // the new version or the wait runs out; the row then shows what the miner really runs. The looks
    // start soon and space out, doubling up to the interval: a device that restarts in seconds is
    // confirmed in seconds, one that takes minutes is not asked more often than every interval.
    struct RestartWatch {
        std::chrono::milliseconds firstDelay{1000};
        std::chrono::milliseconds interval{10000};
        std::chrono::milliseconds limit{300000};
        // The same watch for a wait of this length.
        RestartWatch within(std::chrono::milliseconds wait) const;
    };
    static void setRestartWatch(RestartWatch watch);
    static RestartWatch restartWatch();
    static inline const QString NotBackPrefix =
        QStringLiteral("Miner %1 did not report version %2 within %3 s of its update");
    // Whether the miner reported the version its last update installed, since that update.
    bool isBackWithNewVersion() const { return m_backWithNewVersion; }

    static inline const QString WrongPasswordPrefix =
        QStringLiteral("* Login failed : Wrong Password, server responded with: ");
    // After the wrong-password text when several passwords were refused; followed by their names.
    static inline const QString PasswordsTriedPrefix = QStringLiteral("; passwords tried: ");
    static inline const QString PasswordRefusedMessage =
        QStringLiteral("Miner %1 refused password \"%2\"; trying password \"%3\".");
    static inline const QString PasswordAcceptedMessage = QStringLiteral("Miner %1 accepted password \"%2\".");

    // The steps of an update.
    QCoro::Task<QString> requestToken(QString password);
    // Logs in with the passwords in the order for this miner, one attempt each, until one works. Only
    // a refusal (401 or 403) moves on to the next; any other failure ends the login.
    QCoro::Task<QString> logIn(MinerPasswords passwords);
    QCoro::Task<KorvelCacheEvent> getUpdateAsFileInfo(KorvelUpdate update);
    // The image opened for reading; it is streamed from disk to the device, never copied per miner.
    QCoro::Task<std::unique_ptr<QFile>> getUpdateAsFile(KorvelUpdate update);
    QCoro::Task<> sendUpdate(std::unique_ptr<QFile> image);

private:
    explicit MinerKorvelOS(QUrl uri);

    QCoro::Task<> refreshSteps();
    struct LoginAnswer {
        int status = 0;
        QString text;
    };
    QCoro::Task<LoginAnswer> sendLogin(QString password);
    static QString tokenOf(const LoginAnswer &answer);
    static QCoro::Task<> watchRestart(std::shared_ptr<MinerKorvelOS> self, QString version);
    QUrl endpoint(const QString &path) const;
    void setStatus(bool hasProgress, const MinerStatusChange &change = {});
    // Changes the stage alone; the next setStatus signals it.
    void setStage(MinerStatus::Stage stage);

    EventLog &m_logger;
    std::optional<QString> m_token;
    bool m_backWithNewVersion = false;
};
