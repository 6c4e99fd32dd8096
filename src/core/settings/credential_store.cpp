#include "settings/credential_store.h"

#include "async/failure.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {
std::shared_ptr<CredentialStore> &storeSlot() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

QString unavailable(const QKeychain::Job &job) {
    return QStringLiteral("The protected credential storage is unavailable: ") + job.errorString();
}
} // namespace

CredentialStore &CredentialStore::instance() {
    auto &store = storeSlot();
    if (!store)
        store = std::make_shared<KeychainCredentialStore>(QStringLiteral("Tavro"));
    return *store;
}

void CredentialStore::setInstance(std::shared_ptr<CredentialStore> store) { storeSlot() = std::move(store); }

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(const QString &key) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Failure::plain(unavailable(*job));
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(const QString &key, const QString &secret) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(secret);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throw Failure::plain(unavailable(*job));
}
