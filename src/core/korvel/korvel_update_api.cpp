#include "korvel/korvel_update_api.h"

#include "async/failure.h"
#include "http/http_client.h"
#include "json/json_checks.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>

QByteArray KorvelUpdateAPI::formEncode(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

QUrl KorvelUpdateAPI::catalogueUrl(const QString &minerName, const QString &platform,
                                   const QString &installationType) {
    QByteArrayList parameters;
    for (const auto &[name, value] : {std::pair{QStringLiteral("minerName"), minerName},
                                      std::pair{QStringLiteral("platform"), platform},
                                      std::pair{QStringLiteral("installationType"), installationType}}) {
        QByteArray parameter = formEncode(name);
        if (!value.isEmpty())
            parameter += '=' + formEncode(value);
        parameters << parameter;
    }
    QUrl base = HttpClient::updateBaseUrl();
    base.setPath(QStringLiteral("/updater/korvelru.php"));
    return QUrl::fromEncoded(base.toEncoded() + '?' + parameters.join('&'), QUrl::StrictMode);
}

QCoro::Task<QList<KorvelUpdate>> KorvelUpdateAPI::getAvailableUpdates(const QString &minerName,
                                                                      const QString &platform,
                                                                      const QString &installationType) {
    const QUrl url = catalogueUrl(minerName, platform, installationType);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(5);
    ReplyPtr reply(HttpClient::manager().get(request));
    co_await qCoro(reply.get()).waitForFinished();

    const int status = HttpClient::status(*reply);
    if (status == 0)
        throw Failure::plain(reply->errorString());
    if (status != 200)
        throw Failure::withMessage(QStringLiteral("[%1] server returned %2")
                                       .arg(QString::fromUtf8(url.toEncoded()))
                                       .arg(status));
    if (reply->error() != QNetworkReply::NoError)
        throw Failure::plain(reply->errorString());
    const QByteArray body = reply->readAll();
    const QJsonArray entries = JsonChecks::array(JsonChecks::decode(HttpClient::decodeBody(*reply, body).toUtf8()));
    QList<KorvelUpdate> updates;
    updates.reserve(entries.size());
    for (const QJsonValue &entry : entries)
        updates << KorvelUpdate::parse(JsonChecks::object(entry, QStringLiteral("an entry of the catalogue")));
    co_return updates;
}
