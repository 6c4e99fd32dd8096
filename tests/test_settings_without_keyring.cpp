/*
 * Checks how the miner password is read and written when no credential storage can be reached.
 * Most tests go through Settings, arrange the state by writing keys straight into the shared
 * PreferenceStore, and then look at the returned value or the Failure thrown out of runTask. One
 * test asks CredentialStore directly with the bus settings removed from the environment.
 */
#include "core/async/failure.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

// Runs with a session bus address that leads nowhere: no Secret Service, no keychain.
class TestSettingsWithoutKeyring : public QObject {
    Q_OBJECT

    QSettings &store() { return PreferenceStore::instance(); }

private slots:
    // Qt Test calls this before each test, so a key left by one, such as MinerPasswordSaved,
    // cannot change what the next one reads.
    void init() { store().clear(); }

    void readingFallsBackToPlainCopyThenDefault() {
        const auto s = runTask(Settings::getInstance());
        QCOMPARE(runTask(s->minerPassword()), QStringLiteral("pelko"));
        store().setValue(SettingsKeys::MinerPassword, QStringLiteral("from-an-old-install"));
        QCOMPARE(runTask(s->minerPassword()), QStringLiteral("from-an-old-install"));
    }

    void aSavedPasswordThatCannotBeReadIsAFailureNotTheDefault() {
        const auto s = runTask(Settings::getInstance());
        // The flag is set but no plain copy exists, so falling back to "pelko" would hide that a
        // saved password could not be read.
        store().setValue(SettingsKeys::MinerPasswordSaved, true);
        try {
            const QString password = runTask(s->minerPassword());
            QFAIL(qPrintable(QStringLiteral("read a password without a credential storage: ") + password));
        } catch (const Failure &failure) {
            QCOMPARE(failure.kind(), Failure::Kind::CredentialStore);
            QVERIFY2(failure.text().contains(QStringLiteral("protected credential storage is unavailable")),
                     qPrintable(failure.text()));
        }
    }

    // No bus at all: said at once, without D-Bus's half-minute attempt to start one.
    void withoutASessionBusTheStorageIsUnavailableAtOnce() {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir emptyRuntime;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Clearing the address is not enough, since D-Bus clients also look for a socket in the
        // runtime directory; an empty one offers none.
        qputenv("XDG_RUNTIME_DIR", emptyRuntime.path().toUtf8());
        QElapsedTimer clock;
        clock.start();
        try {
            // Bypasses Settings, which answers with the default when nothing is marked as saved.
            runTask(CredentialStore::instance().read(SettingsKeys::MinerPassword));
            QFAIL("read a password without any session bus");
        } catch (const Failure &failure) {
            QCOMPARE(failure.kind(), Failure::Kind::CredentialStore);
            QVERIFY2(failure.text().contains(QStringLiteral("no D-Bus session bus")), qPrintable(failure.text()));
        }
        // Two seconds leaves room for a slow machine yet stays far below the half-minute wait.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }

    void writingFailsAndStoresNothingInClear() {
        const auto s = runTask(Settings::getInstance());
        try {
            runTask(s->setMinerPassword(QStringLiteral("never-in-clear")));
            QFAIL("the write succeeded without a credential storage");
        } catch (const Failure &failure) {
            QVERIFY2(failure.text().contains(QStringLiteral("protected credential storage is unavailable")),
                     qPrintable(failure.text()));
        }
        QVERIFY(!store().contains(SettingsKeys::MinerPassword));
        store().sync();
        // Searching the raw file also catches the password under another key.
        QFile file(store().fileName());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains("never-in-clear"));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestSettingsWithoutKeyring)
#include "test_settings_without_keyring.moc"
