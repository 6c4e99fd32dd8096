#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "memory_credential_store.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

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

    void storesAllSix() {
        QCOMPARE(runTask(SettingsWriter::writeAll(settings(), someValues())), std::nullopt);
        const auto s = settings();
        QCOMPARE(s->scanIntervalFirst().toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(s->scanIntervalLast().toString(), QStringLiteral("10.0.0.9"));
        QCOMPARE(m_credentials->secrets.value(QStringLiteral("miner_password")), QStringLiteral("s3cret"));
        QCOMPARE(s->softwareChannel(), QStringLiteral("stable"));
        QCOMPARE(s->selfRefreshInterval(), 45s);
        QCOMPARE(s->maxParallelUpdates(), 4);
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
        const QString file = store().fileName();
        QFile::remove(file);
        // A directory where the file should be: even root cannot write the store there.
        QVERIFY(QDir().mkpath(file));
        const auto message = runTask(SettingsWriter::writeAll(settings(), someValues()));
        QCOMPARE(message.value_or(QString()), QStringLiteral("Failed to save settings."));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestSettingsWriter)
#include "test_settings_writer.moc"
