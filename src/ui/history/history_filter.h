#pragma once

#include "core/miner/miner_update_outcome.h"

#include <QIdentityProxyModel>
#include <QString>

#include <optional>

class HistoryModel;

// The attempts the history page shows: those whose miner (address or host name) and rollout begin
// with the typed texts, ignoring case, and that ended with the chosen outcome. The narrowing runs in
// the history's database, on its indexes, so it costs the same for ten rows as for a million; the
// order stays newest first.
class HistoryFilter final : public QIdentityProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryFilter)

public:
    explicit HistoryFilter(HistoryModel *history, QObject *parent = nullptr);

    void setMinerText(const QString &text);
    void setRolloutText(const QString &text);
    void setOutcome(std::optional<MinerUpdateOutcome::Kind> outcome);

private:
    void apply();

    HistoryModel *m_history;
    QString m_miner;
    QString m_rollout;
    std::optional<MinerUpdateOutcome::Kind> m_outcome;
};
