#pragma once

#include "core/eventlog/event_record.h"

#include <QObject>

#include <deque>

// The application-wide event log: information and error messages, HTTP exchanges and route
// changes. It keeps the newest records up to a cap and tells observers of every new record.
// Secrets never enter it: the Authorization header and the "token" member of a body are masked
// before a record is stored.
class EventLog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventLog)

public:
    static constexpr qsizetype DefaultCapacity = 10000;
    static inline const QString Mask = QStringLiteral("********");

    static EventLog &instance();

    explicit EventLog(QObject *parent = nullptr);

    void info(const QString &message);
    void error(const QString &message);
    // Writes the request record of an exchange sent at sendTimeUs; returns its identifier.
    quint32 httpRequest(qint64 sendTimeUs, const QString &url, const QString &method, const HttpHeaders &headers);
    void httpResponse(qint64 sendTimeUs, int status, const HttpHeaders &headers, const QString &body,
                      const QString &url);
    void route(const QString &name, const QString &action);
    void add(EventRecord record);

    const std::deque<EventRecord> &records() const { return m_records; }
    qsizetype capacity() const { return m_capacity; }
    void setCapacity(qsizetype capacity);
    void clear();

    static HttpHeaders maskedHeaders(const HttpHeaders &headers);
    static QString maskedBody(const QString &body);

signals:
    void recordAdded(const EventRecord &record);
    void cleared();

private:
    void trim();

    std::deque<EventRecord> m_records;
    qsizetype m_capacity = DefaultCapacity;
};
