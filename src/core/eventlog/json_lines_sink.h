#pragma once

#include "core/eventlog/event_record.h"

#include <QFile>
#include <QJsonObject>
#include <QObject>

class EventLog;

// Appends every new record of a log to a file as one JSON object per line, flushed per record.
class JsonLinesSink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JsonLinesSink)

public:
    explicit JsonLinesSink(QObject *parent = nullptr);

    // Opens the file for appending and follows the log. Throws a Failure when the file cannot be opened.
    void open(const QString &path, EventLog &log);

    static QJsonObject toJson(const EventRecord &record);
    // One line of the file: the compact JSON of the record and a line feed.
    static QByteArray line(const EventRecord &record);
    // Whether a write has failed since the file was opened (a full disk, a removed device).
    bool hasFailed() const { return m_failed; }
    static QString isoTime(qint64 timeUs);

signals:
    // The first failed write, with the system's reason; later ones are not reported again.
    void writeFailed(const QString &reason);

private:
    void write(const EventRecord &record);

    QFile m_file;
    bool m_failed = false;
};
