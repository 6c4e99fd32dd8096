/*
 * Works out, from the recorded attempts of one rollout and the fleet as it stands, which version
 * each miner should go back to and whether that can be done now. Attempts are grouped by miner,
 * and each group is reduced to the version before its first try and the version its last effective
 * try installed. Both are then compared with what the miner reports, which gives the entry either
 * an action or a reason for having none. Reading the history only gathers the attempts for this
 * step; the stored entries become an update plan later, on request.
 */
#include "core/fleet/rollback_plan.h"

#include "core/history/update_history.h"
#include "core/miner/miner.h"
#include "core/miner/miner_identity.h"
#include "core/miner/miner_row.h"
#include "core/miner/natural_order.h"

#include <QHostAddress>

#include <map>

namespace {

using Kind = MinerUpdateOutcome::Kind;
using MinerPtr = std::shared_ptr<Miner>;

// Versions as a miner reports them and as the catalogue names them, compared as an update does.
bool sameVersion(const QString &a, const QString &b) {
    return NaturalOrder::compare(NaturalOrder::key(a), NaturalOrder::key(b), NaturalOrder::Mode::Version) == 0;
}

bool startedBefore(const UpdateAttempt &a, const UpdateAttempt &b) {
    return a.startedAt < b.startedAt;
}

// Addresses in numeric order, as the fleet shows them.
bool addressBefore(const QString &a, const QString &b) {
    const QHostAddress left(a);
    const QHostAddress right(b);
    if (left.protocol() == QAbstractSocket::IPv4Protocol && right.protocol() == QAbstractSocket::IPv4Protocol)
        return left.toIPv4Address() < right.toIPv4Address();
    return a < b;
}

// The miner of the fleet recorded under `identity` at `address`: the one with its MAC first, wherever
// it is now; else the one at that address whose MAC is not known.
MinerPtr findMiner(const std::vector<MinerPtr> &fleet, const QString &identity, const QString &address) {
    MinerPtr byAddress;
    for (const MinerPtr &miner : fleet) {
        if (!MinerIdentity::matches(identity, address, miner->hardwareAddress(), miner->name()))
            continue;
        // A match without a MAC does not end the search, since a later miner may match with one.
        // Of several such matches the last in fleet order is kept; with no match the result is
        // null.
        if (!miner->hardwareAddress().isEmpty())
            return miner;
        byAddress = miner;
    }
    return byAddress;
}

} // namespace

RollbackPlan RollbackPlan::of(QString rolloutId, const QList<UpdateAttempt> &attempts,
                              const std::vector<std::shared_ptr<Miner>> &fleet) {
    RollbackPlan plan;
    plan.m_rolloutId = std::move(rolloutId);
    plan.m_known = !attempts.isEmpty();
    // By identity: a miner that moved between two tries is one miner.
    std::map<QString, std::vector<const UpdateAttempt *>> byIdentity;
    const UpdateAttempt *latest = nullptr;
    for (const UpdateAttempt &attempt : attempts) {
        // An attempt recorded without an identity is grouped by its address instead. The groups
        // hold pointers into `attempts`, which must stay unchanged until the entries are built.
        byIdentity[attempt.identity.isEmpty() ? attempt.address : attempt.identity].push_back(&attempt);
        if (!latest || startedBefore(*latest, attempt))
            latest = &attempt;
    }
    if (latest)
        plan.m_channel = latest->channel;

    for (auto &[identity, tries] : byIdentity) {
        std::stable_sort(tries.begin(), tries.end(),
                         [](const UpdateAttempt *a, const UpdateAttempt *b) { return startedBefore(*a, *b); });
        // Tries that never reached the device left its firmware alone, so they don't count as a
        // change. A miner with only such tries gets no entry.
        const UpdateAttempt *lastChange = nullptr;
        for (const UpdateAttempt *attempt : tries)
            if (attempt->outcome.reachedDevice())
                lastChange = attempt;
        if (!lastChange)
            continue;
        UpdatePlan::Entry entry;
        entry.identity = identity;
        entry.address = lastChange->address;
        entry.mac = lastChange->mac;
        entry.hostName = lastChange->hostName;
        entry.model = lastChange->model;
        // A retried miner ran, before the first try, what it should get back.
        entry.to = tries.front()->fromVersion;
        // With tries 1.0 to 1.1 and then 1.1 to 1.2, both reaching the device, `to` is 1.0 and
        // `installed` is 1.2.
        entry.installed = lastChange->toVersion;
        entry.miner = findMiner(fleet, identity, lastChange->address);
        if (entry.miner) {
            const MinerRow row = MinerRow::of(*entry.miner, plan.m_channel);
            // What the miner reports now replaces the recorded values, but a blank field keeps the
            // record. `from` stays empty if the version is unread.
            entry.address = row.address;
            if (!row.mac.isEmpty())
                entry.mac = row.mac;
            if (!row.hostName.isEmpty())
                entry.hostName = row.hostName;
            if (!row.model.isEmpty())
                entry.model = row.model;
            entry.from = row.fwVersion.value_or(QString());
        }
        using Reason = UpdatePlan::Reason;
        // The order of these checks matters: the miner is used only after the null check, and
        // versions are compared only once both are known.
        if (entry.to.isEmpty()) {
            entry.reason = Reason::PreviousUnknown;
        } else if (!entry.miner) {
            entry.reason = Reason::NotFound;
        } else if (entry.from.isEmpty() || entry.miner->refreshFailure()) {
            entry.reason = Reason::Unreadable;
            entry.outcome = entry.miner->refreshFailure().value_or(MinerUpdateOutcome::of(
                Kind::Unreadable, QStringLiteral("The miner's information has not been read yet")));
        } else if (sameVersion(entry.from, entry.to)) {
            // Tested before the next case: a miner already back at 1.0 also differs from the
            // installed 1.2 and would otherwise count as changed since.
            entry.reason = Reason::AlreadyPrevious;
            entry.outcome.kind = Kind::AlreadyCurrent;
            entry.outcome.version = entry.to;
        } else if (!sameVersion(entry.from, entry.installed)) {
            entry.reason = Reason::ChangedSince;
        } else if (const auto missing = entry.miner->withoutOffer(plan.m_channel, entry.to)) {
            entry.reason = missing->kind == Kind::Unreadable ? Reason::Unreadable : Reason::PreviousNotOffered;
            entry.outcome = *missing;
        } else {
            // Going back is an upgrade when the rollout itself had lowered the version.
            entry.action =
                Miner::isDowngrade(entry.from, entry.to) ? UpdatePlan::Action::Downgrade : UpdatePlan::Action::Upgrade;
        }
        plan.m_entries.push_back(std::move(entry));
    }
    // Entries arrive in identity order from the map; the stable sort keeps that order among equal
    // addresses.
    std::stable_sort(
        plan.m_entries.begin(), plan.m_entries.end(),
        [](const UpdatePlan::Entry &a, const UpdatePlan::Entry &b) { return addressBefore(a.address, b.address); });
    return plan;
}

RollbackPlan RollbackPlan::fromHistory(const UpdateHistory &history, QString rolloutId,
                                       const std::vector<std::shared_ptr<Miner>> &fleet) {
    QList<UpdateAttempt> attempts;
    UpdateHistory::Filter filter;
    filter.rolloutId = rolloutId;
    // An empty identifier would match every row: the updates of everything at once have none.
    if (!rolloutId.isEmpty()) {
        history.read(filter, [&attempts](const UpdateHistory::Row &row) {
            attempts << row.attempt;
            return true;
        });
    }
    // With an empty identifier the list is still empty here, so the plan has no entries and is
    // marked as not known.
    return of(std::move(rolloutId), attempts, fleet);
}

UpdatePlan RollbackPlan::plan(UpdateChoices choices) const {
    choices.channel = m_channel;
    // Each entry carries its own target version, so one version chosen for all must not apply.
    choices.version.clear();
    choices.reinstall = false;
    choices.undoesRollout = m_rolloutId;
    return UpdatePlan::ofEntries(m_entries, std::move(choices));
}
