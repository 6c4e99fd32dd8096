#pragma once

#include "core/eventlog/event_record.h"

#include <QAbstractListModel>
#include <QHash>

#include <deque>
#include <optional>

class EventLog;

// The records of an event log as list rows, oldest first. The request and the response of one HTTP
// exchange share one row, paired by their exchange identifier; the row count follows the log's cap.
class EventLogModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventLogModel)

public:
    enum Role { TimeRole = Qt::UserRole + 1, KindRole, TextRole, IsErrorRole, IsHttpRole };

    struct Entry {
        EventRecord record;
        // HTTP: the response that answered the request in `record`.
        std::optional<EventRecord> response;
        // The places of the record and of its response among all records, in the order they came.
        qint64 arrival = 0;
        qint64 responseArrival = 0;
    };

    explicit EventLogModel(EventLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const Entry &entry(int row) const { return m_entries.at(static_cast<size_t>(row)); }

    static QString kindLabel(const Entry &entry);
    static QString summary(const Entry &entry);
    static bool isError(const Entry &entry);

private:
    void append(const EventRecord &record);
    void reset();
    // The row now holding the request that response answers, or -1 when it is not (or no longer) listed.
    int pairWithRequest(const EventRecord &response);
    void push(const EventRecord &record, qint64 arrival);
    void dropOldest(qsizetype count);

    EventLog &m_log;
    std::deque<Entry> m_entries;
    // Sequence number of the first row; rows are numbered on from it so that pairing survives trimming.
    qint64 m_firstSequence = 0;
    QHash<quint32, qint64> m_openRequests;
    qint64 m_arrivals = 0;
};
