#include "core/korvel/korvel_update_api.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/http/http_client.h"
#include "core/http/http_gateway.h"
#include "core/json/json_checks.h"

#include <QCoroSignal>
#include <QHash>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>

namespace {

// One query of the catalogue on its way, and its outcome once it has one. Everyone who asks for the
// same URL meanwhile waits for it: a scan that finds a thousand miners of three models asks the
// catalogue three times, not a thousand. A query asked after the outcome came is a new query, so no
// answer is kept longer than it takes to arrive.
class CatalogueQuery final : public QObject {
    Q_OBJECT
public:
    std::optional<QList<KorvelUpdate>> updates;
    std::exception_ptr error;
    bool done = false;
signals:
    void finished();
};

QHash<QUrl, std::shared_ptr<CatalogueQuery>> &queriesOnTheirWay() {
    static QHash<QUrl, std::shared_ptr<CatalogueQuery>> queries;
    return queries;
}

QCoro::Task<QList<KorvelUpdate>> queryCatalogue(QUrl url) {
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

// Runs on its own, not inside any asker: an asker that is discarded while waiting (a miner dropped
// from the fleet) neither ends the query for the others nor leaves them waiting forever.
QCoro::Task<> runQuery(QUrl url, std::shared_ptr<CatalogueQuery> query) {
    try {
        query->updates = co_await queryCatalogue(url);
    } catch (...) {
        query->error = std::current_exception();
    }
    query->done = true;
    queriesOnTheirWay().remove(url);
    emit query->finished();
}

} // namespace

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
    std::shared_ptr<CatalogueQuery> query = queriesOnTheirWay().value(url);
    if (!query) {
        query = std::make_shared<CatalogueQuery>();
        queriesOnTheirWay().insert(url, query);
        startDetached(runQuery(url, query));
    }
    if (!query->done)
        co_await qCoro(query.get(), &CatalogueQuery::finished);
    if (query->error)
        std::rethrow_exception(query->error);
    // A copy made here: QCoro's co_return moves from any lvalue it is given, and the answer is shared.
    co_return QList<KorvelUpdate>(*query->updates);
}

#include "korvel_update_api.moc"
