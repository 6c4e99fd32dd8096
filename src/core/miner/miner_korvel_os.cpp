#include "core/miner/miner_korvel_os.h"

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/http/http_client.h"
#include "core/http/http_gateway.h"
#include "core/http/one_shot_body.h"
#include "core/json/json_checks.h"
#include "core/korvel/korvel_update_api.h"
#include "core/miner/tcp_connect_check.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>

namespace {

// Writes the response record of an answer whose request record went out when it was sent.
QString loggedText(EventLog &log, const HttpAnswer &answer) {
    QString text = answer.text();
    log.httpResponse(answer.sendTimeUs, answer.status, answer.headers, text, answer.url);
    return text;
}

HttpGateway::Exchange minerExchange(QNetworkRequest request, EventLog &log) {
    HttpGateway::Exchange exchange;
    exchange.request = std::move(request);
    exchange.log = &log;
    exchange.record = HttpGateway::RequestRecord::AtSend;
    return exchange;
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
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

QString stringOr(const QJsonObject &json, const QString &member, const QString &fallback) {
    return JsonChecks::optionalString(json, member).value_or(fallback);
}

} // namespace

QCoro::Task<std::shared_ptr<Miner>> Miner::fromService(QString host) {
    return MinerKorvelOS::probe(std::move(host));
}

TcpConnectCheck::IPv4Check Miner::serviceCheck(quint32 ipv4) {
    return MinerKorvelOS::connectionCheck(ipv4);
}

QCoro::Task<std::shared_ptr<Miner>> Miner::fromAcceptingService(QString host) {
    return MinerKorvelOS::probeAccepting(std::move(host));
}

MinerKorvelOS::MinerKorvelOS(QUrl uri) : Miner(std::move(uri)), m_logger(EventLog::instance()) {}

std::shared_ptr<MinerKorvelOS> MinerKorvelOS::create(QUrl uri) {
    std::shared_ptr<MinerKorvelOS> miner(new MinerKorvelOS(std::move(uri)));
    // The refresh keeps the miner alive until it ends, whether or not the fleet keeps it.
    startDetached([](std::shared_ptr<MinerKorvelOS> self) -> QCoro::Task<> {
        co_await self->refresh();
        self->markFirstRefreshDone();
    }(miner));
    return miner;
}

QCoro::Task<std::shared_ptr<Miner>> MinerKorvelOS::probe(QString host) {
    // Most addresses of a range have no web server, and on a real network most do not answer at
    // all. A bare connection with a short time-out tells so at the cost of one socket; only
    // addresses that accept get the real request, which has the whole probe time for its answer.
    // Each await in a statement of its own: with the task awaited in the if condition, GCC 12 built a
    // frame that crashed when the check ended.
    const bool accepts = co_await TcpConnectCheck::accepts(host, Port, ConnectTimeout);
    if (!accepts)
        co_return std::shared_ptr<Miner>();
    std::shared_ptr<Miner> miner = co_await probeAccepting(std::move(host));
    co_return miner;
}

TcpConnectCheck::IPv4Check MinerKorvelOS::connectionCheck(quint32 ipv4) {
    return TcpConnectCheck::IPv4Check(ipv4, Port, ConnectTimeout);
}

QCoro::Task<std::shared_ptr<Miner>> MinerKorvelOS::probeAccepting(QString host) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    try {
        const QNetworkRequest request = getRequest(url);
        HttpGateway::Exchange exchange;
        exchange.request = request;
        exchange.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(ProbeTimeout);
        // Every address that accepts a connection during a scan is asked: the cheapest way there.
        exchange.direct = true;
        const HttpAnswer answer = co_await HttpGateway::send(std::move(exchange));
        // An answer that is not text is no miner's page, and leaves nothing in the log.
        const QString text = answer.text();
        EventLog &log = EventLog::instance();
        log.httpRequest(answer.sendTimeUs, answer.url, QStringLiteral("GET"), HttpClient::requestHeaders(request));
        log.httpResponse(answer.sendTimeUs, answer.status, answer.headers, text, answer.url);
        if (text.contains(Marker))
            co_return std::shared_ptr<Miner>(create(url));
    } catch (...) {
        // No answer in time, no connection, or a body that is not text: not a miner.
    }
    co_return std::shared_ptr<Miner>();
}

QString MinerKorvelOS::toString() const {
    return QStringLiteral("MinerKorvelOS@") + uri().toString();
}

QUrl MinerKorvelOS::endpoint(const QString &path) const {
    QUrl url = uri();
    url.setPath(uri().path() + path);
    return url;
}

void MinerKorvelOS::setStage(MinerStatus::Stage stage) {
    m_status.setStage(stage);
}

void MinerKorvelOS::setStatus(bool hasProgress, const MinerStatusChange &change) {
    m_status.set(hasProgress, change);
    emit changed();
}

QCoro::Task<> MinerKorvelOS::refresh() {
    try {
        co_await refreshSteps();
        m_refreshFailure.reset();
        m_catalogueRead = true;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        m_refreshFailure =
            MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Unreadable, text, errorKind(std::current_exception()));
        m_logger.error(QStringLiteral("Failed to refresh Miner ") + uri().toString() + QStringLiteral(": ") + text);
    }
}

QCoro::Task<> MinerKorvelOS::refreshSteps() {
    const QUrl infoUrl = endpoint(QStringLiteral("api/v1/info"));
    HttpGateway::Exchange exchange = minerExchange(getRequest(infoUrl), m_logger);
    // Every miner found asks once, and again on each refresh and restart check: as cheap as the probe.
    exchange.direct = true;
    const HttpAnswer answer = co_await HttpGateway::send(std::move(exchange));
    // Every failure of the information names its request, as the one of its status does: a fleet
    // shows many miners' reasons side by side.
    const auto namingRequest = [&infoUrl](const Failure &failure) {
        return Failure::plain(QStringLiteral("[") + infoUrl.toString() + QStringLiteral("] ") + failure.text(),
                              failure.kind());
    };
    QString text;
    try {
        text = loggedText(m_logger, answer);
    } catch (const Failure &failure) {
        throw namingRequest(failure);
    }
    if (answer.status != 200)
        throw Failure::plain(QStringLiteral("[") + infoUrl.toString() + QStringLiteral("] server returned ") +
                                 QString::number(answer.status),
                             Failure::Kind::HttpStatus);

    QJsonObject json;
    QStringList info;
    try {
        json = JsonChecks::object(JsonChecks::decodeValue(text.toUtf8()), QStringLiteral("the answer"));
        const QString model = stringOr(json, QStringLiteral("model"), QStringLiteral("unknown"));
        const QString platform = stringOr(json, QStringLiteral("platform"), QStringLiteral("unknown"));
        const QString installType = stringOr(json, QStringLiteral("install_type"), QStringLiteral("unknown"));
        const QString buildName = stringOr(json, QStringLiteral("build_name"), QStringLiteral("korvel"));
        const QJsonObject system =
            JsonChecks::object(json.value(QStringLiteral("system")), QStringLiteral("\"system\""));
        const QJsonObject network =
            JsonChecks::object(system.value(QStringLiteral("network_status")), QStringLiteral("\"network_status\""));
        const QString hostname = stringOr(network, QStringLiteral("hostname"), QStringLiteral("unknown"));
        info = {model, platform, installType, buildName, hostname};
    } catch (const Failure &failure) {
        throw namingRequest(failure);
    }

    m_info = info;
    try {
        m_fwVersion = JsonChecks::optionalString(json, QStringLiteral("fw_version"));
    } catch (const Failure &failure) {
        emit changed();
        throw namingRequest(failure);
    }
    emit changed();

    m_updates = co_await KorvelUpdateAPI::getAvailableUpdates(info[0], info[1], info[2]);
    emit changed();
}

QCoro::Task<MinerTransfer> MinerKorvelOS::update(MinerPasswords passwords, QString channel, QString version) {
    MinerTransfer transfer;
    if (const auto outcome = withoutOffer(channel, version)) {
        const bool noOffer = outcome->kind == MinerUpdateOutcome::Kind::NoUpdate;
        m_logger.info(noOffer && !outcome->failureText.isEmpty()
                          ? QStringLiteral("Miner ") + uri().toString() + QStringLiteral(": ") + outcome->failureText +
                                QLatin1Char('.')
                          : QStringLiteral("No update available in channel ") + channel + QLatin1Char('.'));
        transfer.result = noOffer ? MinerTransfer::Result::NoOffer : MinerTransfer::Result::Unreadable;
        transfer.version = version;
        transfer.failureText = outcome->failureText;
        transfer.failureKind = outcome->failureKind;
        co_return transfer;
    }
    const KorvelUpdate update = *offerIn(channel, version);
    m_cancellation.reset();
    m_backWithNewVersion = false;
    m_comeback = Comeback::NotWatched;
    transfer.version = update.version();
    try {
        setStage(MinerStatus::Stage::LoggingIn);
        setStatus(false, {.progress = 0.0, .hasSuccess = false, .hasError = false});
        if (!m_token)
            m_token = co_await logIn(std::move(passwords));
        setStage(MinerStatus::Stage::Downloading);
        std::unique_ptr<QFile> image = co_await getUpdateAsFile(update);
        co_await passTransferGate();
        // The shared download cannot be cut for one miner; its image is not sent once cancelled.
        if (m_cancellation.isRequested())
            throw Failure::plain(
                HttpGateway::cancelledText(endpoint(QStringLiteral("api/v1/firmware/update")).toString()),
                Failure::Kind::Cancelled);
        setStatus(true, {.progress = 0.5});
        co_await sendUpdate(std::move(image));
        transfer.result = MinerTransfer::Result::Accepted;
        transfer.stage = MinerStatus::Stage::Succeeded;
        m_logger.info(QStringLiteral("Update installation succeeded on Miner ") + uri().toString() + QLatin1Char('.'));
        // Watching from this moment, so that whoever awaits the comeback right after sees it pending.
        setComeback(Comeback::Watching);
        startDetached(watchRestart(std::static_pointer_cast<MinerKorvelOS>(shared_from_this()), update.version()));
        co_return transfer;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        transfer.stage = m_status.stage();
        transfer.failureText = text;
        transfer.failureKind = errorKind(std::current_exception());
        if (transfer.failureKind == Failure::Kind::Cancelled)
            transfer.result = MinerTransfer::Result::Cancelled;
        m_logger.error(QStringLiteral("Update installation failed on Miner ") + uri().toString() +
                       QStringLiteral(": ") + text);
        m_status.setStage(MinerStatus::Stage::Failed);
        setStatus(true, {.hasError = true});
        co_return transfer;
    }
}

namespace {
MinerKorvelOS::RestartWatch &currentRestartWatch() {
    static MinerKorvelOS::RestartWatch watch;
    return watch;
}
} // namespace

void MinerKorvelOS::setRestartWatch(RestartWatch watch) {
    currentRestartWatch() = watch;
}

MinerKorvelOS::RestartWatch MinerKorvelOS::restartWatch() {
    return currentRestartWatch();
}

MinerKorvelOS::RestartWatch MinerKorvelOS::RestartWatch::within(std::chrono::milliseconds wait) const {
    // The first look and the pace follow the wait: a short wait still gets several looks, and the
    // last look falls at its end, never before.
    RestartWatch watch = *this;
    watch.limit = wait;
    watch.firstDelay = std::min(firstDelay, wait / 4);
    watch.interval = std::max(std::chrono::milliseconds(1), std::min(interval, wait / 6));
    return watch;
}

QCoro::Task<> MinerKorvelOS::watchRestart(std::shared_ptr<MinerKorvelOS> self, QString version) {
    const RestartWatch watch = self->m_comebackLimit ? restartWatch().within(*self->m_comebackLimit) : restartWatch();
    QElapsedTimer clock;
    clock.start();
    std::chrono::milliseconds pause = watch.firstDelay;
    co_await delay(pause);
    while (true) {
        try {
            // Quietly: a restarting device refuses or ignores requests for a while, which is no error.
            co_await self->refreshSteps();
            self->m_refreshFailure.reset();
            self->m_catalogueRead = true;
            if (self->m_fwVersion == version) {
                self->m_backWithNewVersion = true;
                emit self->changed();
                self->setComeback(Comeback::Back);
                co_return;
            }
        } catch (...) {
        }
        const std::chrono::milliseconds elapsed(clock.elapsed());
        if (elapsed >= watch.limit)
            break;
        pause = std::min(watch.interval, std::max(pause * 2, std::chrono::milliseconds(1)));
        co_await delay(std::min(pause, watch.limit - elapsed));
    }
    self->m_logger.error(
        NotBackPrefix.arg(self->uri().toString(), version, QString::number(double(watch.limit.count()) / 1000.0)));
    self->setComeback(Comeback::NotBack);
}

QCoro::Task<MinerKorvelOS::LoginAnswer> MinerKorvelOS::sendLogin(QString password) {
    QNetworkRequest request = minerRequest(endpoint(QStringLiteral("api/v1/unlock")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    HttpGateway::Exchange exchange = minerExchange(request, m_logger);
    exchange.method = "POST";
    exchange.cancellation = &m_cancellation;
    exchange.body = QJsonDocument(QJsonObject{{QStringLiteral("pw"), password}}).toJson(QJsonDocument::Compact);
    const HttpAnswer answer = co_await HttpGateway::send(std::move(exchange));
    // Built in statements of their own: GCC 12 mishandles the temporaries of an aggregate initialiser
    // in a coroutine (a string released twice).
    LoginAnswer login;
    login.status = answer.status;
    login.text = loggedText(m_logger, answer);
    co_return login;
}

QString MinerKorvelOS::tokenOf(const LoginAnswer &answer) {
    if (answer.status != 200)
        throw Failure::withMessage(WrongPasswordPrefix + QString::number(answer.status), Failure::Kind::Authentication);

    const QJsonDocument document = JsonChecks::decode(answer.text.toUtf8());
    const QJsonValue token = document.isObject() ? document.object().value(QStringLiteral("token")) : QJsonValue();
    if (token.isUndefined() || token.isNull()) {
        const QJsonValue decoded = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        throw Failure::withMessage(QStringLiteral("Login succeeded, but server returned invalid data: ") +
                                       JsonChecks::textForm(decoded),
                                   Failure::Kind::InvalidData);
    }
    QString value = JsonChecks::requiredString(document.object(), QStringLiteral("token"));
    // The token goes into a header line of the upload: a line break in it would add headers of the
    // device's choosing. It is never quoted in the message, which reaches the log.
    if (value.isEmpty() || std::any_of(value.cbegin(), value.cend(), isControl))
        throw Failure::withMessage(QStringLiteral("Login succeeded, but server returned an unusable token"),
                                   Failure::Kind::InvalidData);
    return value;
}

QCoro::Task<QString> MinerKorvelOS::requestToken(QString password) {
    const LoginAnswer answer = co_await sendLogin(std::move(password));
    co_return tokenOf(answer);
}

QCoro::Task<QString> MinerKorvelOS::logIn(MinerPasswords passwords) {
    const QString key = memoryKey();
    const QList<MinerPassword> order = passwords.orderFor(key);
    // One password: the login of old, word for word.
    if (order.size() < 2) {
        const QString only = order.isEmpty() ? QString() : order.front().value;
        QString token = co_await requestToken(only);
        co_return token;
    }
    QStringList tried;
    for (qsizetype i = 0;; ++i) {
        const LoginAnswer answer = co_await sendLogin(order[i].value);
        tried << QLatin1Char('"') + order[i].name + QLatin1Char('"');
        const bool refused = answer.status == 401 || answer.status == 403;
        const bool last = i + 1 == order.size();
        if (refused && !last) {
            m_logger.info(PasswordRefusedMessage.arg(uri().toString(), order[i].name, order[i + 1].name));
            continue;
        }
        if (refused)
            throw Failure::withMessage(WrongPasswordPrefix + QString::number(answer.status) + PasswordsTriedPrefix +
                                           tried.join(QStringLiteral(", ")),
                                       Failure::Kind::Authentication);
        QString token = tokenOf(answer);
        passwords.remember(key, order[i].name);
        if (i > 0)
            m_logger.info(PasswordAcceptedMessage.arg(uri().toString(), order[i].name));
        co_return token;
    }
}

QCoro::Task<KorvelCacheEvent> MinerKorvelOS::getUpdateAsFileInfo(KorvelUpdate update) {
    std::optional<KorvelCacheEvent> result;
    co_await KorvelUpdateCache::instance().fileEvents(QUrl(update.url()), [this, &result](KorvelCacheEvent event) {
        if (event.kind == KorvelCacheEvent::Kind::File) {
            result = std::move(event);
        } else if (event.total && event.received <= *event.total && *event.total > 0) {
            setStatus(true, {.progress = double(event.received) / double(*event.total) / 2.0});
        }
    });
    if (!result)
        throw Failure::plain(QStringLiteral("cache returned no result"), Failure::Kind::Storage);
    co_return *result;
}

QCoro::Task<std::unique_ptr<QFile>> MinerKorvelOS::getUpdateAsFile(KorvelUpdate update) {
    const KorvelCacheEvent file = co_await getUpdateAsFileInfo(update);
    m_logger.info(QStringLiteral("Update ") + update.toString() + QStringLiteral(" fetched from ") + file.source +
                  QLatin1Char('.'));
    auto image = std::make_unique<QFile>(file.filePath);
    if (!image->open(QIODevice::ReadOnly))
        throw Failure::plain(QStringLiteral("Cannot read the image %1: %2").arg(file.filePath, image->errorString()),
                             Failure::Kind::Storage);
    co_return image;
}

QCoro::Task<> MinerKorvelOS::sendUpdate(std::unique_ptr<QFile> image) {
    const QUrl url = endpoint(QStringLiteral("api/v1/firmware/update"));
    QNetworkRequest request = minerRequest(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.value_or(QString()).toUtf8());

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QByteArray boundary = "tavro-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    multiPart->setBoundary(boundary);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    QHttpPart keepSettings;
    keepSettings.setRawHeader("Content-Disposition", "form-data; name=\"keep_settings\"");
    keepSettings.setBody("true");
    QHttpPart file;
    file.setRawHeader("Content-Disposition", "form-data; name=\"file\"");
    file.setRawHeader("Content-Type", "application/octet-stream");
    auto *body = new OneShotBody(std::move(image), multiPart);
    file.setBodyDevice(body);
    multiPart->append(keepSettings);
    multiPart->append(file);

    setStage(MinerStatus::Stage::Uploading);
    setStatus(false, {.progress = 0.75});
    HttpGateway::Exchange exchange = minerExchange(request, m_logger);
    exchange.method = "POST";
    exchange.multiPart = multiPart;
    exchange.cancellation = &m_cancellation;
    // An image takes as long as the line needs; what must not happen is a line that stops moving,
    // or one that crawls while the device holds its update slot.
    exchange.deadline.reset();
    exchange.stall = HttpLimits::current().transferStall;
    exchange.speedFloor = HttpLimits::current().speedFloor;
    const HttpAnswer reply = co_await HttpGateway::send(std::move(exchange));

    if (reply.status != 200) {
        // A refused token is never offered again: the next update logs in afresh.
        const bool refused = reply.status == 401 || reply.status == 403;
        if (refused)
            m_token.reset();
        throw Failure::withMessage(QStringLiteral("Update failed, server responded with: ") +
                                       QString::number(reply.status),
                                   refused ? Failure::Kind::Authentication : Failure::Kind::HttpStatus);
    }
    const QString text = loggedText(m_logger, reply);
    const QJsonObject answer = JsonChecks::object(JsonChecks::decode(text.toUtf8()));
    const QJsonValue after = answer.value(QStringLiteral("after"));
    if (after.isDouble() && after.toDouble() == 3.0) {
        setStage(MinerStatus::Stage::Succeeded);
        setStatus(true, {.progress = 1.0, .hasSuccess = true});
        co_return;
    }
    throw Failure::withMessage(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"") +
                                   JsonChecks::textForm(answer) + QStringLiteral("\"."),
                               Failure::Kind::InvalidData);
}
