/*
 * Sets up the one QNetworkAccessManager the process shares and holds the helpers around an
 * exchange: the base URL for updates, the decoding of a body to text, and the reading of status
 * and headers. Only manager() keeps state; the others work from their arguments or the
 * environment.
 */
#include "core/http/http_client.h"

#include "core/async/failure.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QStringDecoder>

QNetworkAccessManager &HttpClient::manager() {
    // Made on the first call and never deleted. It belongs to the thread of that call, and
    // requests must be made there.
    static QNetworkAccessManager *manager = [] {
        auto *created = new QNetworkAccessManager();
        // No system proxy: miners sit on the local network, and tests must never leave loopback.
        created->setProxy(QNetworkProxy::NoProxy);
        created->setAutoDeleteReplies(false);
        return created;
    }();
    return *manager;
}

QUrl HttpClient::updateBaseUrl() {
    const QByteArray fromEnvironment = qgetenv("TAVRO_UPDATE_BASE_URL");
    // A variable set to empty text counts as unset.
    return QUrl(QString::fromUtf8(fromEnvironment.isEmpty() ? QByteArray(TAVRO_UPDATE_BASE_URL) : fromEnvironment));
}

QString HttpClient::decodeBody(const QByteArray &contentType, const QByteArray &body) {
    QString charset;
    for (const QString &parameter : QString::fromLatin1(contentType).split(QLatin1Char(';')).mid(1)) {
        const QString trimmed = parameter.trimmed();
        if (trimmed.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            charset = trimmed.mid(8).remove(QLatin1Char('"')).trimmed();
    }
    QStringDecoder decoder(charset.isEmpty() ? "ISO-8859-1" : charset.toLatin1().constData(),
                           QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Latin1, QStringDecoder::Flag::Stateless);
    // decode() does its work on the conversion to QString, so hasError() is meaningful only after
    // this assignment.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw Failure::plain(
            QStringLiteral("The response body is not valid %1 text").arg(QString::fromLatin1(decoder.name())),
            Failure::Kind::InvalidData);
    return text;
}

int HttpClient::status(const QNetworkReply &reply) {
    // Gives 0 when the reply has no HTTP status, as after a failed connection.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

HttpHeaders HttpClient::requestHeaders(const QNetworkRequest &request) {
    HttpHeaders headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    return headers;
}

HttpHeaders HttpClient::responseHeaders(const QNetworkReply &reply) {
    return reply.rawHeaderPairs();
}
