#include "core/korvel/korvel_update_api.h"

#include "core/async/failure.h"
#include "core/http/http_client.h"
#include "core/http/http_gateway.h"
#include "core/json/json_checks.h"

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

QUrl KorvelUpdateAPI::catalogueUrl(const QString &minerName, const QString &platform, const QString &installationType) {
    QByteArrayList parameters;
    for (const auto &[name, value] :
         {std::pair{QStringLiteral("minerName"), minerName}, std::pair{QStringLiteral("platform"), platform},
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

QCoro::Task<QList<KorvelUpdate>> KorvelUpdateAPI::getAvailableUpdates(QString minerName, QString platform,
                                                                      QString installationType) {
    const QUrl url = catalogueUrl(minerName, platform, installationType);
    HttpGateway::Exchange exchange;
    exchange.request = QNetworkRequest(url);
    exchange.request.setMaximumRedirectsAllowed(5);
    const HttpAnswer answer = co_await HttpGateway::send(std::move(exchange));
    if (answer.status != 200)
        throw Failure::withMessage(QStringLiteral("[") + QString::fromUtf8(url.toEncoded()) +
                                       QStringLiteral("] server returned ") + QString::number(answer.status),
                                   Failure::Kind::HttpStatus);
    const QJsonArray entries = JsonChecks::array(JsonChecks::decode(answer.text().toUtf8()));
    QList<KorvelUpdate> updates;
    updates.reserve(entries.size());
    for (const auto &entry : entries)
        updates << KorvelUpdate::parse(JsonChecks::object(entry, QStringLiteral("an entry of the catalogue")));
    co_return updates;
}
