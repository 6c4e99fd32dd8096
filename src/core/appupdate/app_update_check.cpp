#include "appupdate/app_update_check.h"

#include "async/failure.h"
#include "eventlog/event_log.h"
#include "http/http_client.h"
#include "json/json_checks.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>

QUrl AppUpdateCheck::versionUrl() {
    QUrl url = HttpClient::updateBaseUrl();
    url.setPath(VersionPath);
    return url;
}

QString AppUpdateCheck::parseVersion(const QString &body) {
    return JsonChecks::requiredString(JsonChecks::object(JsonChecks::decode(body.toUtf8())), QStringLiteral("version"));
}

QCoro::Task<> AppUpdateCheck::checkForUpdates(EventLog &log, QString appVersion, bool showNoUpdateNotification,
                                              Presenter presenter) {
    try {
        QNetworkRequest request(versionUrl());
        request.setMaximumRedirectsAllowed(5);
        ReplyPtr reply(HttpClient::manager().get(request));
        co_await qCoro(reply.get()).waitForFinished();

        const int status = HttpClient::status(*reply);
        if (status == 0)
            throw Failure::plain(reply->errorString());
        const QByteArray bytes = reply->readAll();
        log.info(QStringLiteral("Response code: ") + QString::number(status));
        const QString body = HttpClient::decodeBody(*reply, bytes);
        log.info(QStringLiteral("Response body: ") + body);
        if (status != 200)
            co_return;
        // A 200 whose body broke off is no answer.
        if (reply->error() != QNetworkReply::NoError)
            throw Failure::plain(reply->errorString());
        const QString latestVersion = parseVersion(body);
        presenter.storeLatestVersion(latestVersion);
        if (latestVersion != appVersion)
            presenter.showUpdateNotification();
        else if (showNoUpdateNotification)
            presenter.showNoUpdateNotification();
    } catch (...) {
        log.error(QStringLiteral("Error checking for updates: ") + errorText(std::current_exception()));
    }
}
