/*
 * Makes ready what the program needs from the operating system and reports what is lacking.
 * forPlatform() picks a list of named functions for a system, and registerAll() runs them in that
 * order. A function that returns counts as registered; one that throws has its reason sent to one
 * of two reporters, depending on whether the entry says what is lost without it. main() runs the
 * list once the application object exists.
 */
#include "app/platform_services.h"

#include "core/async/failure.h"
#include "core/settings/preference_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

void registerPreferenceStore() {
    QSettings &store = PreferenceStore::instance();
    // The status is looked at before the write check, so a store that could not be read is
    // reported as such and not as one that cannot be written.
    if (store.status() != QSettings::NoError)
        throw Failure::plain(QStringLiteral("The preferences in %1 cannot be read").arg(store.fileName()));
    if (!store.isWritable())
        throw Failure::plain(QStringLiteral("The preferences in %1 cannot be written").arg(store.fileName()));
}

// The folders of the download cache: its images and its index.
void registerApplicationPaths() {
    for (const auto location : {QStandardPaths::GenericCacheLocation, QStandardPaths::GenericDataLocation}) {
        const QString root = QStandardPaths::writableLocation(location);
        if (root.isEmpty())
            throw Failure::plain(
                QStringLiteral("The system names no folder for %1").arg(QStandardPaths::displayName(location)));
        const QString path = root + QStringLiteral("/Tavro");
        // mkpath() also succeeds for a folder that is already there, so a later start passes here
        // unchanged. The first folder that fails ends the loop by the throw.
        if (!QDir().mkpath(path))
            throw Failure::plain(QStringLiteral("The folder %1 cannot be created").arg(QDir::toNativeSeparators(path)));
    }
}

// Qt hands addresses to xdg-open, or failing that to the browser named by BROWSER.
void registerUrlOpeningLinux() {
    // Either one is enough. findExecutable() gives an empty string when the program is not on the
    // PATH, and BROWSER counts as soon as it is set, whatever its value.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() || qEnvironmentVariableIsSet("BROWSER"))
        return;
    throw Failure::plain(QStringLiteral("No program to open web addresses was found (xdg-open or BROWSER)"));
}

void registerNameLookUpLinux() {
    if (QStandardPaths::findExecutable(QStringLiteral("nslookup")).isEmpty())
        throw Failure::plain(QStringLiteral("No nslookup program was found"));
}

// The shell (Windows) and the workspace (macOS) open addresses themselves; they only need the
// application object that the platform plugin belongs to.
void registerUrlOpeningBuiltIn() {
    if (QCoreApplication::instance() == nullptr)
        throw Failure::plain(QStringLiteral("Web addresses can only be opened once the application exists"));
}

} // namespace

Platform PlatformServices::current() {
    return AppDownload::current();
}

QList<PlatformService> PlatformServices::forPlatform(Platform platform) {
    // Each system starts with these two, and an empty last field marks them as needed. Linux ends
    // with four entries, Windows and macOS with three.
    QList<PlatformService> services{
        {QStringLiteral("preference store"), registerPreferenceStore, {}},
        {QStringLiteral("application paths"), registerApplicationPaths, {}},
    };
    switch (platform) {
    case Platform::Linux:
        services.append({QStringLiteral("URL opening"), registerUrlOpeningLinux,
                         QStringLiteral("a miner's web page and the download of a newer Tavro will not open in "
                                        "the browser (the xdg-utils package provides xdg-open)")});
        // Windows and macOS bring their own nslookup.
        services.append({QStringLiteral("name look-up"), registerNameLookUpLinux,
                         QStringLiteral("the network tools' name look-up will not work (the bind9-dnsutils "
                                        "package provides nslookup)")});
        break;
    case Platform::Windows:
    case Platform::MacOS:
        services.append({QStringLiteral("URL opening"), registerUrlOpeningBuiltIn, {}});
        break;
    }
    return services;
}

QStringList PlatformServices::registerAll(const QList<PlatformService> &services,
                                          const std::function<void(const QString &)> &reportError,
                                          const std::function<void(const QString &)> &reportNotice) {
    QStringList registered;
    for (const PlatformService &service : services) {
        try {
            service.registerService();
            registered.append(service.name);
        } catch (...) {
            // An exception of whatever type ends here, so one failing service does not stop the
            // loop. Its name is not in the result, since the append comes after the call that
            // threw.
            const QString reason = errorText(std::current_exception());
            if (service.isOptional())
                reportNotice(QStringLiteral("Notice: %1: %2.").arg(reason, service.withoutIt));
            else
                reportError(QStringLiteral("The platform service \"%1\" could not be registered: %2")
                                .arg(service.name, reason));
        }
    }
    return registered;
}
