/*
 * Decides which log rows are shown, from an errors-only switch and a list of search words that
 * must all be found. A change to either makes the proxy test its rows again. A request row is also
 * tested again when its answer arrives, because the model then reports the row as changed.
 */
#include "ui/debug/event_log_filter.h"

#include "ui/debug/event_log_model.h"

#include <QRegularExpression>

#include <algorithm>

EventLogFilter::EventLogFilter(EventLogModel *log, QObject *parent) : QSortFilterProxyModel(parent), m_log(log) {
    setSourceModel(log);
}

void EventLogFilter::setErrorsOnly(bool errorsOnly) {
    if (errorsOnly == m_errorsOnly)
        return;
    m_errorsOnly = errorsOnly;
    invalidateFilter();
}

void EventLogFilter::setSearchText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    // Case folding and splitting happen once here and not for each row: " Error  404 " becomes
    // "error" and "404".
    m_words = text.toCaseFolded().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    invalidateFilter();
}

bool EventLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    if (sourceParent.isValid() || sourceRow >= m_log->rowCount())
        return false;
    const EventLogModel::Entry &entry = m_log->entry(sourceRow);
    if (m_errorsOnly && !EventLogModel::isError(entry))
        return false;
    if (m_words.isEmpty())
        return true;
    // The words contain no blanks, so the line breaks between the parts keep a word from matching
    // across the end of one part and the start of the next.
    QString searched = EventLogModel::kindLabel(entry) + QLatin1Char('\n') + EventLogModel::summary(entry) +
                       QLatin1Char('\n') + entry.record.message + QLatin1Char('\n') + entry.record.url +
                       QLatin1Char('\n') + entry.record.body;
    if (entry.response)
        searched += QLatin1Char('\n') + entry.response->body;
    searched = searched.toCaseFolded();
    return std::all_of(m_words.cbegin(), m_words.cend(),
                       [&searched](const QString &word) { return searched.contains(word); });
}
