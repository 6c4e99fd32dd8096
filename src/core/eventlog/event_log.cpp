#include "eventlog/event_log.h"

#include <QRegularExpression>

EventLog &EventLog::instance() {
    static EventLog log;
    return log;
}

EventLog::EventLog(QObject *parent) : QObject(parent) {}

namespace {
EventRecord messageRecord(EventRecord::Kind kind, const QString &message) {
    EventRecord record;
    record.kind = kind;
    record.timeUs = nowMicroseconds();
    record.message = message;
    return record;
}
} // namespace

void EventLog::info(const QString &message) { add(messageRecord(EventRecord::Kind::Information, message)); }

void EventLog::error(const QString &message) { add(messageRecord(EventRecord::Kind::Error, message)); }

quint32 EventLog::httpRequest(qint64 sendTimeUs, const QString &url, const QString &method,
                              const HttpHeaders &headers) {
    EventRecord record;
    record.kind = EventRecord::Kind::HttpRequest;
    record.timeUs = sendTimeUs;
    record.exchangeId = exchangeIdFor(sendTimeUs);
    record.url = url;
    record.method = method;
    record.headers = headers;
    const quint32 id = record.exchangeId;
    add(std::move(record));
    return id;
}

void EventLog::httpResponse(qint64 sendTimeUs, int status, const HttpHeaders &headers, const QString &body,
                            const QString &url) {
    EventRecord record;
    record.kind = EventRecord::Kind::HttpResponse;
    record.timeUs = nowMicroseconds();
    record.exchangeId = exchangeIdFor(sendTimeUs);
    record.status = status;
    record.headers = headers;
    record.body = body;
    record.url = url;
    add(std::move(record));
}

void EventLog::route(const QString &name, const QString &action) {
    EventRecord record = messageRecord(EventRecord::Kind::Route, name);
    record.routeAction = action;
    add(std::move(record));
}

void EventLog::add(EventRecord record) {
    record.headers = maskedHeaders(record.headers);
    if (record.kind == EventRecord::Kind::HttpResponse)
        record.body = maskedBody(record.body);
    m_records.push_back(std::move(record));
    trim();
    emit recordAdded(m_records.back());
}

void EventLog::setCapacity(qsizetype capacity) {
    m_capacity = std::max<qsizetype>(1, capacity);
    trim();
}

void EventLog::clear() {
    m_records.clear();
    emit cleared();
}

void EventLog::trim() {
    while (static_cast<qsizetype>(m_records.size()) > m_capacity)
        m_records.pop_front();
}

HttpHeaders EventLog::maskedHeaders(const HttpHeaders &headers) {
    HttpHeaders result = headers;
    for (auto &[name, value] : result) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
            value = Mask.toLatin1();
    }
    return result;
}

QString EventLog::maskedBody(const QString &body) {
    // Replaces the value of every "token" member, whatever its JSON kind, and keeps the rest of the
    // text exactly as the peer sent it.
    static const QRegularExpression token(
        QStringLiteral(R"x(("token"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\]\s]+))x"));
    if (!body.contains(QLatin1String("\"token\"")))
        return body;
    QString result = body;
    result.replace(token, QStringLiteral("\\1\"") + Mask + QStringLiteral("\""));
    return result;
}
