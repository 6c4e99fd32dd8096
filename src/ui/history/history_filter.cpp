#include "ui/history/history_filter.h"

#include "ui/history/history_model.h"

HistoryFilter::HistoryFilter(HistoryModel *history, QObject *parent)
    : QSortFilterProxyModel(parent), m_history(history) {
    setSourceModel(history);
}

void HistoryFilter::setMinerText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_miner)
        return;
    m_miner = trimmed;
    invalidateRowsFilter();
}

void HistoryFilter::setRolloutText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_rollout)
        return;
    m_rollout = trimmed;
    invalidateRowsFilter();
}

void HistoryFilter::setOutcome(std::optional<MinerUpdateOutcome::Kind> outcome) {
    if (outcome == m_outcome)
        return;
    m_outcome = outcome;
    invalidateRowsFilter();
}

bool HistoryFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    // Straight from the rows rather than through data(): this runs once per row on every keystroke.
    const UpdateAttempt &attempt = m_history->row(sourceRow).attempt;
    if (m_outcome && attempt.outcome.kind != *m_outcome)
        return false;
    if (!m_rollout.isEmpty() && !attempt.rolloutId.contains(m_rollout, Qt::CaseInsensitive))
        return false;
    return m_miner.isEmpty() || attempt.address.contains(m_miner, Qt::CaseInsensitive) ||
           attempt.hostName.contains(m_miner, Qt::CaseInsensitive);
}
