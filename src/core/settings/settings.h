#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <memory>

class QSettings;

namespace SettingsLimits {
// The refresh timer counts milliseconds in a signed 32-bit integer.
inline constexpr qint64 MaxSelfRefreshSeconds = 2147483;
// A day: a device that has not come back by then is not coming back.
inline constexpr qint64 MaxRolloutHealthWaitSeconds = 86400;
} // namespace SettingsLimits

// Every preference key of the program.
namespace SettingsKeys {
inline const QString ScanIntervalFirst = QStringLiteral("scan_interval_first");
inline const QString ScanIntervalLast = QStringLiteral("scan_interval_last");
inline const QString MinerPassword = QStringLiteral("miner_password");
// Set once a miner password has been saved in the credential storage; never the password itself.
// With the storage unreachable it tells "nothing saved, the default applies" from "saved, unreadable".
inline const QString MinerPasswordSaved = QStringLiteral("miner_password_saved");
inline const QString SoftwareChannel = QStringLiteral("software_channel");
inline const QString SelfRefreshInterval = QStringLiteral("self_refresh_interval");
inline const QString MaxParallelUpdates = QStringLiteral("max_parallel_updates");
inline const QString Language = QStringLiteral("language");
// Whether the fleet screen draws its rows one line high.
inline const QString FleetCompactRows = QStringLiteral("fleet_compact_rows");
// Staged rollouts: the canary wave ("3" miners or "5%"), the failed share in percent that halts a
// rollout, and the seconds a wave's miners have to come back with the new version.
inline const QString RolloutCanary = QStringLiteral("rollout_canary");
inline const QString RolloutHaltPercent = QStringLiteral("rollout_halt_percent");
inline const QString RolloutHealthWait = QStringLiteral("rollout_health_wait");
} // namespace SettingsKeys

namespace SettingsDefaults {
inline const QString ScanIntervalFirst = QStringLiteral("192.168.1.2");
inline const QString ScanIntervalLast = QStringLiteral("192.168.1.254");
// The miners' factory password; a default setting, kept in one place.
inline const QString MinerPassword = QStringLiteral("pelko");
inline const QString SoftwareChannel = QStringLiteral("latest");
inline constexpr std::chrono::seconds SelfRefreshInterval{30};
inline constexpr int MaxParallelUpdates = 2;
inline constexpr bool FleetCompactRows = false;
inline constexpr int RolloutCanary = 3;
inline constexpr int RolloutHaltPercent = 10;
inline constexpr std::chrono::seconds RolloutHealthWait{300};
} // namespace SettingsDefaults

// The typed view of the preferences over the one preference store, with the miner password in
// the protected credential storage.
class Settings final {
public:
    static QCoro::Task<std::unique_ptr<Settings>> getInstance();

    explicit Settings(QSettings &store);

    QHostAddress scanIntervalFirst() const;
    QHostAddress scanIntervalLast() const;
    QCoro::Task<QString> minerPassword() const;
    QString softwareChannel() const;
    std::chrono::seconds selfRefreshInterval() const;
    int maxParallelUpdates() const;
    bool fleetCompactRows() const;
    // The canary as stored ("3" or "5%"); the default for anything the checks would refuse.
    QString rolloutCanary() const;
    int rolloutHaltPercent() const;
    std::chrono::seconds rolloutHealthWait() const;

    QCoro::Task<bool> setScanIntervalFirst(const QHostAddress &address);
    QCoro::Task<bool> setScanIntervalLast(const QHostAddress &address);
    QCoro::Task<bool> setMinerPassword(const QString &password);
    QCoro::Task<bool> setSoftwareChannel(const QString &channel);
    QCoro::Task<bool> setSelfRefreshInterval(std::chrono::microseconds interval);
    QCoro::Task<bool> setMaxParallelUpdates(int limit);
    QCoro::Task<bool> setFleetCompactRows(bool compact);
    QCoro::Task<bool> setRolloutCanary(const QString &canary);
    QCoro::Task<bool> setRolloutHaltPercent(int percent);
    QCoro::Task<bool> setRolloutHealthWait(std::chrono::seconds wait);

private:
    QHostAddress readAddress(const QString &key, const QHostAddress &fallback) const;
    std::optional<qint64> readInteger(const QString &key) const;
    bool write(const QString &key, const QVariant &value);

    QSettings &m_store;
    QHostAddress m_defaultFirst;
    QHostAddress m_defaultLast;
};
