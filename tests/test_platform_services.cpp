/*
 * Checks which services are listed for each platform, and how registering them deals with
 * failures. A service has a name, a function that throws when it cannot register, and a text that
 * is empty for a needed service and otherwise says what will not work without it. Registration
 * runs through the list, sends a needed service's failure to the error callback and an optional
 * one's to the notice callback, and returns the names that succeeded. Later tests run the real
 * Linux services against a changed PATH, BROWSER variable or cache folder, so what they find
 * depends on the test and not on the machine.
 */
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

// Lets Platform travel through QVariant, which the data tables and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Platform)

namespace {

// Returns a copy, so a caller may pass a temporary list. An unknown name throws, which keeps a
// renamed service from passing unnoticed as an empty one.
PlatformService serviceNamed(const QList<PlatformService> &services, const QString &name) {
    for (const PlatformService &service : services)
        if (service.name == name)
            return service;
    throw std::runtime_error("no such service");
}

// Sets a variable for one test and puts back what was there.
class ScopedEnvironment final {
public:
    // The old value is read in the initialiser list, before the body overwrites it. qgetenv gives
    // an empty result both for an unset and for an empty variable, so the separate flag is what
    // tells the destructor whether to restore or to remove.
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
    // A copy would restore the variable a second time, possibly after a later change.
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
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
        QTest::addColumn<QStringList>("needed");
        QTest::addColumn<QStringList>("optional");
        // These two are needed on all three systems. URL opening is optional on Linux but needed
        // on the other two, and the name look-up is listed for Linux alone.
        const QStringList needed{QStringLiteral("preference store"), QStringLiteral("application paths")};
        QTest::newRow("Linux") << Platform::Linux << needed
                               << QStringList{QStringLiteral("URL opening"), QStringLiteral("name look-up")};
        QTest::newRow("Windows") << Platform::Windows << (needed + QStringList{QStringLiteral("URL opening")})
                                 << QStringList{};
        QTest::newRow("macOS") << Platform::MacOS << (needed + QStringList{QStringLiteral("URL opening")})
                               << QStringList{};
    }

    void everySystemRegistersTheServicesInUse() {
        QFETCH(Platform, platform);
        QFETCH(QStringList, needed);
        QFETCH(QStringList, optional);
        QStringList neededNames;
        QStringList optionalNames;
        // Splits the list by kind but keeps the order within each, so the comparisons below fix
        // the order of registration as well as the names.
        for (const PlatformService &service : PlatformServices::forPlatform(platform))
            (service.isOptional() ? optionalNames : neededNames).append(service.name);
        QCOMPARE(neededNames, needed);
        QCOMPARE(optionalNames, optional);
    }

    void thisBuildUsesItsSystemsList() {
#if defined(Q_OS_WIN)
        QCOMPARE(PlatformServices::current(), Platform::Windows);
#elif defined(Q_OS_MACOS)
        QCOMPARE(PlatformServices::current(), Platform::MacOS);
#else
        // A build for neither Windows nor macOS is expected to use the Linux list.
        QCOMPARE(PlatformServices::current(), Platform::Linux);
#endif
    }

    void aFailingServiceIsReportedAndTheOthersStillRegister() {
        QStringList calls;
        // The two throwing services stand between two good ones, so "fourth" can be reached only
        // if neither kind of exception ends the loop. The empty third field makes all four needed.
        const QList<PlatformService> services{
            {QStringLiteral("first"), [&calls] { calls.append(QStringLiteral("first")); }, {}},
            {QStringLiteral("second"), [] { throw Failure::plain(QStringLiteral("no store")); }, {}},
            {QStringLiteral("third"), [] { throw std::runtime_error("broken"); }, {}},
            {QStringLiteral("fourth"), [&calls] { calls.append(QStringLiteral("fourth")); }, {}},
        };
        QStringList reports;
        // QFAIL inside a lambda returns from the lambda alone, but it still marks the test as
        // failed.
        const QStringList registered = PlatformServices::registerAll(
            services, [&reports](const QString &text) { reports.append(text); },
            [](const QString &text) { QFAIL(qPrintable(QStringLiteral("a notice for a needed service: ") + text)); });
        QCOMPARE(registered, (QStringList{QStringLiteral("first"), QStringLiteral("fourth")}));
        // Equal lists mean that exactly the services that ran to their end are returned, in the
        // order they were called.
        QCOMPARE(calls, registered);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0], QStringLiteral("The platform service \"second\" could not be registered: no store"));
        // For a standard exception the start and the cause are pinned, and the wording between
        // them is left open. A Failure's text is compared whole above.
        QVERIFY2(reports[1].startsWith(QStringLiteral("The platform service \"third\" could not be registered: ")) &&
                     reports[1].contains(QStringLiteral("broken")),
                 qPrintable(reports[1]));
    }

    // A helper program that is missing is a notice naming what will not work, never an error.
    void aMissingHelperIsANoticeNotAnError() {
        const QList<PlatformService> services{
            {QStringLiteral("needed"), [] {}, {}},
            {QStringLiteral("helper"), [] { throw Failure::plain(QStringLiteral("No frobnicator was found")); },
             QStringLiteral("frobbing will not work")},
        };
        QStringList errors;
        QStringList notices;
        const QStringList registered = PlatformServices::registerAll(
            services, [&errors](const QString &text) { errors.append(text); },
            [&notices](const QString &text) { notices.append(text); });
        QCOMPARE(registered, QStringList{QStringLiteral("needed")});
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        // The notice joins the failure's text and the service's own: "No frobnicator was found", a
        // colon, "frobbing will not work" and a full stop.
        QCOMPARE(notices, QStringList{QStringLiteral("Notice: No frobnicator was found: frobbing will not work.")});
    }

    // The whole Linux list in a writable home with every helper program there, as at a normal start:
    // nothing at all is printed.
    void theLinuxListRegistersInAUsableHome() {
        // Declared before the PATH change, so PATH is put back before the folder is deleted.
        QTemporaryDir bin;
        for (const QString &name : {QStringLiteral("xdg-open"), QStringLiteral("nslookup")}) {
            QFile helper(bin.filePath(programFileName(name)));
            QVERIFY(helper.open(QIODevice::WriteOnly));
            helper.write("#!/bin/sh\n");
            helper.close();
            // On Unix a PATH look-up passes over files that are not executable, so without this
            // the helpers would count as missing.
            QVERIFY(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // Replaces PATH instead of extending it, so the helpers found are the two made here and
        // not the machine's own.
        const ScopedEnvironment path("PATH", bin.path().toLocal8Bit());

        QStringList reports;
        const auto report = [&reports](const QString &text) { reports.append(text); };
        const QStringList registered =
            PlatformServices::registerAll(PlatformServices::forPlatform(Platform::Linux), report, report);
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
        // Two needed and two optional services make four. The folder checks that follow show that
        // registering has an effect on disk beyond returning names.
        QCOMPARE(registered.size(), 4);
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
        // An earlier test may have left a real folder here, which would stop the plain file from
        // being created. Removing a folder that does not exist also counts as success.
        QVERIFY(QDir(blocker).removeRecursively());
        QVERIFY(QDir().mkpath(root));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Runs on every way out, including an early return from a failed check, so that the
        // blocking file does not break other tests that need the folder.
        const auto removeBlocker = qScopeGuard([&blocker] { QFile::remove(blocker); });
        // Binding the returned copy to a const reference keeps it alive until the end of the
        // function.
        const auto &service =
            serviceNamed(PlatformServices::forPlatform(Platform::Linux), QStringLiteral("application paths"));
        try {
            // Called directly and not through registerAll, which would catch the exception and
            // turn it into a report.
            service.registerService();
            QFAIL("the folder where a plain file is was reported as made");
        } catch (const Failure &failure) {
            // The message has to name the path in the system's own notation, so the user can see
            // which file is in the way.
            QVERIFY2(failure.text().contains(QDir::toNativeSeparators(blocker)), qPrintable(failure.text()));
        }
    }

    void urlOpeningOnLinuxNeedsAnOpener_data() {
        QTest::addColumn<bool>("withXdgOpen");
        QTest::addColumn<QByteArray>("browser");
        QTest::addColumn<bool>("registers");
        QTest::newRow("xdg-open") << true << QByteArray() << true;
        // A set BROWSER variable is enough without xdg-open. The program it names need not exist:
        // PATH holds just the empty folder in this row.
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
        // The variable is set in some rows only, and ScopedEnvironment can be neither copied nor
        // moved, so it is built in place inside an optional. It is restored when the function
        // ends.
        std::optional<ScopedEnvironment> browserVariable;
        if (!browser.isEmpty())
            browserVariable.emplace("BROWSER", browser);
        else
            qunsetenv("BROWSER");

        QStringList notices;
        const QStringList registered = PlatformServices::registerAll(
            {serviceNamed(PlatformServices::forPlatform(Platform::Linux), QStringLiteral("URL opening"))},
            [](const QString &text) { QFAIL(qPrintable(QStringLiteral("reported as an error: ") + text)); },
            [&notices](const QString &text) { notices.append(text); });
        // One service goes in, so it is either registered without a notice or not registered with
        // exactly one. Being optional on Linux, it must not reach the error callback even when it
        // fails.
        QCOMPARE(registered.size(), registers ? 1 : 0);
        QCOMPARE(notices.size(), registers ? 0 : 1);
        if (!registers) {
            QVERIFY2(notices[0].startsWith(QStringLiteral("Notice: No program to open web addresses was found")),
                     qPrintable(notices[0]));
            QVERIFY2(notices[0].contains(QStringLiteral("web page")), qPrintable(notices[0]));
        }
    }

    void urlOpeningElsewhereNeedsTheApplicationObject_data() {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("Windows") << Platform::Windows;
        QTest::newRow("macOS") << Platform::MacOS;
    }

    void urlOpeningElsewhereNeedsTheApplicationObject() {
        QFETCH(Platform, platform);
        // PATH points to a folder that is not expected to exist, so no helper program can be
        // found. The service must still register, unlike on Linux.
        const ScopedEnvironment path("PATH", QByteArray("/nonexistent"));
        QStringList reports;
        const auto report = [&reports](const QString &text) { reports.append(text); };
        const QStringList registered = PlatformServices::registerAll(
            {serviceNamed(PlatformServices::forPlatform(platform), QStringLiteral("URL opening"))}, report, report);
        QCOMPARE(registered, QStringList{QStringLiteral("URL opening")});
        QVERIFY(reports.isEmpty());
    }
};

// These tests need no widgets, so the variant without a GUI is used.
TAVRO_GUILESS_TEST_MAIN(TestPlatformServices)
#include "test_platform_services.moc"
