#pragma once

#include "core/miner/miner_passwords.h"
#include "core/settings/preferences.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class MinerScanRange;
class QSettings;

namespace SettingsLimits {
inline constexpr qint64 MaxSelfRefreshSeconds = Preferences::MaxSelfRefreshSeconds;
inline constexpr qint64 MinRolloutHealthWaitSeconds = Preferences::MinRolloutHealthWaitSeconds;
inline constexpr qint64 MaxRolloutHealthWaitSeconds = Preferences::MaxRolloutHealthWaitSeconds;
} // namespace SettingsLimits

// The store's keys, from the one table of preferences.
namespace SettingsKeys {
inline const QString &ScanIntervalFirst = Preferences::ScanIntervalFirst.key;
inline const QString &ScanIntervalLast = Preferences::ScanIntervalLast.key;
inline const QString &ScanRanges = Preferences::ScanRanges.key;
inline const QString &MinerPassword = Preferences::MinerPassword.key;
inline const QString &MinerPasswordSaved = Preferences::MinerPasswordSaved.key;
inline const QString &MinerPasswordList = Preferences::MinerPasswordList.key;
inline const QString &SoftwareChannel = Preferences::SoftwareChannel.key;
inline const QString &SelfRefreshInterval = Preferences::SelfRefreshInterval.key;
inline const QString &MaxParallelUpdates = Preferences::MaxParallelUpdates.key;
inline const QString &Language = Preferences::Language.key;
inline const QString &FleetCompactRows = Preferences::FleetCompactRows.key;
inline const QString &FleetColumns = Preferences::FleetColumns.key;
inline const QString &RolloutCanary = Preferences::RolloutCanary.key;
inline const QString &RolloutHaltPercent = Preferences::RolloutHaltPercent.key;
inline const QString &RolloutHealthWait = Preferences::RolloutHealthWait.key;
} // namespace SettingsKeys

namespace SettingsDefaults {
inline const QString ScanIntervalFirst = QStringLiteral("192.168.1.2");
inline const QString ScanIntervalLast = QStringLiteral("192.168.1.254");
// The miners' factory password; a default setting, kept in one place.
inline const QString MinerPassword = QStringLiteral("pelko");
inline const QString SoftwareChannel = QStringLiteral("latest");
// The shell starts in English until a language is chosen.
inline const QString Language = QStringLiteral("en");
inline constexpr std::chrono::seconds SelfRefreshInterval{30};
inline constexpr int MaxParallelUpdates = 2;
inline constexpr bool FleetCompactRows = false;
inline const QString FleetColumns = QStringLiteral("none");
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
    // The ranges scanned after the first; entries that are not ranges (an edit outside the program)
    // are left out.
    QStringList scanRanges() const;
    // Every range of the settings as one: the first (scan_interval_first to scan_interval_last)
    // alone, as ever, when there are no others; otherwise all of them, each address once. Fails as
    // MinerScanRange::fromInterval does for a bound that is not IPv4.
    std::shared_ptr<const MinerScanRange> scanRange() const;
    QCoro::Task<QString> minerPassword() const;
    QString softwareChannel() const;
    std::chrono::seconds selfRefreshInterval() const;
    int maxParallelUpdates() const;
    bool fleetCompactRows() const;
    // "labels", "mac,labels", "mac" or "none"; the default for anything else.
    QString fleetColumns() const;
    // The canary as stored ("3" or "5%"); the default for anything the checks would refuse.
    QString rolloutCanary() const;
    int rolloutHaltPercent() const;
    std::chrono::seconds rolloutHealthWait() const;
    QString language() const;

    // The value of a preference of the table as text, as its getter reads it (so the default when
    // nothing usable is stored); none for the miner password, which is never shown, and for
    // bookkeeping entries.
    std::optional<QString> text(const Preference &preference) const;
    // Stores a text that passed the preference's check, through the preference's setter. Fails for a
    // bookkeeping entry.
    QCoro::Task<bool> setText(const Preference &preference, QString text);

    QCoro::Task<bool> setScanIntervalFirst(QHostAddress address);
    QCoro::Task<bool> setScanIntervalLast(QHostAddress address);
    // None removes the key, so that the store of a single range stays as older versions wrote it.
    QCoro::Task<bool> setScanRanges(QStringList ranges);
    QCoro::Task<bool> setMinerPassword(QString password);
    QCoro::Task<bool> setSoftwareChannel(QString channel);
    QCoro::Task<bool> setSelfRefreshInterval(std::chrono::microseconds interval);
    QCoro::Task<bool> setMaxParallelUpdates(int limit);
    QCoro::Task<bool> setFleetCompactRows(bool compact);
    QCoro::Task<bool> setFleetColumns(QString columns);
    QCoro::Task<bool> setRolloutCanary(QString canary);
    QCoro::Task<bool> setRolloutHaltPercent(int percent);
    QCoro::Task<bool> setRolloutHealthWait(std::chrono::seconds wait);
    QCoro::Task<bool> setLanguage(QString languageCode);

    // Several miner passwords, for farms whose machines came in batches. The first is always the
    // default one above, under its old key; the others follow in the order they are tried. Names
    // are shown and logged, values never: they live in the credential storage alone.
    static inline const QString PasswordAddedMessage = QStringLiteral("Miner password \"%1\" added.");
    static inline const QString PasswordChangedMessage = QStringLiteral("Miner password \"%1\" changed.");
    static inline const QString PasswordRenamedMessage = QStringLiteral("Miner password \"%1\" renamed to \"%2\".");
    static inline const QString PasswordRemovedMessage = QStringLiteral("Miner password \"%1\" removed.");
    static inline const QString PasswordMovedMessage = QStringLiteral("Miner password \"%1\" moved to place %2.");
    static inline const QString PasswordMissingMessage =
        QStringLiteral("Miner password \"%1\" is not in the protected credential storage; it is not tried.");
    static inline const QString PasswordNameTakenMessage =
        QStringLiteral("A miner password named \"%1\" already exists.");
    static inline const QString PasswordNameFormMessage =
        QStringLiteral("A password's name is at most 64 characters, without control characters.");
    static inline const QString PasswordUnknownMessage = QStringLiteral("There is no miner password named \"%1\".");
    static inline const QString PasswordDefaultFixedMessage =
        QStringLiteral("The default miner password keeps its name and its first place; only its value changes.");
    static constexpr qsizetype MaxPasswordNameLength = 64;

    // The names in the order tried, the default first.
    QStringList minerPasswordNames() const;
    // Every password with its value, read once for an update. Fails as minerPassword does when the
    // storage cannot be read; a listed password the storage no longer holds is logged and left out.
    QCoro::Task<MinerPasswords> minerPasswords() const;
    // The message for a name that a new password (or the one named `renamed`) cannot take; none
    // when it can. Names differ in more than their case.
    std::optional<QString> checkMinerPasswordName(const QString &name, const QString &renamed = {}) const;
    // Each fails with the message above that says why, and logs what it changed.
    QCoro::Task<> addMinerPassword(QString name, QString value);
    QCoro::Task<> changeMinerPassword(QString name, QString value);
    QCoro::Task<> renameMinerPassword(QString from, QString to);
    QCoro::Task<> removeMinerPassword(QString name);
    // One place up (negative offset) or down; false when it is already at that end.
    bool moveMinerPassword(const QString &name, int offset);

private:
    struct StoredPassword {
        QString name;
        int id = 0;
    };
    QList<StoredPassword> storedPasswords() const;
    void writeStoredPasswords(const QList<StoredPassword> &passwords);
    qsizetype storedIndexOf(const QString &name) const;
    static QString credentialKey(int id);

    QHostAddress readAddress(const QString &key, const QHostAddress &fallback) const;
    std::optional<qint64> readInteger(const QString &key) const;
    bool write(const QString &key, const QVariant &value);

    QSettings &m_store;
    QHostAddress m_defaultFirst;
    QHostAddress m_defaultLast;
};
