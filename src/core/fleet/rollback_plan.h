#pragma once

#include "core/fleet/update_plan.h"
#include "core/history/update_attempt.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class Miner;
class UpdateHistory;

// What rolling back a rollout would do, miner by miner: each miner that the rollout changed gets back
// the version it ran before, when its catalogue still offers that version for its model. Miners are
// found in the fleet by identity, so one that moved to another address is rolled back there. Every
// miner it cannot be done for is named with the reason before anything starts.
class RollbackPlan final {
public:
    using Reason = UpdatePlan::Reason;

    // The plan for the rollout whose recorded attempts (in any order) are these, over the fleet as it
    // is now. A miner is in it when one of its attempts got as far as the device accepting the image.
    static RollbackPlan of(QString rolloutId, const QList<UpdateAttempt> &attempts,
                           const std::vector<std::shared_ptr<Miner>> &fleet);

    // The same from the attempts the history recorded for the rollout (its whole identifier). Raises
    // a Failure of kind Storage when the history cannot be read.
    static RollbackPlan fromHistory(const UpdateHistory &history, QString rolloutId,
                                    const std::vector<std::shared_ptr<Miner>> &fleet);

    const QString &rolloutId() const { return m_rolloutId; }
    // Whether the history holds any attempt of the rollout.
    bool isKnown() const { return m_known; }
    // The channel the rollout installed from; its catalogue entries are the ones installed back.
    const QString &channel() const { return m_channel; }
    // In the order of the miners' addresses as recorded: `from` is what the miner runs now, `to`
    // what it ran before the rollout, `installed` what the rollout installed.
    const std::vector<UpdatePlan::Entry> &entries() const { return m_entries; }
    // The roll-back as an update, with the operator's canary, threshold, wait, limit and schedule:
    // each miner's previous version from the rollout's channel, nothing reinstalled, and the rollout
    // it undoes recorded with each attempt.
    UpdatePlan plan(UpdateChoices choices) const;

private:
    QString m_rolloutId;
    QString m_channel;
    bool m_known = false;
    std::vector<UpdatePlan::Entry> m_entries;
};
