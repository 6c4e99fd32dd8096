/*
 * Asks the update host for the newest version, logs the answer and lets the presenter's callbacks
 * store the version and show the fitting dialog. The steps run in one coroutine inside a single
 * try block, so a failure in sending, parsing or presenting ends up in the same log record.
 */
#include "core/appupdate/app_update_check.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/http/http_client.h"
#include "core/http/http_gateway.h"
#include "core/json/json_checks.h"

QUrl AppUpdateCheck::versionUrl() {
    QUrl url = HttpClient::updateBaseUrl();
    url.setPath(VersionPath);
    return url;
}

// Each step takes the result of the one inside it: bytes to JSON, JSON to object, object to its
// text member.
QString AppUpdateCheck::parseVersion(const QString &body) {
    return JsonChecks::requiredString(JsonChecks::object(JsonChecks::decode(body.toUtf8())), QStringLiteral("version"));
}

// The event log lives as long as the program (its instance; a test's own outlives the check).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<> AppUpdateCheck::checkForUpdates(EventLog &log, QString appVersion, bool showNoUpdateNotification,
                                              Presenter presenter) {
    try {
        HttpGateway::Exchange exchange;
        exchange.request = QNetworkRequest(versionUrl());
        exchange.request.setMaximumRedirectsAllowed(5);
        const HttpAnswer answer = co_await HttpGateway::send(std::move(exchange));
        log.info(QStringLiteral("Response code: ") + QString::number(answer.status));
        const QString body = answer.text();
        log.info(QStringLiteral("Response body: ") + body);
        if (answer.status != 200)
            co_return;
        const QString latestVersion = parseVersion(body);
        // Stored before the comparison, so the version is kept even if a dialog then throws.
        presenter.storeLatestVersion(latestVersion);
        if (latestVersion != appVersion)
            presenter.showUpdateNotification();
        else if (showNoUpdateNotification)
            presenter.showNoUpdateNotification();
    } catch (...) {
        // Ends the exception here, so the awaiting caller continues normally.
        log.error(QStringLiteral("Error checking for updates: ") + errorText(std::current_exception()));
    }
}
