/*
 * Writes log records to a file as they are added. open connects the log's signal to write, which
 * turns each record into a line by way of toJson and flushes it; records already in the log at
 * that moment are not written. After a failure the connection stays, so later records are still
 * tried, but writeFailed is emitted only once.
 */
#include "core/eventlog/json_lines_sink.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/files/regular_file.h"

#include <QDateTime>
#include <QJsonDocument>

JsonLinesSink::JsonLinesSink(QObject *parent) : QObject(parent) {}

void JsonLinesSink::open(const QString &path, EventLog &log) {
    m_file.setFileName(path);
    QString error;
    if (!RegularFile::open(m_file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, error))
        throw Failure::plain(QStringLiteral("Cannot open event log file %1: %2").arg(path, error));
    // Connected only after the file has opened, so an open that throws leaves the sink detached
    // from the log.
    connect(&log, &EventLog::recordAdded, this, &JsonLinesSink::write);
}

QString JsonLinesSink::isoTime(qint64 timeUs) {
    // Division truncates towards zero, so times before 1970 need one second less to keep the
    // fraction positive. For -1 the seconds are 0 - 1 = -1 and the micros 999999, which reads
    // 1969-12-31T23:59:59.999999Z.
    const qint64 seconds = timeUs / 1000000 - (timeUs % 1000000 < 0 ? 1 : 0);
    const qint64 micros = timeUs - seconds * 1000000;
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral(".%1Z").arg(micros, 6, 10, QLatin1Char('0'));
}

QJsonObject JsonLinesSink::toJson(const EventRecord &record) {
    QJsonObject json{{QStringLiteral("time"), isoTime(record.timeUs)},
                     {QStringLiteral("kind"), EventRecord::kindName(record.kind)}};
    auto headersJson = [&record] {
        QJsonObject headers;
        for (const auto &[name, value] : record.headers)
            headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        return headers;
    };
    switch (record.kind) {
    case EventRecord::Kind::Information:
    case EventRecord::Kind::Error:
        json.insert(QStringLiteral("message"), record.message);
        break;
    case EventRecord::Kind::Route:
        json.insert(QStringLiteral("route"), record.message);
        json.insert(QStringLiteral("action"), record.routeAction);
        break;
    case EventRecord::Kind::HttpRequest:
        // QJsonValue has no constructor for quint32, and the call would be ambiguous without the
        // cast; qint64 holds every identifier.
        json.insert(QStringLiteral("id"), static_cast<qint64>(record.exchangeId));
        json.insert(QStringLiteral("url"), record.url);
        json.insert(QStringLiteral("method"), record.method);
        json.insert(QStringLiteral("headers"), headersJson());
        break;
    case EventRecord::Kind::HttpResponse:
        json.insert(QStringLiteral("id"), static_cast<qint64>(record.exchangeId));
        json.insert(QStringLiteral("url"), record.url);
        json.insert(QStringLiteral("status"), record.status);
        json.insert(QStringLiteral("headers"), headersJson());
        json.insert(QStringLiteral("body"), record.body);
        break;
    }
    return json;
}

QByteArray JsonLinesSink::line(const EventRecord &record) {
    // Line feeds inside strings are escaped in JSON and the compact form adds none, so a record
    // stays on a single line.
    return QJsonDocument(toJson(record)).toJson(QJsonDocument::Compact) + '\n';
}

void JsonLinesSink::write(const EventRecord &record) {
    const QByteArray text = line(record);
    // A short write counts as a failure too. QFile buffers, so a full disk may show only in the
    // flush.
    const bool written = m_file.write(text) == text.size() && m_file.flush();
    if (!written && !m_failed) {
        m_failed = true;
        emit writeFailed(m_file.errorString());
    }
}
