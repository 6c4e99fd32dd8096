#include "core/settings/settings.h"

#include "core/async/failure.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings_validator.h"

#include <QSettings>

QCoro::Task<std::unique_ptr<Settings>> Settings::getInstance() {
    QSettings &store = PreferenceStore::instance();
    if (store.status() == QSettings::AccessError)
        throw Failure::plain(QStringLiteral("The preference store cannot be opened: ") + store.fileName());
    co_return std::make_unique<Settings>(store);
}

Settings::Settings(QSettings &store)
    : m_store(store), m_defaultFirst(SettingsDefaults::ScanIntervalFirst),
      m_defaultLast(SettingsDefaults::ScanIntervalLast) {}

QHostAddress Settings::readAddress(const QString &key, const QHostAddress &fallback) const {
    const QVariant value = m_store.value(key);
    if (value.typeId() != QMetaType::QString)
        return fallback;
    // Four decimal groups without leading zeros, as the settings screen stores them. A lenient
    // reading would scan another network: "010.0.0.1" is 8.0.0.1 in octal, "10.1" is 10.0.0.1.
    return SettingsValidator::toAddress(value.toString()).value_or(fallback);
}

std::optional<qint64> Settings::readInteger(const QString &key) const {
    const QVariant value = m_store.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        // Text-based stores give integers back as their decimal text; anything else is not one.
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QHostAddress Settings::scanIntervalFirst() const {
    return readAddress(SettingsKeys::ScanIntervalFirst, m_defaultFirst);
}

QHostAddress Settings::scanIntervalLast() const {
    return readAddress(SettingsKeys::ScanIntervalLast, m_defaultLast);
}

QCoro::Task<QString> Settings::minerPassword() const {
    std::optional<QString> stored;
    std::optional<Failure> unreachable;
    try {
        stored = co_await CredentialStore::instance().read(SettingsKeys::MinerPassword);
    } catch (const Failure &failure) {
        unreachable = failure;
    }
    if (stored)
        co_return *stored;
    const QVariant legacy = m_store.value(SettingsKeys::MinerPassword);
    if (legacy.typeId() == QMetaType::QString)
        co_return legacy.toString();
    // A password was saved and cannot be read now: the default would only be refused by every
    // miner as a wrong password, hiding the real cause.
    if (unreachable && m_store.value(SettingsKeys::MinerPasswordSaved).toBool())
        throw Failure::plain(unreachable->text(), Failure::Kind::CredentialStore);
    co_return SettingsDefaults::MinerPassword;
}

QString Settings::softwareChannel() const {
    const QVariant value = m_store.value(SettingsKeys::SoftwareChannel);
    return value.typeId() == QMetaType::QString ? value.toString() : SettingsDefaults::SoftwareChannel;
}

std::chrono::seconds Settings::selfRefreshInterval() const {
    const auto seconds = readInteger(SettingsKeys::SelfRefreshInterval);
    if (!seconds || *seconds < 0)
        return SettingsDefaults::SelfRefreshInterval;
    return std::chrono::seconds(std::min<qint64>(*seconds, SettingsLimits::MaxSelfRefreshSeconds));
}

int Settings::maxParallelUpdates() const {
    const auto limit = readInteger(SettingsKeys::MaxParallelUpdates);
    // A limit below 1 would make every bulk update wait for ever.
    if (!limit || *limit < Preferences::MaxParallelUpdates.check.minimum ||
        *limit > Preferences::MaxParallelUpdates.check.maximum)
        return SettingsDefaults::MaxParallelUpdates;
    return static_cast<int>(*limit);
}

bool Settings::fleetCompactRows() const {
    const QVariant value = m_store.value(SettingsKeys::FleetCompactRows);
    // Text-based stores give a boolean back as "true" or "false".
    if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::QString)
        return value.toBool();
    return SettingsDefaults::FleetCompactRows;
}

QString Settings::rolloutCanary() const {
    const QVariant value = m_store.value(SettingsKeys::RolloutCanary);
    if (!SettingsValidator::check(SettingsFields::RolloutCanary, value.toString()))
        return value.toString().trimmed();
    return QString::number(SettingsDefaults::RolloutCanary);
}

int Settings::rolloutHaltPercent() const {
    const auto percent = readInteger(SettingsKeys::RolloutHaltPercent);
    if (!percent || *percent < 0 || *percent > 100)
        return SettingsDefaults::RolloutHaltPercent;
    return static_cast<int>(*percent);
}

std::chrono::seconds Settings::rolloutHealthWait() const {
    const auto seconds = readInteger(SettingsKeys::RolloutHealthWait);
    if (!seconds || *seconds < 1 || *seconds > SettingsLimits::MaxRolloutHealthWaitSeconds)
        return SettingsDefaults::RolloutHealthWait;
    return std::chrono::seconds(*seconds);
}

bool Settings::write(const QString &key, const QVariant &value) {
    m_store.setValue(key, value);
    m_store.sync();
    return m_store.status() == QSettings::NoError;
}

QCoro::Task<bool> Settings::setScanIntervalFirst(QHostAddress address) {
    co_return write(SettingsKeys::ScanIntervalFirst, address.toString());
}

QCoro::Task<bool> Settings::setScanIntervalLast(QHostAddress address) {
    co_return write(SettingsKeys::ScanIntervalLast, address.toString());
}

QCoro::Task<bool> Settings::setMinerPassword(QString password) {
    co_await CredentialStore::instance().write(SettingsKeys::MinerPassword, password);
    m_store.remove(SettingsKeys::MinerPassword);
    m_store.setValue(SettingsKeys::MinerPasswordSaved, true);
    m_store.sync();
    co_return true;
}

QCoro::Task<bool> Settings::setSoftwareChannel(QString channel) {
    co_return write(SettingsKeys::SoftwareChannel, channel);
}

QCoro::Task<bool> Settings::setSelfRefreshInterval(std::chrono::microseconds interval) {
    co_return write(SettingsKeys::SelfRefreshInterval,
                    static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(interval).count()));
}

QCoro::Task<bool> Settings::setMaxParallelUpdates(int limit) {
    co_return write(SettingsKeys::MaxParallelUpdates, limit);
}

QCoro::Task<bool> Settings::setFleetCompactRows(bool compact) {
    co_return write(SettingsKeys::FleetCompactRows, compact);
}

QCoro::Task<bool> Settings::setRolloutCanary(QString canary) {
    co_return write(SettingsKeys::RolloutCanary, canary.trimmed());
}

QCoro::Task<bool> Settings::setRolloutHaltPercent(int percent) {
    co_return write(SettingsKeys::RolloutHaltPercent, percent);
}

QCoro::Task<bool> Settings::setRolloutHealthWait(std::chrono::seconds wait) {
    co_return write(SettingsKeys::RolloutHealthWait, static_cast<qint64>(wait.count()));
}
