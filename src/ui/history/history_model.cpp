/*
 * Reads recorded attempts a page at a time and serves them as table cells. A reload takes a new
 * generation number and starts a coroutine that replaces all rows; scrolling starts another that
 * appends the page after the last row held. On resuming, both check that the model still exists
 * and that the generation is still theirs, so an answer to an earlier filter is dropped. Setting
 * the history or the filter only stores it: rows change with the next reload.
 */
#include "ui/history/history_model.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/l10n/app_localizations.h"
#include "ui/app/screen_texts.h"

#include <QLocale>

HistoryModel::HistoryModel(QObject *parent) : QAbstractTableModel(parent) {}

void HistoryModel::setHistory(UpdateHistory *history) {
    m_history = history;
}

// The paging fields are cleared because they belong to a single read: reload and fetchMore set
// them on their own copies of the filter.
void HistoryModel::setFilter(const UpdateHistory::Filter &filter) {
    m_filter = filter;
    m_filter.limit = 0;
    m_filter.after.reset();
}

// The new number makes reads still running stale. That is why m_fetching can be cleared at once: a
// stale loadMore returns before it touches the flag.
void HistoryModel::reload() {
    const quint64 generation = ++m_generation;
    m_fetching = false;
    if (!m_history) {
        beginResetModel();
        m_rows.clear();
        m_atEnd = true;
        m_reading = false;
        m_matching = 0;
        m_total = 0;
        endResetModel();
        return;
    }
    // The old rows stay on show until the answer comes; this flag keeps canFetchMore from paging
    // on behind them meanwhile.
    m_reading = true;
    UpdateHistory::Filter filter = m_filter;
    filter.limit = PageSize;
    startDetached(load(this, generation, std::move(filter)));
}

QCoro::Task<> HistoryModel::load(QPointer<HistoryModel> self, quint64 generation, UpdateHistory::Filter filter) {
    UpdateHistory::Page page;
    QString failure;
    try {
        // A QCoro task runs at once up to its first suspension, so the history that reload has
        // just checked is still there.
        page = co_await self->m_history->fetch(filter, true);
    } catch (const Failure &failed) {
        failure = failed.text();
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->beginResetModel();
    self->m_reading = false;
    // A short page is the last one: 199 rows end the table, 200 leave it open. If exactly 200
    // match, one further read comes back empty and ends it. After a failure the page is empty too,
    // so the model is cleared and asks for no more.
    self->m_atEnd = !failure.isEmpty() || page.rows.size() < PageSize;
    self->m_rows = std::move(page.rows);
    self->m_matching = page.matching;
    self->m_total = page.total;
    self->endResetModel();
    if (!failure.isEmpty())
        emit self->readFailed(failure);
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && !m_atEnd && !m_reading && m_history;
}

void HistoryModel::fetchMore(const QModelIndex &parent) {
    // canFetchMore does not look at m_fetching, so it is tested here: a view that asks again while
    // a page is on its way must not append the same rows twice.
    if (!canFetchMore(parent) || m_rows.isEmpty() || m_fetching)
        return;
    const UpdateAttempt &last = m_rows.constLast().attempt;
    // The next page is asked for by the end time and id of the last row held, not by a row count.
    UpdateHistory::Position after;
    if (last.endedAt.isValid())
        after.endedMs = last.endedAt.toMSecsSinceEpoch();
    after.id = m_rows.constLast().id;
    UpdateHistory::Filter filter = m_filter;
    filter.limit = PageSize;
    filter.after = after;
    m_fetching = true;
    startDetached(loadMore(this, m_generation, std::move(filter)));
}

QCoro::Task<> HistoryModel::loadMore(QPointer<HistoryModel> self, quint64 generation, UpdateHistory::Filter filter) {
    UpdateHistory::Page page;
    QString failure;
    try {
        page = co_await self->m_history->fetch(filter);
    } catch (const Failure &failed) {
        failure = failed.text();
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->m_fetching = false;
    if (!failure.isEmpty()) {
        // Ends the paging, so that further scrolling does not repeat the failing read. The rows
        // already held stay, and the next reload starts afresh.
        self->m_atEnd = true;
        emit self->readFailed(failure);
        co_return;
    }
    self->m_atEnd = page.rows.size() < PageSize;
    if (page.rows.isEmpty())
        co_return;
    // The range given to beginInsertRows includes its last row: 50 rows arriving after 200 are
    // rows 200 to 249.
    const int first = static_cast<int>(self->m_rows.size());
    self->beginInsertRows({}, first, first + static_cast<int>(page.rows.size()) - 1);
    self->m_rows.append(std::move(page.rows));
    self->endInsertRows();
}

// Cell and header texts are made when asked for, so announcing the change is enough and nothing is
// read again.
void HistoryModel::setLanguage(const QString &languageCode) {
    if (languageCode == m_language)
        return;
    m_language = languageCode;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int HistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString HistoryModel::text(const UpdateHistory::Row &row, int column) const {
    const UpdateAttempt &attempt = row.attempt;
    switch (column) {
    case Ended:
        // Local time, as the rest of the desktop shows times; the command line prints UTC.
        return attempt.endedAt.isValid() ? attempt.endedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                         : QString();
    case Address:
        return attempt.address;
    case HostName:
        return attempt.hostName;
    case Model:
        return attempt.model;
    case From:
        return attempt.fromVersion;
    case To:
        return attempt.toVersion;
    case Channel:
        return attempt.channel;
    case Outcome:
        return ScreenTexts(m_language).outcome(attempt.outcome.kind);
    case Rollout:
        return attempt.undoesRolloutId.isEmpty()
                   ? attempt.rolloutId
                   : ScreenTexts(m_language).rollbackOf(attempt.rolloutId, attempt.undoesRolloutId);
    case Reason:
        return attempt.outcome.failureText;
    case Mac:
        return attempt.mac;
    default:
        return {};
    }
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const UpdateHistory::Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text(row, index.column());
    case Qt::ToolTipRole:
        // The reason is often longer than its column.
        return index.column() == Reason ? QVariant(row.attempt.outcome.failureText) : QVariant();
    // The kind as a number, for callers that must not depend on the translated text.
    case OutcomeKindRole:
        return static_cast<int>(row.attempt.outcome.kind);
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    const ScreenTexts texts(m_language);
    const AppLocalizations table(texts.languageCode());
    switch (section) {
    case Ended:
        return texts.historyEnded();
    case Address:
        return table.ipAddress();
    case HostName:
        return table.hostName();
    case Model:
        return table.minerModel();
    case From:
        return texts.historyFrom();
    case To:
        return texts.historyTo();
    case Channel:
        return texts.historyChannel();
    case Outcome:
        return texts.historyOutcome();
    case Rollout:
        return texts.historyRolloutFilter();
    case Reason:
        return texts.historyReason();
    case Mac:
        return texts.macAddress();
    default:
        return {};
    }
}
