/*
 * Picks the package for an operating system and builds its download URL from the base URL set at
 * build time.
 */
#include "core/appupdate/app_download.h"

AppDownload::Platform AppDownload::current() {
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    // Any system other than Windows and macOS counts as Linux.
    return Platform::Linux;
#endif
}

QString AppDownload::packagePath(Platform platform) {
    switch (platform) {
    case Platform::Windows:
        return QStringLiteral("/files/tavro_win.zip");
    case Platform::MacOS:
        return QStringLiteral("/files/tavro_mac.zip");
    case Platform::Linux:
        break;
    }
    return QStringLiteral("/files/tavro_linux.zip");
}

QUrl AppDownload::url(Platform platform) {
    QUrl url(QStringLiteral(TAVRO_DOWNLOAD_BASE_URL));
    // Replaces a path in the base URL instead of adding to it.
    url.setPath(packagePath(platform));
    return url;
}
