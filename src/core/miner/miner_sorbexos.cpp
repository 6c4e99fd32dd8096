/*
 * Finds miners by their web page, reads what they run and installs firmware on them over HTTP. A
 * probe that recognises a page creates the miner, whose detached first refresh reads its
 * information and then the updates offered for it. An update picks one of those offers, so it
 * depends on an earlier refresh; it logs in unless a token is held, fetches the image through the
 * cache and uploads it. Steps report failure by throwing, which refresh turns into a log entry,
 * update into a log entry and false, and probe into a null pointer.
 */
#include "miner/miner_sorbexos.h"

#include "async/detached.h"
#include "async/failure.h"
#include "eventlog/event_log.h"
#include "http/http_client.h"
#include "json/json_checks.h"
#include "korvel/korvel_update_api.h"
#include "miner/tcp_connect_check.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimer>

namespace {

struct Answer {
    int status = 0;
    QString text;
};

bool answered(const QNetworkReply &reply) {
    // Errors below 100 are the connection's own (refused, closed, timed out, aborted); the others
    // come with an HTTP answer whose body is still wanted.
    const int error = reply.error();
    // Both tests are needed: a reply cut off or aborted after its headers may carry a status, yet
    // its body is incomplete.
    return HttpClient::status(reply) != 0 && (error == QNetworkReply::NoError || error >= 100);
}

// Sends a GET or POST and waits for the whole answer, at most `timeout` when one is given. Once the
// answer is complete and decoded, its request and response records are written together.
QCoro::Task<Answer> exchange(EventLog &log, QNetworkRequest request, QByteArray method, QByteArray body,
                             std::optional<std::chrono::milliseconds> timeout) {
    const HttpHeaders headers = HttpClient::requestHeaders(request);
    const qint64 sendTime = nowMicroseconds();
    ReplyPtr reply(method == "GET" ? HttpClient::manager().get(request)
                                   : HttpClient::manager().post(request, body));
    // The reply is the timer's context, so the abort is dropped if the reply is destroyed first.
    // An abort ends the wait below with a connection error, which answered turns down.
    if (timeout)
        QTimer::singleShot(*timeout, Qt::PreciseTimer, reply.get(), &QNetworkReply::abort);
    co_await qCoro(reply.get()).waitForFinished();
    if (!answered(*reply))
        throw Failure::plain(reply->errorString());

    Answer answer;
    answer.status = HttpClient::status(*reply);
    answer.text = HttpClient::decodeBody(*reply, reply->readAll());
    const QString url = request.url().toString();
    log.httpRequest(sendTime, url, QString::fromLatin1(method), headers);
    log.httpResponse(sendTime, answer.status, HttpClient::responseHeaders(*reply), answer.text, url);
    co_return answer;
}

QNetworkRequest minerRequest(const QUrl &url) {
    QNetworkRequest request(url);
    // Qt keeps every host's connection, socket included, for two minutes by default: one descriptor
    // per miner of a large fleet, or per probed address, that nothing reuses before it expires.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    return request;
}

QNetworkRequest getRequest(const QUrl &url) {
    QNetworkRequest request = minerRequest(url);
    request.setMaximumRedirectsAllowed(5);
    return request;
}

QNetworkRequest postRequest(const QUrl &url) {
    QNetworkRequest request = minerRequest(url);
    // A redirect is handed back as its 3xx status, which the callers treat as a failure, so a
    // password or image is not sent on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QString stringOr(const QJsonObject &json, const QString &member, const QString &fallback) {
    return JsonChecks::optionalString(json, member).value_or(fallback);
}

} // namespace

QCoro::Task<std::shared_ptr<Miner>> Miner::fromService(const QString &host) { return MinerKorvelOS::probe(host); }

MinerKorvelOS::MinerKorvelOS(QUrl uri) : Miner(std::move(uri)), m_logger(EventLog::instance()) {}

std::shared_ptr<MinerKorvelOS> MinerKorvelOS::create(const QUrl &uri) {
    std::shared_ptr<MinerKorvelOS> miner(new MinerKorvelOS(uri));
    // The refresh keeps the miner alive until it ends, whether or not the fleet keeps it.
    startDetached([](std::shared_ptr<MinerKorvelOS> self) -> QCoro::Task<> {
        // The miner is a parameter, not a capture: the coroutine copies parameters into its frame,
        // while captures would vanish with this temporary lambda after the first suspension.
        co_await self->refresh();
        // Also reached after a failed refresh, since refresh catches everything; the first refresh
        // then counts as done although it read nothing.
        self->markFirstRefreshDone();
    }(miner));
    return miner;
}

QCoro::Task<std::shared_ptr<Miner>> MinerKorvelOS::probe(const QString &host) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    try {
        // Most addresses of a range have no web server. A bare connection tells so at the cost of one
        // socket, where the HTTP client would keep a connection object per address for minutes; only
        // addresses that accept get the real request, within what is left of the same time-out.
        QElapsedTimer clock;
        clock.start();
        if (!co_await TcpConnectCheck::accepts(host, static_cast<quint16>(url.port(80)), ProbeTimeout))
            co_return std::shared_ptr<Miner>();
        // Connecting and the request share one allowance: with a time-out of 2000 ms and 300 ms
        // spent connecting, the request gets 1700 ms.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(ProbeTimeout) -
                               std::chrono::milliseconds(clock.elapsed());
        if (remaining.count() <= 0)
            co_return std::shared_ptr<Miner>();
        const Answer answer = co_await exchange(EventLog::instance(), getRequest(url), "GET", {}, remaining);
        // The status is not looked at; any answered page that contains Marker counts. create also
        // starts the first refresh, so it is called only on a match.
        if (answer.text.contains(Marker))
            co_return std::shared_ptr<Miner>(create(url));
    } catch (...) {
        // No answer in time, no connection, or a body that is not text: not a miner.
    }
    co_return std::shared_ptr<Miner>();
}

QString MinerKorvelOS::toString() const { return QStringLiteral("MinerKorvelOS@") + uri().toString(); }

QUrl MinerKorvelOS::endpoint(const QString &path) const {
    QUrl url = uri();
    // The path is appended as it stands: "/" and "api/v1/info" give "/api/v1/info", so callers
    // pass it without a leading slash.
    url.setPath(uri().path() + path);
    return url;
}

void MinerKorvelOS::setStatus(bool hasProgress, const MinerStatusChange &change) {
    m_status.set(hasProgress, change);
    emit changed();
}

QCoro::Task<> MinerKorvelOS::refresh() {
    try {
        // Failures end in the log and refresh completes normally; values not yet replaced by
        // refreshSteps stay as they were.
        co_await refreshSteps();
    } catch (...) {
        m_logger.error(QStringLiteral("Failed to refresh Miner ") + uri().toString() + QStringLiteral(": ") +
                       errorText(std::current_exception()));
    }
}

QCoro::Task<> MinerKorvelOS::refreshSteps() {
    const QUrl infoUrl = endpoint(QStringLiteral("api/v1/info"));
    const Answer answer = co_await exchange(m_logger, getRequest(infoUrl), "GET", {}, std::nullopt);
    if (answer.status != 200)
        throw Failure::plain(QStringLiteral("[%1] server returned %2").arg(infoUrl.toString()).arg(answer.status));

    const QJsonObject json = JsonChecks::object(JsonChecks::decode(answer.text.toUtf8()));
    const QString model = stringOr(json, QStringLiteral("model"), QStringLiteral("unknown"));
    const QString platform = stringOr(json, QStringLiteral("platform"), QStringLiteral("unknown"));
    const QString installType = stringOr(json, QStringLiteral("install_type"), QStringLiteral("unknown"));
    const QString buildName = stringOr(json, QStringLiteral("build_name"), QStringLiteral("korvel"));
    const QJsonObject system = JsonChecks::object(json.value(QStringLiteral("system")), QStringLiteral("\"system\""));
    const QJsonObject network =
        JsonChecks::object(system.value(QStringLiteral("network_status")), QStringLiteral("\"network_status\""));
    const QString hostname = stringOr(network, QStringLiteral("hostname"), QStringLiteral("unknown"));

    // The order must match the positions that MinerRow::of reads. Assigned only after every text
    // was extracted, so an answer that fails a check leaves the earlier information whole.
    m_info = {model, platform, installType, buildName, hostname};
    try {
        // A bad firmware version fails the refresh only after the texts are stored; their change
        // is still announced before the exception goes on, and the offers keep their old value.
        m_fwVersion = JsonChecks::optionalString(json, QStringLiteral("fw_version"));
    } catch (...) {
        emit changed();
        throw;
    }
    emit changed();

    m_updates = co_await KorvelUpdateAPI::getAvailableUpdates(model, platform, installType);
    emit changed();
}

// The result is false both when the channel has no offer, which leaves the status alone, and when
// a step failed, which sets the error status.
QCoro::Task<bool> MinerKorvelOS::update(QString password, QString channel) {
    const auto chosen = std::find_if(m_updates.cbegin(), m_updates.cend(),
                                     [&channel](const KorvelUpdate &update) { return update.channel() == channel; });
    if (chosen == m_updates.cend()) {
        m_logger.info(QStringLiteral("No update available in channel ") + channel + QLatin1Char('.'));
        co_return false;
    }
    // Copied, because a refresh during one of the waits below may replace m_updates and leave the
    // iterator dangling.
    const KorvelUpdate update = *chosen;
    try {
        setStatus(false, {.progress = 0.0, .hasSuccess = false, .hasError = false});
        // The password is used only when no token is held; a token from an earlier update is
        // reused until the miner refuses it.
        if (!m_token)
            m_token = co_await requestToken(password);
        std::unique_ptr<QFile> image = co_await getUpdateAsFile(update);
        setStatus(true, {.progress = 0.5});
        co_await sendUpdate(std::move(image));
        m_logger.info(QStringLiteral("Update installation succeeded on Miner ") + uri().toString() + QLatin1Char('.'));
        co_return true;
    } catch (...) {
        m_logger.error(QStringLiteral("Update installation failed on Miner ") + uri().toString() +
                       QStringLiteral(": ") + errorText(std::current_exception()));
        // Covers the steps that throw without touching the status; after an unexpected upload
        // answer sendUpdate has already set the same flag.
        setStatus(true, {.hasError = true});
        co_return false;
    }
}

QCoro::Task<QString> MinerKorvelOS::requestToken(QString password) {
    QNetworkRequest request = postRequest(endpoint(QStringLiteral("api/v1/unlock")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("pw"), password}}).toJson(QJsonDocument::Compact);
    const Answer answer = co_await exchange(m_logger, request, "POST", body, std::nullopt);
    if (answer.status != 200)
        throw Failure::withMessage(QStringLiteral("* Login failed : Wrong Password, server responded with: ") +
                                   QString::number(answer.status));

    const QJsonDocument document = JsonChecks::decode(answer.text.toUtf8());
    const QJsonValue token = document.isObject() ? document.object().value(QStringLiteral("token")) : QJsonValue();
    // An array, an object without a token and a null token all end here with the body in the
    // message; a token of another type is left to requiredString below.
    if (token.isUndefined() || token.isNull()) {
        const QJsonValue decoded = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        throw Failure::withMessage(QStringLiteral("Login succeeded, but server returned invalid data: ") +
                                   JsonChecks::textForm(decoded));
    }
    co_return JsonChecks::requiredString(document.object(), QStringLiteral("token"));
}

QCoro::Task<KorvelCacheEvent> MinerKorvelOS::getUpdateAsFileInfo(KorvelUpdate update) {
    std::optional<KorvelCacheEvent> result;
    // The callback writes to result, which lives in this coroutine's frame; that works because the
    // frame stays until fileEvents has completed.
    co_await KorvelUpdateCache::instance().fileEvents(
        QUrl(update.url()), [this, &result](const KorvelCacheEvent &event) {
            if (event.kind == KorvelCacheEvent::Kind::File) {
                result = event;
            } else if (event.total && event.received <= *event.total && *event.total > 0) {
                // Scaled to the first half of the progress: 30 of 120 bytes give 0.25 / 2 = 0.125.
                // An unknown or zero total, or more received than announced, is skipped, which
                // keeps the value at 0.5 or below.
                setStatus(true, {.progress = double(event.received) / double(*event.total) / 2.0});
            }
        });
    if (!result)
        throw Failure::plain(QStringLiteral("cache returned no result"));
    co_return *result;
}

QCoro::Task<std::unique_ptr<QFile>> MinerKorvelOS::getUpdateAsFile(KorvelUpdate update) {
    const KorvelCacheEvent file = co_await getUpdateAsFileInfo(update);
    m_logger.info(QStringLiteral("Update ") + update.toString() + QStringLiteral(" fetched from ") + file.source +
                  QLatin1Char('.'));
    auto image = std::make_unique<QFile>(file.filePath);
    if (!image->open(QIODevice::ReadOnly))
        throw Failure::plain(QStringLiteral("Cannot read the image %1: %2").arg(file.filePath, image->errorString()));
    co_return image;
}

QCoro::Task<> MinerKorvelOS::sendUpdate(std::unique_ptr<QFile> image) {
    const QUrl url = endpoint(QStringLiteral("api/v1/firmware/update"));
    QNetworkRequest request = postRequest(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.value_or(QString()).toUtf8());

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Two random 64-bit numbers make it practically impossible for the image to contain the
    // boundary, which would end its part early.
    const QByteArray boundary =
        "tavro-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
        QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    multiPart->setBoundary(boundary);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    QHttpPart keepSettings;
    keepSettings.setRawHeader("Content-Disposition", "form-data; name=\"keep_settings\"");
    keepSettings.setBody("true");
    QHttpPart file;
    file.setRawHeader("Content-Disposition", "form-data; name=\"file\"");
    file.setRawHeader("Content-Type", "application/octet-stream");
    // The part only refers to the file, so the file must live until the upload ends: it becomes a
    // child of multiPart. The pointer is taken before release, which leaves image null.
    file.setBodyDevice(image.get());
    image.release()->setParent(multiPart);
    multiPart->append(keepSettings);
    multiPart->append(file);

    setStatus(false, {.progress = 0.75});
    const qint64 sendTime = nowMicroseconds();
    // Recorded before sending, unlike in exchange, so a failed upload leaves a request record
    // without a response.
    m_logger.httpRequest(sendTime, url.toString(), QStringLiteral("POST"), HttpClient::requestHeaders(request));
    ReplyPtr reply(HttpClient::manager().post(request, multiPart));
    // From here the reply owns the parts and through them the file, so they are destroyed along
    // with it and not while it still reads them.
    multiPart->setParent(reply.get());
    co_await qCoro(reply.get()).waitForFinished();

    if (!answered(*reply))
        throw Failure::plain(reply->errorString());
    const int status = HttpClient::status(*reply);
    if (status != 200) {
        // A refused token is never offered again: the next update logs in afresh.
        if (status == 401 || status == 403)
            m_token.reset();
        throw Failure::withMessage(QStringLiteral("Update failed, server responded with: ") + QString::number(status));
    }
    const QString text = HttpClient::decodeBody(*reply, reply->readAll());
    m_logger.httpResponse(sendTime, status, HttpClient::responseHeaders(*reply), text, url.toString());
    const QJsonObject answer = JsonChecks::object(JsonChecks::decode(text.toUtf8()));
    const QJsonValue after = answer.value(QStringLiteral("after"));
    // Status 200 alone does not count as success: the answer must hold the JSON number 3, so the
    // text "3" or a missing member is a failure.
    if (after.isDouble() && after.toDouble() == 3.0) {
        setStatus(true, {.progress = 1.0, .hasSuccess = true});
        co_return;
    }
    setStatus(true, {.hasError = true});
    throw Failure::withMessage(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"") +
                               JsonChecks::textForm(answer) + QStringLiteral("\"."));
}
