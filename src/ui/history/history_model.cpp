#include "ui/history/history_model.h"

#include "core/l10n/app_localizations.h"
#include "ui/app/screen_texts.h"

#include <QLocale>
#include <QScopeGuard>

HistoryModel::HistoryModel(QObject *parent) : QAbstractTableModel(parent) {}

void HistoryModel::setHistory(UpdateHistory *history) {
    m_history = history;
}

void HistoryModel::setFilter(const UpdateHistory::Filter &filter) {
    m_filter = filter;
    m_filter.limit = 0;
    m_filter.after.reset();
}

QList<UpdateHistory::Row> HistoryModel::page(std::optional<UpdateHistory::Position> after) const {
    UpdateHistory::Filter filter = m_filter;
    filter.limit = PageSize;
    filter.after = after;
    return m_history->query(filter);
}

void HistoryModel::reload() {
    beginResetModel();
    m_rows.clear();
    m_atEnd = true;
    m_matching = 0;
    m_total = 0;
    // endResetModel runs whatever the reading raises: the view must not be left inside a reset.
    const auto ended = qScopeGuard([this] { endResetModel(); });
    if (!m_history)
        return;
    m_rows = page(std::nullopt);
    m_atEnd = m_rows.size() < PageSize;
    m_matching = m_history->count(m_filter);
    m_total = m_history->count({});
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && !m_atEnd && m_history;
}

void HistoryModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent) || m_rows.isEmpty())
        return;
    const UpdateAttempt &last = m_rows.constLast().attempt;
    UpdateHistory::Position after;
    if (last.endedAt.isValid())
        after.endedMs = last.endedAt.toMSecsSinceEpoch();
    after.id = m_rows.constLast().id;
    QList<UpdateHistory::Row> more;
    try {
        more = page(after);
    } catch (const Failure &failure) {
        // Called by the view while it paints: nothing may escape into Qt's event loop.
        m_atEnd = true;
        emit readFailed(failure.text());
        return;
    }
    m_atEnd = more.size() < PageSize;
    if (more.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
    m_rows.append(std::move(more));
    endInsertRows();
}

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
