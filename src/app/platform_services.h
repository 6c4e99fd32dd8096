#pragma once

#include "core/appupdate/app_download.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One service that the rest of the program expects from the operating system, made ready at start.
struct PlatformService {
    QString name;
    // Throws when the service cannot be provided.
    std::function<void()> registerService;
    // Empty for a service the program needs. A helper program the rest can do without names here
    // what will not work without it: its absence is a notice, not an error.
    QString withoutIt;

    bool isOptional() const { return !withoutIt.isEmpty(); }
};

// The build's system, as the package download address also tells it apart.
using Platform = AppDownload::Platform;

// The services registered before the user interface is built. Every system's list is compiled on
// every system, so that each one is tested where the tests run.
class PlatformServices final {
public:
    PlatformServices() = delete;

    static Platform current();
    static QList<PlatformService> forPlatform(Platform platform);

    // Registers each service on its own: a needed one that fails is passed to reportError, an
    // optional one to reportNotice with what will not work, and the rest still register. Returns
    // the names of those that registered.
    static QStringList registerAll(const QList<PlatformService> &services,
                                   const std::function<void(const QString &)> &reportError,
                                   const std::function<void(const QString &)> &reportNotice);
};
