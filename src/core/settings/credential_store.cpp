#include "core/settings/credential_store.h"

#include "core/async/failure.h"
#include "core/settings/preference_store.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFileInfo>
#include <qt6keychain/keychain.h>

namespace {
std::shared_ptr<CredentialStore> &storeSlot() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

QString unavailable(const QKeychain::Job &job) {
    return QStringLiteral("The protected credential storage is unavailable: ") + job.errorString();
}

// On Linux the storage is the Secret Service on the session bus. Without a bus address, D-Bus
// would try to start a bus of its own: a wait of about half a minute, and a bus daemon left
// behind. Where the usual per-user bus exists its address is taken; where none does, the storage
// is unavailable at once.
void requireSessionBus() {
#if defined(Q_OS_LINUX)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString bus = runtime + QStringLiteral("/bus");
    if (!runtime.isEmpty() && QFileInfo(bus).exists()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + bus).toUtf8());
        return;
    }
    throw Failure::plain(QStringLiteral("The protected credential storage is unavailable: no D-Bus session bus "
                                        "(DBUS_SESSION_BUS_ADDRESS is not set), so no Secret Service can be reached"),
                         Failure::Kind::CredentialStore);
#endif
}
// The name of an entry in the system's store. QtKeychain files an entry of Windows' Credential
// Manager under its key alone, leaving the service out: a plain "miner_password" would be any
// program's entry of that name. There the service goes into the name, as the other systems keep it.
QString entryName(const QString &service, const QString &key) {
#ifdef Q_OS_WIN
    return service + QLatin1Char('/') + key;
#else
    Q_UNUSED(service)
    return key;
#endif
}
} // namespace

CredentialStore &CredentialStore::instance() {
    auto &store = storeSlot();
    if (!store)
        store = std::make_shared<KeychainCredentialStore>(PreferenceStore::storeName());
    return *store;
}

void CredentialStore::setInstance(std::shared_ptr<CredentialStore> store) {
    storeSlot() = std::move(store);
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    requireSessionBus();
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entryName(m_service, key));
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Failure::plain(unavailable(*job), Failure::Kind::CredentialStore);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString secret) {
    requireSessionBus();
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entryName(m_service, key));
    job->setTextData(secret);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throw Failure::plain(unavailable(*job), Failure::Kind::CredentialStore);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key) {
    requireSessionBus();
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entryName(m_service, key));
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Failure::plain(unavailable(*job), Failure::Kind::CredentialStore);
}
