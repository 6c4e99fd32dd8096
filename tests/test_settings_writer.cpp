#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "memory_credential_store.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace std::chrono_literals;

namespace {
SettingsValues someValues() {
    SettingsValues values;
    values.scanIntervalFirst = QHostAddress(QStringLiteral("10.0.0.1"));
    values.scanIntervalLast = QHostAddress(QStringLiteral("10.0.0.9"));
    values.minerPassword = QStringLiteral("s3cret");
    values.softwareChannel = QStringLiteral("stable");
    values.selfRefreshInterval = 45s;
    values.maxParallelUpdates = 4;
    values.rolloutCanary = QStringLiteral("5%");
    values.rolloutHaltPercent = 25;
    values.rolloutHealthWait = 90s;
    return values;
}
} // namespace

class TestSettingsWriter : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> m_credentials;
    QSettings &store() { return PreferenceStore::instance(); }
    std::shared_ptr<Settings> settings() { return runTask(Settings::getInstance()); }

private slots:
    void init() {
        store().clear();
        m_credentials = std::make_shared<MemoryCredentialStore>();
        CredentialStore::setInstance(m_credentials);
    }

    void storesEveryValue() {
        QCOMPARE(runTask(SettingsWriter::writeAll(settings(), someValues())), std::nullopt);
        const auto s = settings();
        QCOMPARE(s->scanIntervalFirst().toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(s->scanIntervalLast().toString(), QStringLiteral("10.0.0.9"));
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password")), QStringLiteral("s3cret"));
        QCOMPARE(s->softwareChannel(), QStringLiteral("stable"));
        QCOMPARE(s->selfRefreshInterval(), 45s);
        QCOMPARE(s->maxParallelUpdates(), 4);
        QCOMPARE(s->rolloutCanary(), QStringLiteral("5%"));
        QCOMPARE(s->rolloutHaltPercent(), 25);
        QCOMPARE(s->rolloutHealthWait(), 90s);
    }

    // A form that could not read the stored password leaves it as it is.
    void withoutAPasswordTheStoredOneIsKept() {
        m_credentials->secrets.insert(QStringLiteral("miner_password"), QStringLiteral("kept"));
        SettingsValues values = someValues();
        values.minerPassword.reset();
        QCOMPARE(runTask(SettingsWriter::writeAll(settings(), values)), std::nullopt);
        QCOMPARE(m_credentials->writeCount, 0);
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password")), QStringLiteral("kept"));
        QCOMPARE(settings()->rolloutHealthWait(), 90s);
        QCOMPARE(settings()->scanIntervalLast().toString(), QStringLiteral("10.0.0.9"));
    }

    void failedWriteIsReportedAndTheOthersStillComplete() {
        m_credentials->failWrites = true;
        const auto message = runTask(SettingsWriter::writeAll(settings(), someValues()));
        QCOMPARE(message.value_or(QString()),
                 QStringLiteral("Failed to save settings: The protected credential storage is unavailable: locked"));
        QCOMPARE(settings()->maxParallelUpdates(), 4);
    }

    // Runs last: the store is left unwritable.
    void refusedWriteIsReported() {
        store().sync();
#ifdef Q_OS_WIN
        // The store is a registry key that it holds open. Deleted, the open key takes no value; its
        // parent made again as a volatile key refuses a lasting child, so no new one can take it either.
        // Only the tests' own key, and removed at the end: while it is there, no later run could store.
        QCOMPARE(PreferenceStore::storeName(), QStringLiteral("Tavro-test"));
        const std::wstring parentKey = L"Software\\" + PreferenceStore::storeName().toStdWString();
        const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, parentKey.c_str());
        QVERIFY(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND);
        HKEY parent = nullptr;
        QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, parentKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &parent, nullptr),
                 ERROR_SUCCESS);
        RegCloseKey(parent);
        const auto removeParent = qScopeGuard([&parentKey] { RegDeleteTreeW(HKEY_CURRENT_USER, parentKey.c_str()); });
#else
        const QString file = store().fileName();
        QFile::remove(file);
        // A directory where the file should be: even root cannot write the store there.
        QVERIFY(QDir().mkpath(file));
#endif
        const auto message = runTask(SettingsWriter::writeAll(settings(), someValues()));
        QCOMPARE(message.value_or(QString()), QStringLiteral("Failed to save settings."));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestSettingsWriter)
#include "test_settings_writer.moc"
