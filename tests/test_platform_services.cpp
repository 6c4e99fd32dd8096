#include "app/platform_services.h"
#include "core/async/failure.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <stdexcept>

Q_DECLARE_METATYPE(Platform)

namespace {

PlatformService serviceNamed(const QList<PlatformService> &services, const QString &name) {
    for (const PlatformService &service : services)
        if (service.name == name)
            return service;
    throw std::runtime_error("no such service");
}

// Sets a variable for one test and puts back what was there.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// A program's file name as PATH look-ups find it: Windows looks for the name with an executable suffix.
QString programFileName(const QString &name) {
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

} // namespace

class TestPlatformServices final : public QObject {
    Q_OBJECT

private slots:
    void everySystemRegistersTheServicesInUse_data() {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("Linux") << Platform::Linux;
        QTest::newRow("Windows") << Platform::Windows;
        QTest::newRow("macOS") << Platform::MacOS;
    }

    void everySystemRegistersTheServicesInUse() {
        QFETCH(Platform, platform);
        QStringList names;
        for (const PlatformService &service : PlatformServices::forPlatform(platform))
            names.append(service.name);
        QCOMPARE(names, (QStringList{QStringLiteral("preference store"), QStringLiteral("application paths"),
                                     QStringLiteral("URL opening")}));
    }

    void thisBuildUsesItsSystemsList() {
#if defined(Q_OS_WIN)
        QCOMPARE(PlatformServices::current(), Platform::Windows);
#elif defined(Q_OS_MACOS)
        QCOMPARE(PlatformServices::current(), Platform::MacOS);
#else
        QCOMPARE(PlatformServices::current(), Platform::Linux);
#endif
    }

    void aFailingServiceIsReportedAndTheOthersStillRegister() {
        QStringList calls;
        const QList<PlatformService> services{
            {QStringLiteral("first"), [&calls] { calls.append(QStringLiteral("first")); }},
            {QStringLiteral("second"), [] { throw Failure::plain(QStringLiteral("no store")); }},
            {QStringLiteral("third"), [] { throw std::runtime_error("broken"); }},
            {QStringLiteral("fourth"), [&calls] { calls.append(QStringLiteral("fourth")); }},
        };
        QStringList reports;
        const QStringList registered =
            PlatformServices::registerAll(services, [&reports](const QString &text) { reports.append(text); });
        QCOMPARE(registered, (QStringList{QStringLiteral("first"), QStringLiteral("fourth")}));
        QCOMPARE(calls, registered);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0], QStringLiteral("The platform service \"second\" could not be registered: no store"));
        QVERIFY2(reports[1].startsWith(QStringLiteral("The platform service \"third\" could not be registered: ")) &&
                     reports[1].contains(QStringLiteral("broken")),
                 qPrintable(reports[1]));
    }

    // The whole Linux list in a writable home, as at a normal start.
    void theLinuxListRegistersInAUsableHome() {
        QTemporaryDir bin;
        QFile opener(bin.filePath(programFileName(QStringLiteral("xdg-open"))));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const ScopedEnvironment path("PATH", bin.path().toLocal8Bit());

        QStringList reports;
        const QStringList registered = PlatformServices::registerAll(
            PlatformServices::forPlatform(Platform::Linux), [&reports](const QString &text) { reports.append(text); });
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
        QCOMPARE(registered.size(), 3);
        QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tavro"))
                    .exists());
        QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavro"))
                    .exists());
    }

    void applicationPathsFailWhereNoFolderCanBeMade() {
        // A plain file where the cache's folder should be. The folder is the test run's own: the
        // system's folder for caches in Qt's test mode.
        const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        const QString blocker = root + QStringLiteral("/Tavro");
        QVERIFY(QDir(blocker).removeRecursively());
        QVERIFY(QDir().mkpath(root));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto removeBlocker = qScopeGuard([&blocker] { QFile::remove(blocker); });
        const auto &service =
            serviceNamed(PlatformServices::forPlatform(Platform::Linux), QStringLiteral("application paths"));
        try {
            service.registerService();
            QFAIL("the folder where a plain file is was reported as made");
        } catch (const Failure &failure) {
            QVERIFY2(failure.text().contains(QDir::toNativeSeparators(blocker)), qPrintable(failure.text()));
        }
    }

    void urlOpeningOnLinuxNeedsAnOpener_data() {
        QTest::addColumn<bool>("withXdgOpen");
        QTest::addColumn<QByteArray>("browser");
        QTest::addColumn<bool>("registers");
        QTest::newRow("xdg-open") << true << QByteArray() << true;
        QTest::newRow("BROWSER only") << false << QByteArray("firefox") << true;
        QTest::newRow("neither") << false << QByteArray() << false;
    }

    void urlOpeningOnLinuxNeedsAnOpener() {
        QFETCH(bool, withXdgOpen);
        QFETCH(QByteArray, browser);
        QFETCH(bool, registers);
        QTemporaryDir bin;
        if (withXdgOpen) {
            QFile opener(bin.filePath(programFileName(QStringLiteral("xdg-open"))));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            opener.close();
            QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
        const ScopedEnvironment path("PATH", bin.path().toLocal8Bit());
        std::optional<ScopedEnvironment> browserVariable;
        if (!browser.isEmpty())
            browserVariable.emplace("BROWSER", browser);
        else
            qunsetenv("BROWSER");

        QStringList reports;
        const QStringList registered = PlatformServices::registerAll(
            {serviceNamed(PlatformServices::forPlatform(Platform::Linux), QStringLiteral("URL opening"))},
            [&reports](const QString &text) { reports.append(text); });
        QCOMPARE(registered.size(), registers ? 1 : 0);
        QCOMPARE(reports.size(), registers ? 0 : 1);
        if (!registers)
            QVERIFY2(reports[0].contains(QStringLiteral("xdg-open")), qPrintable(reports[0]));
    }

    void urlOpeningElsewhereNeedsTheApplicationObject_data() {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("Windows") << Platform::Windows;
        QTest::newRow("macOS") << Platform::MacOS;
    }

    void urlOpeningElsewhereNeedsTheApplicationObject() {
        QFETCH(Platform, platform);
        const ScopedEnvironment path("PATH", QByteArray("/nonexistent"));
        QStringList reports;
        const QStringList registered = PlatformServices::registerAll(
            {serviceNamed(PlatformServices::forPlatform(platform), QStringLiteral("URL opening"))},
            [&reports](const QString &text) { reports.append(text); });
        QCOMPARE(registered, QStringList{QStringLiteral("URL opening")});
        QVERIFY(reports.isEmpty());
    }
};

TAVRO_GUILESS_TEST_MAIN(TestPlatformServices)
#include "test_platform_services.moc"
