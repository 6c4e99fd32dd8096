/*
 * Joins the typed texts and the chosen outcome into one filter for the history model and has it
 * read again; the proxy passes rows on unchanged, as the narrowing happens in the query.
 */
#include "ui/history/history_filter.h"

#include "ui/history/history_model.h"

HistoryFilter::HistoryFilter(HistoryModel *history, QObject *parent) : QIdentityProxyModel(parent), m_history(history) {
    setSourceModel(history);
}

void HistoryFilter::setMinerText(const QString &text) {
    const QString trimmed = text.trimmed();
    // Compared after trimming, so typing a space at either end starts no new read.
    if (trimmed == m_miner)
        return;
    m_miner = trimmed;
    apply();
}

void HistoryFilter::setRolloutText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_rollout)
        return;
    m_rollout = trimmed;
    apply();
}

void HistoryFilter::setOutcome(std::optional<MinerUpdateOutcome::Kind> outcome) {
    if (outcome == m_outcome)
        return;
    m_outcome = outcome;
    apply();
}

void HistoryFilter::apply() {
    UpdateHistory::Filter filter;
    filter.minerPrefix = m_miner;
    filter.rolloutPrefix = m_rollout;
    filter.outcome = m_outcome;
    m_history->setFilter(filter);
    m_history->reload();
}
