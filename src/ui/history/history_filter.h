#pragma once

#include "core/miner/miner_update_outcome.h"

#include <QSortFilterProxyModel>
#include <QString>

#include <optional>

class HistoryModel;

// The attempts the history page shows: those whose miner (address or host name) and rollout contain
// the typed texts, ignoring case, and that ended with the chosen outcome. The order stays the
// model's, newest first.
class HistoryFilter final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryFilter)

public:
    explicit HistoryFilter(HistoryModel *history, QObject *parent = nullptr);

    void setMinerText(const QString &text);
    void setRolloutText(const QString &text);
    void setOutcome(std::optional<MinerUpdateOutcome::Kind> outcome);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    HistoryModel *m_history;
    QString m_miner;
    QString m_rollout;
    std::optional<MinerUpdateOutcome::Kind> m_outcome;
};
