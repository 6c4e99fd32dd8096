#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The platform's protected credential storage for the current user. Secrets never fall back to a
// plain-text store.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret under key; none when there is none. Fails when the storage cannot be reached.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Fails with a text saying that the protected credential storage is unavailable.
    virtual QCoro::Task<> write(QString key, QString secret) = 0;
    // Removes the secret under key; none there is no failure. Fails when the storage cannot be reached.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The process-wide store: the keychain unless a test installed another.
    static CredentialStore &instance();
    static void setInstance(std::shared_ptr<CredentialStore> store);
};

// The system keychain through QtKeychain, its insecure fallback off.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};
