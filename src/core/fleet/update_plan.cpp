/*
 * Decides for each miner what an update would do to it, and cuts those to be flashed into waves. A
 * new plan goes from the miners through entries to an index and then the waves; a kept one gets
 * its waves from stored positions instead. Waves hold copies of the entries, so position and wave
 * number have to be set before an entry is copied into one, and a later change to an entry does
 * not reach its copy.
 */
#include "core/fleet/update_plan.h"

#include "core/miner/miner.h"
#include "core/miner/miner_row.h"

#include <algorithm>

// The switch has no default branch; a reason without a text of its own, such as None, ends in the
// empty string below it.
QString UpdatePlan::Entry::reasonText(const QString &channel) const {
    switch (reason) {
    case Reason::None:
        break;
    case Reason::AlreadyCurrent:
        return QStringLiteral("already on ") + to;
    case Reason::NoOffer:
        return QStringLiteral("no update in channel ") + channel;
    case Reason::VersionNotOffered:
        return QStringLiteral("version %1 not offered in channel %2").arg(to, channel);
    case Reason::Unreadable:
        // The outcome's own failure text is preferred, as it tells more than the general one.
        return outcome.failureText.isEmpty() ? QStringLiteral("its information or its catalogue could not be read")
                                             : outcome.failureText;
    case Reason::NotFound:
        return QStringLiteral("no longer found");
    case Reason::PreviousUnknown:
        return QStringLiteral("it reported no version before the rollout");
    case Reason::AlreadyPrevious:
        return QStringLiteral("already runs %1").arg(to);
    case Reason::ChangedSince:
        return QStringLiteral("runs %1 now, not %2 that the rollout installed").arg(from, installed);
    case Reason::PreviousNotOffered:
        return QStringLiteral("version %1 is no longer offered for %2 in channel %3").arg(to, model, channel);
    }
    return {};
}

// Choices are read for every miner and moved only at the end. An entry gets either an action or a
// reason: one that is not to be flashed has its outcome filled in already here.
UpdatePlan UpdatePlan::of(const std::vector<MinerPtr> &miners, UpdateChoices choices) {
    std::vector<Entry> entries;
    entries.reserve(miners.size());
    for (const MinerPtr &miner : miners) {
        const MinerRow row = MinerRow::of(*miner, choices.channel);
        Entry entry;
        entry.miner = miner;
        entry.identity = row.identity();
        entry.address = row.address;
        entry.mac = row.mac;
        entry.hostName = row.hostName;
        entry.model = row.model;
        entry.from = row.fwVersion.value_or(QString());
        using Kind = MinerUpdateOutcome::Kind;
        if (const auto offer = miner->offerIn(choices.channel, choices.version)) {
            entry.to = offer->version();
            // Tested before the versions are compared, so a miner already on the offer is a
            // reinstall or is left out, never an upgrade or downgrade.
            if (miner->runsOfferIn(choices.channel, choices.version)) {
                if (choices.reinstall) {
                    entry.action = Action::Reinstall;
                } else {
                    entry.reason = Reason::AlreadyCurrent;
                    entry.outcome.kind = Kind::AlreadyCurrent;
                    entry.outcome.version = entry.to;
                }
            } else {
                // Whatever isDowngrade does not report counts as an upgrade; the version compared
                // from is empty when the miner reported none.
                entry.action = Miner::isDowngrade(entry.from, entry.to) ? Action::Downgrade : Action::Upgrade;
            }
        } else {
            entry.outcome = miner->withoutOffer(choices.channel, choices.version).value_or(MinerUpdateOutcome{});
            entry.to = choices.version;
            // Only a NoUpdate outcome means that nothing was offered, and the version asked for
            // decides which of the two reasons it gets. Any other outcome counts as unreadable.
            entry.reason = entry.outcome.kind == Kind::NoUpdate
                               ? (choices.version.isEmpty() ? Reason::NoOffer : Reason::VersionNotOffered)
                               : Reason::Unreadable;
        }
        entries.push_back(std::move(entry));
    }
    return ofEntries(std::move(entries), std::move(choices));
}

UpdatePlan UpdatePlan::ofEntries(std::vector<Entry> entries, UpdateChoices choices) {
    UpdatePlan plan;
    plan.m_choices = std::move(choices);
    plan.m_entries = std::move(entries);
    // Has to come before the waves are cut, since their copies take the positions along.
    plan.index();
    plan.cutWaves();
    return plan;
}

// Keeps the waves as they were stored rather than cutting them anew from the choices. With waves
// {0, 1}, {2}, {1}, three miners count as flashed, and entry 1 ends with wave 3 while its copy in
// the first wave still says 1.
UpdatePlan UpdatePlan::restored(std::vector<Entry> entries, UpdateChoices choices,
                                const std::vector<std::vector<int>> &waves) {
    UpdatePlan plan;
    plan.m_choices = std::move(choices);
    plan.m_entries = std::move(entries);
    plan.index();
    // Zero marks an entry not yet met in a wave, which the count below relies on.
    for (Entry &entry : plan.m_entries)
        entry.wave = 0;
    for (const std::vector<int> &positions : waves) {
        std::vector<Entry> wave;
        for (const int position : positions) {
            // A position outside the entries is skipped, but its wave is still added, even if
            // empty, so later waves keep their numbers.
            if (position < 0 || size_t(position) >= plan.m_entries.size())
                continue;
            Entry &entry = plan.m_entries[size_t(position)];
            // A retry puts a miner in a later wave again: it counts once.
            if (entry.wave == 0)
                ++plan.m_flashed;
            entry.wave = int(plan.m_waves.size()) + 1;
            wave.push_back(entry);
        }
        plan.m_waves.push_back(std::move(wave));
    }
    return plan;
}

void UpdatePlan::index() {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i].position = int(i);
        // An entry may have no miner; it has a position but cannot be looked up by miner.
        if (m_entries[i].miner)
            m_index.insert(m_entries[i].miner.get(), i);
    }
}

void UpdatePlan::cutWaves() {
    m_waves.clear();
    // Pointers, so that the wave number reaches the plan's own entries; they stay valid because
    // the entries are not resized here.
    std::vector<Entry *> flashed;
    for (Entry &entry : m_entries) {
        entry.wave = 0;
        if (entry.isFlashed())
            flashed.push_back(&entry);
    }
    m_flashed = qsizetype(flashed.size());
    if (flashed.empty())
        return;
    // The sizes have to add up to no more than the flashed miners, as the loop below takes the
    // next one unchecked. Unstaged, seven miners make one wave of seven.
    const std::vector<int> sizes = m_choices.staged
                                       ? WavePlan::sizes(int(flashed.size()), m_choices.canary, m_choices.limit)
                                       : std::vector<int>{int(flashed.size())};
    size_t next = 0;
    for (const int size : sizes) {
        std::vector<Entry> wave;
        wave.reserve(size_t(size));
        for (int i = 0; i < size; ++i, ++next) {
            flashed[next]->wave = int(m_waves.size()) + 1;
            wave.push_back(*flashed[next]);
        }
        m_waves.push_back(std::move(wave));
    }
}

// In wave order, not plan order; a miner that a restored plan holds in two waves is listed twice.
std::vector<UpdatePlan::MinerPtr> UpdatePlan::flashedMiners() const {
    std::vector<MinerPtr> miners;
    for (const std::vector<Entry> &wave : m_waves)
        for (const Entry &entry : wave)
            if (entry.miner)
                miners.push_back(entry.miner);
    return miners;
}

std::vector<UpdatePlan::MinerPtr> UpdatePlan::miners() const {
    std::vector<MinerPtr> miners;
    for (const Entry &entry : m_entries)
        if (entry.miner)
            miners.push_back(entry.miner);
    return miners;
}

qsizetype UpdatePlan::count(Reason reason) const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(),
                         [reason](const Entry &entry) { return entry.reason == reason; });
}

qsizetype UpdatePlan::count(Action action) const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(),
                         [action](const Entry &entry) { return entry.action == action; });
}

// Zero when no version was chosen or the update undoes a rollout, however many downgrades the plan
// holds.
qsizetype UpdatePlan::downgradesToConfirm() const {
    return m_choices.version.isEmpty() || !m_choices.undoesRollout.isEmpty() ? 0 : count(Action::Downgrade);
}

// Looks up the Miner object itself, not its identity: another object for the same device finds
// nothing. The pointer returned lives in the plan.
const UpdatePlan::Entry *UpdatePlan::entryOf(const Miner &miner) const {
    const auto it = m_index.constFind(&miner);
    return it == m_index.cend() ? nullptr : &m_entries[*it];
}
