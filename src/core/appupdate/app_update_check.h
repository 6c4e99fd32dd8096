#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

class EventLog;

// The check for a newer version of the application against the version endpoint on the update host.
class AppUpdateCheck final {
public:
    // What the check asks of the interface. Any of them may fail (no place to show a dialog); the
    // check then reports the failure like any other.
    struct Presenter {
        std::function<void(const QString &version)> storeLatestVersion;
        std::function<void()> showUpdateNotification;
        std::function<void()> showNoUpdateNotification;
    };

    static inline const QString VersionPath = QStringLiteral("/updater/version.php");

    AppUpdateCheck() = delete;

    static QUrl versionUrl();

    // Asks the endpoint for the newest version and logs its status and body. On status 200 the
    // reported version is stored; when it differs from appVersion in any way (an older one too) the
    // update dialog is shown, otherwise the no-update dialog when showNoUpdateNotification is set.
    // Other statuses show nothing. Never fails: a failure becomes one error record.
    static QCoro::Task<> checkForUpdates(EventLog &log, QString appVersion, bool showNoUpdateNotification,
                                         Presenter presenter);

    // The text member "version" of a JSON object. Throws a Failure saying what is wrong otherwise.
    static QString parseVersion(const QString &body);
};
