#pragma once

#include "core/history/update_attempt.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class Miner;
class UpdateHistory;
struct RolloutOptions;

// What rolling back a rollout would do, miner by miner: each miner that the rollout changed gets back
// the version it ran before, when its catalogue still offers that version for its model. Every miner
// it cannot be done for is named with the reason before anything starts.
class RollbackPlan final {
public:
    enum class Blocker {
        None,            // it will be given its previous version back
        PreviousUnknown, // it reported no version before the rollout
        NotFound,        // no longer found in the fleet
        Unreadable,      // its information or its catalogue could not be read
        AlreadyPrevious, // it runs its previous version already
        ChangedSince,    // it no longer runs what the rollout installed: something changed it since
        NotOffered,      // the catalogue no longer offers the previous version for its model
    };

    struct Entry {
        QString address;
        QString hostName;
        QString model;
        // What it ran before the rollout, what the rollout installed, and what it reports now (empty
        // when not found or not known).
        QString previous;
        QString installed;
        QString current;
        std::shared_ptr<Miner> miner;
        Blocker blocker = Blocker::None;

        bool willRollBack() const { return blocker == Blocker::None; }
        // The reason in English, for the command line and the event log; empty when none.
        QString reasonText(const QString &channel) const;
    };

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
    // In the order of the miners' addresses.
    const std::vector<Entry> &entries() const { return m_entries; }
    // The miners to roll back, each once, in plan order.
    std::vector<std::shared_ptr<Miner>> miners() const;
    qsizetype blockedCount() const;
    // The rollout options of the roll-back, from the operator's canary, threshold, wait and limit:
    // each miner's previous version, nothing reinstalled, and the rollout it undoes.
    RolloutOptions applyTo(RolloutOptions options) const;

private:
    QString m_rolloutId;
    QString m_channel;
    bool m_known = false;
    std::vector<Entry> m_entries;
};
