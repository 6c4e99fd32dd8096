#pragma once

#include <QString>
#include <QUrl>

// Where the browser fetches a new package of the application: one package per operating system on
// the maker's download host (the build setting TAVRO_DOWNLOAD_BASE_URL).
class AppDownload final {
public:
    enum class Platform { Windows, MacOS, Linux };

    AppDownload() = delete;

    // The platform of this build.
    static Platform current();
    static QString packagePath(Platform platform);
    static QUrl url(Platform platform = current());
};
