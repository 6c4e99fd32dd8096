#pragma once

#include "core/fleet/update_choices.h"
#include "core/miner/miner_update_outcome.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

class Miner;

// What an update will do, decided once before anything is sent: for each miner, whether it is
// flashed and from which version to which, or why not; and, for a staged rollout, which wave it is
// in. Waves are cut from the miners that will be flashed, in the plan's order, so the canary is the
// first miners that actually receive the image. Both front ends show this value and the fleet's
// operations carry it out as it stands.
class UpdatePlan final {
public:
    using MinerPtr = std::shared_ptr<Miner>;

    enum class Action {
        None,      // not flashed; `reason` says why
        Upgrade,   // to a newer version, or from a version the miner did not report
        Downgrade, // back to an older version than the miner reports
        Reinstall, // the version it runs, again
    };

    // Why a miner is not flashed.
    enum class Reason {
        None,               // it is flashed
        AlreadyCurrent,     // it runs the version to install already
        NoOffer,            // its channel offers nothing for it
        VersionNotOffered,  // the version asked for is not among its offers
        Unreadable,         // its information or its catalogue could not be read
        NotFound,           // a roll-back: the miner is no longer found in the fleet
        PreviousUnknown,    // a roll-back: it reported no version before the rollout
        AlreadyPrevious,    // a roll-back: it runs its previous version already
        ChangedSince,       // a roll-back: it no longer runs what the rollout installed
        PreviousNotOffered, // a roll-back: its previous version is no longer offered for its model
    };

    struct Entry {
        // None when not found.
        MinerPtr miner;
        QString identity;
        QString address;
        QString mac;
        QString hostName;
        QString model;
        // What it reports now (empty when unknown) and what it will be given (as the catalogue spells
        // it; empty when nothing is offered).
        QString from;
        QString to;
        // A roll-back: what the rollout installed.
        QString installed;
        Action action = Action::None;
        Reason reason = Reason::None;
        // From 1; 0 when not flashed.
        int wave = 0;
        // Its place in the plan, from 0.
        int position = 0;
        // How a miner that is not flashed ends its part: the outcome recorded for it.
        MinerUpdateOutcome outcome;

        bool isFlashed() const { return reason == Reason::None; }
        // Why it is not flashed, in English, for the command line and the event log; empty when it is.
        QString reasonText(const QString &channel) const;
    };

    UpdatePlan() = default;

    // The plan for these miners, in this order.
    static UpdatePlan of(const std::vector<MinerPtr> &miners, UpdateChoices choices);
    // A plan whose entries were decided elsewhere (a roll-back): the waves are cut here.
    static UpdatePlan ofEntries(std::vector<Entry> entries, UpdateChoices choices);
    // A kept rollout's plan as it was cut, its waves given by the positions of their entries. Entries
    // whose miner is no longer found keep their place.
    static UpdatePlan restored(std::vector<Entry> entries, UpdateChoices choices,
                               const std::vector<std::vector<int>> &waves);

    const UpdateChoices &choices() const { return m_choices; }
    const std::vector<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }
    // The entries that will be flashed, wave by wave (one wave when not staged).
    const std::vector<std::vector<Entry>> &waves() const { return m_waves; }
    std::vector<MinerPtr> flashedMiners() const;
    // Every miner of the plan that was found, flashed or not, in plan order.
    std::vector<MinerPtr> miners() const;
    qsizetype flashedCount() const { return m_flashed; }
    qsizetype count(Reason reason) const;
    qsizetype count(Action action) const;
    // The downgrades the operator must agree to: those of a version chosen by name. The channel's
    // first entry is what the maker offers every miner, and a roll-back is asked for as such.
    qsizetype downgradesToConfirm() const;
    // An entry of the plan for this miner; none when it is not in the plan.
    const Entry *entryOf(const Miner &miner) const;

private:
    // Numbers the entries and indexes them by miner.
    void index();
    void cutWaves();

    UpdateChoices m_choices;
    std::vector<Entry> m_entries;
    std::vector<std::vector<Entry>> m_waves;
    qsizetype m_flashed = 0;
    // Where each found miner's entry stands, for entryOf.
    QHash<const Miner *, size_t> m_index;
};
