/*
 * Presents the event log as a flat list in which an HTTP answer joins the row of its request. Each
 * row has a sequence number that stays the same when older rows are dropped: m_firstSequence
 * belongs to row 0, and m_openRequests maps an exchange id to the sequence number of its
 * unanswered request. New records come in through append(), while reset() rebuilds everything from
 * the log. Both number the records by arrival and keep the list within the log's capacity.
 */
#include "ui/debug/event_log_model.h"

#include "core/eventlog/event_log.h"

#include <QColor>
#include <QDateTime>

EventLogModel::EventLogModel(EventLog &log, QObject *parent) : QAbstractListModel(parent), m_log(log) {
    // Takes over the records logged before this model existed; the connections then bring the
    // later ones.
    reset();
    connect(&log, &EventLog::recordAdded, this, &EventLogModel::append);
    connect(&log, &EventLog::cleared, this, &EventLogModel::reset);
}

int EventLogModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant EventLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry &e = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1  %2  %3").arg(data(index, TimeRole).toString(), kindLabel(e), summary(e));
    case TimeRole:
        // The record's time is in microseconds, so the division gives the milliseconds Qt expects;
        // the result is local time.
        return QDateTime::fromMSecsSinceEpoch(e.record.timeUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
    case KindRole:
        return kindLabel(e);
    case TextRole:
        return summary(e);
    case IsErrorRole:
        return isError(e);
    case IsHttpRole:
        return e.record.kind == EventRecord::Kind::HttpRequest || e.record.kind == EventRecord::Kind::HttpResponse;
    default:
        return {};
    }
}

QString EventLogModel::kindLabel(const Entry &entry) {
    switch (entry.record.kind) {
    case EventRecord::Kind::Information:
        return QStringLiteral("INFO");
    case EventRecord::Kind::Error:
        return QStringLiteral("ERROR");
    case EventRecord::Kind::Route:
        return QStringLiteral("ROUTE");
    case EventRecord::Kind::HttpRequest:
    case EventRecord::Kind::HttpResponse:
        return QStringLiteral("HTTP");
    }
    return {};
}

QString EventLogModel::summary(const Entry &entry) {
    const EventRecord &r = entry.record;
    switch (r.kind) {
    case EventRecord::Kind::Information:
    case EventRecord::Kind::Error:
        return r.message;
    case EventRecord::Kind::Route:
        return r.routeAction + QLatin1Char(' ') + r.message;
    case EventRecord::Kind::HttpRequest: {
        const QString status = entry.response ? QString::number(entry.response->status) : QStringLiteral("…");
        return r.method + QLatin1Char(' ') + r.url + QStringLiteral(" -> ") + status;
    }
    case EventRecord::Kind::HttpResponse:
        // The request was trimmed from the log before its answer came.
        return r.url + QStringLiteral(" -> ") + QString::number(r.status);
    }
    return {};
}

bool EventLogModel::isError(const Entry &entry) {
    if (entry.record.kind == EventRecord::Kind::Error)
        return true;
    // Picks the answer to judge: the record itself if it is an unpaired answer, else the one
    // attached to the request. A request still waiting has none and is no error. Status 0 and 404
    // count as errors, 399 doesn't.
    const EventRecord *response = entry.record.kind == EventRecord::Kind::HttpResponse ? &entry.record
                                  : entry.response                                     ? &*entry.response
                                                                                       : nullptr;
    return response && (response->status == 0 || response->status >= 400);
}

// Attaches the answer to its request and returns that row, or -1 when the answer needs a row of
// its own. With m_firstSequence at 100, a request numbered 103 is in row 3, while one numbered 98
// has already been dropped.
int EventLogModel::pairWithRequest(const EventRecord &response) {
    const auto open = m_openRequests.constFind(response.exchangeId);
    if (open == m_openRequests.cend())
        return -1;
    const qint64 sequence = *open;
    m_openRequests.erase(open);
    if (sequence < m_firstSequence)
        return -1;
    const int row = static_cast<int>(sequence - m_firstSequence);
    Entry &entry = m_entries.at(static_cast<size_t>(row));
    entry.response = response;
    // The caller must have counted this answer already, as the current value of m_arrivals becomes
    // its number.
    entry.responseArrival = m_arrivals;
    return row;
}

void EventLogModel::push(const EventRecord &record, qint64 arrival) {
    // The number is worked out before the entry is added: with 100 as the first and 5 rows
    // present, the new row gets 105.
    if (record.kind == EventRecord::Kind::HttpRequest)
        m_openRequests.insert(record.exchangeId, m_firstSequence + static_cast<qint64>(m_entries.size()));
    m_entries.push_back({record, std::nullopt, arrival, 0});
}

// Callers wrap this in the signals for removing rows or for a reset, as it sends none itself.
void EventLogModel::dropOldest(qsizetype count) {
    m_entries.erase(m_entries.begin(), m_entries.begin() + count);
    // Moves on by as many as were dropped, which keeps the stored sequence numbers pointing to the
    // right rows.
    m_firstSequence += count;
    // Requests that were never answered would otherwise pile up over a long run.
    if (m_openRequests.size() > m_log.capacity())
        m_openRequests.removeIf([this](QHash<quint32, qint64>::iterator it) { return it.value() < m_firstSequence; });
}

void EventLogModel::append(const EventRecord &record) {
    ++m_arrivals;
    if (record.kind == EventRecord::Kind::HttpResponse) {
        // A paired answer changes a row that exists, so the list doesn't grow and needs no
        // trimming.
        const int row = pairWithRequest(record);
        if (row >= 0) {
            emit dataChanged(index(row), index(row));
            return;
        }
    }
    const int row = rowCount();
    beginInsertRows({}, row, row);
    push(record, m_arrivals);
    endInsertRows();
    // The new row is inserted first and the oldest go afterwards, so the list is briefly over its
    // limit: at a capacity of 1000, row 1001 gives an excess of 1 and row 0 is removed.
    const qsizetype excess = rowCount() - m_log.capacity();
    if (excess > 0) {
        beginRemoveRows({}, 0, static_cast<int>(excess) - 1);
        dropOldest(excess);
        endRemoveRows();
    }
}

void EventLogModel::reset() {
    beginResetModel();
    m_entries.clear();
    m_openRequests.clear();
    m_firstSequence = 0;
    m_arrivals = 0;
    for (const EventRecord &record : m_log.records()) {
        ++m_arrivals;
        // Pairing is tried for answers only, and its success means that the record is already
        // stored with its request and must not be added again.
        if (record.kind != EventRecord::Kind::HttpResponse || pairWithRequest(record) < 0)
            push(record, m_arrivals);
    }
    // Inside a reset the views reload everything, so the surplus is dropped without separate
    // signals for removed rows.
    const qsizetype excess = rowCount() - m_log.capacity();
    if (excess > 0)
        dropOldest(excess);
    endResetModel();
}
