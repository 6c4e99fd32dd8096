/*
 * Works out how to undo a rollout from its recorded attempts and the present fleet. fromHistory
 * collects the attempts and hands them to of, which groups them by address, settles which versions
 * each changed miner ran before, was given and runs now, and notes the first obstacle it meets.
 * miners and applyTo then read the finished entries, one giving the miners to update and the other
 * the options with a version for each.
 */
#include "core/miner/rollback_plan.h"

#include "core/history/update_history.h"
#include "core/miner/miner.h"
#include "core/miner/miner_row.h"
#include "core/miner/natural_order.h"
#include "core/miner/staged_rollout.h"

#include <QHostAddress>

#include <map>

namespace {

using Kind = MinerUpdateOutcome::Kind;

// The device took the image: it may run the new version, even when it did not come back in time.
bool changedTheMiner(const UpdateAttempt &attempt) {
    return attempt.outcome.kind == Kind::Succeeded || attempt.outcome.kind == Kind::NotConfirmed;
}

// Versions as a miner reports them and as the catalogue names them, compared as an update does.
bool sameVersion(const QString &a, const QString &b) {
    // Leading zeros and separators do not count, so 2024.09.1 equals 2024.9.1. Two empty texts
    // also compare equal, which is why of tests for empty previous and current versions first.
    return NaturalOrder::compare(NaturalOrder::key(a), NaturalOrder::key(b), NaturalOrder::Mode::Version) == 0;
}

bool startedBefore(const UpdateAttempt &a, const UpdateAttempt &b) {
    return a.startedAt < b.startedAt;
}

// Addresses in numeric order, as the fleet shows them.
struct AddressOrder {
    bool operator()(const QString &a, const QString &b) const {
        const QHostAddress left(a);
        const QHostAddress right(b);
        if (left.protocol() == QAbstractSocket::IPv4Protocol && right.protocol() == QAbstractSocket::IPv4Protocol)
            return left.toIPv4Address() < right.toIPv4Address();
        return a < b;
    }
};

} // namespace

QString RollbackPlan::Entry::reasonText(const QString &channel) const {
    switch (blocker) {
    case Blocker::None:
        break;
    case Blocker::PreviousUnknown:
        return QStringLiteral("it reported no version before the rollout");
    case Blocker::NotFound:
        return QStringLiteral("no longer found");
    case Blocker::Unreadable:
        return QStringLiteral("its information or its catalogue could not be read");
    case Blocker::AlreadyPrevious:
        return QStringLiteral("already runs %1").arg(previous);
    case Blocker::ChangedSince:
        return QStringLiteral("runs %1 now, not %2 that the rollout installed").arg(current, installed);
    case Blocker::NotOffered:
        return QStringLiteral("version %1 is no longer offered for %2 in channel %3").arg(previous, model, channel);
    }
    return {};
}

RollbackPlan RollbackPlan::of(QString rolloutId, const QList<UpdateAttempt> &attempts,
                              const std::vector<std::shared_ptr<Miner>> &fleet) {
    RollbackPlan plan;
    plan.m_rolloutId = std::move(rolloutId);
    // A rollout whose attempts changed no miner is still known; its plan just has no entries.
    plan.m_known = !attempts.isEmpty();
    std::map<QString, std::vector<const UpdateAttempt *>, AddressOrder> byAddress;
    const UpdateAttempt *latest = nullptr;
    // The groups hold pointers into attempts, which stays unchanged for the whole call. The
    // channel comes from the attempt that started last, wherever it stands in the list.
    for (const UpdateAttempt &attempt : attempts) {
        byAddress[attempt.address].push_back(&attempt);
        if (!latest || startedBefore(*latest, attempt))
            latest = &attempt;
    }
    if (latest)
        plan.m_channel = latest->channel;

    for (auto &[address, tries] : byAddress) {
        // The first and last tries are read by position below, so they must be in order of start;
        // tries with equal times keep their order in the list.
        std::stable_sort(tries.begin(), tries.end(),
                         [](const UpdateAttempt *a, const UpdateAttempt *b) { return startedBefore(*a, *b); });
        const UpdateAttempt *lastChange = nullptr;
        // A later try that failed does not replace an earlier one that reached the device: after
        // an accepted 2024.10.0 and a failed retry, installed is still 2024.10.0.
        for (const UpdateAttempt *attempt : tries)
            if (changedTheMiner(*attempt))
                lastChange = attempt;
        if (!lastChange)
            continue;
        Entry entry;
        entry.address = address;
        entry.hostName = lastChange->hostName;
        entry.model = lastChange->model;
        // A retried miner ran, before the first try, what it should get back.
        entry.previous = tries.front()->fromVersion;
        entry.installed = lastChange->toVersion;
        for (const std::shared_ptr<Miner> &miner : fleet) {
            if (miner->name() == entry.address) {
                entry.miner = miner;
                break;
            }
        }
        if (entry.miner) {
            entry.current = entry.miner->fwVersion().value_or(QString());
            const MinerRow row = MinerRow::of(*entry.miner, plan.m_channel);
            if (!row.model.isEmpty())
                entry.model = row.model;
        }
        // The order matters: the miner is tested for null before it is used, and AlreadyPrevious
        // comes before ChangedSince because a miner back on its old version also differs from the
        // installed one. With previous 2024.9.1 and installed 2024.10.0, a miner running 2024.11.0
        // is ChangedSince, while one running 2024.10.0 goes on to the catalogue check.
        if (entry.previous.isEmpty())
            entry.blocker = Blocker::PreviousUnknown;
        else if (!entry.miner)
            entry.blocker = Blocker::NotFound;
        else if (entry.current.isEmpty() || entry.miner->refreshFailure())
            entry.blocker = Blocker::Unreadable;
        else if (sameVersion(entry.current, entry.previous))
            entry.blocker = Blocker::AlreadyPrevious;
        else if (!sameVersion(entry.current, entry.installed))
            entry.blocker = Blocker::ChangedSince;
        else if (const auto missing = entry.miner->withoutOffer(plan.m_channel, entry.previous))
            entry.blocker = missing->kind == Kind::Unreadable ? Blocker::Unreadable : Blocker::NotOffered;
        plan.m_entries.push_back(std::move(entry));
    }
    return plan;
}

RollbackPlan RollbackPlan::fromHistory(const UpdateHistory &history, QString rolloutId,
                                       const std::vector<std::shared_ptr<Miner>> &fleet) {
    QList<UpdateAttempt> attempts;
    UpdateHistory::Filter filter;
    // Copied, not moved: the identifier is still tested below and then handed to the plan.
    filter.rolloutId = rolloutId;
    // An empty identifier would match every row: the updates of everything at once have none.
    if (!rolloutId.isEmpty()) {
        history.read(filter, [&attempts](const UpdateHistory::Row &row) {
            attempts << row.attempt;
            return true;
        });
    }
    // With no attempts the plan comes out unknown, without channel or entries.
    return of(std::move(rolloutId), attempts, fleet);
}

// Chooses by the same test as applyTo, so each miner returned here has its version in those
// options.
std::vector<std::shared_ptr<Miner>> RollbackPlan::miners() const {
    std::vector<std::shared_ptr<Miner>> miners;
    for (const Entry &entry : m_entries)
        if (entry.willRollBack())
            miners.push_back(entry.miner);
    return miners;
}

qsizetype RollbackPlan::blockedCount() const {
    return std::count_if(m_entries.cbegin(), m_entries.cend(),
                         [](const Entry &entry) { return !entry.willRollBack(); });
}

RolloutOptions RollbackPlan::applyTo(RolloutOptions options) const {
    options.channel = m_channel;
    // A single version for all miners would not fit, as each may go back to a different one;
    // versions left from the caller's options are dropped too.
    options.version.clear();
    options.reinstall = false;
    options.versions.clear();
    // An entry without a blocker always has a miner, since of blocks those it did not find, so the
    // pointer needs no test here.
    for (const Entry &entry : m_entries)
        if (entry.willRollBack())
            options.versions.insert(entry.miner->identityKey(), entry.previous);
    options.undoesRollout = m_rolloutId;
    return options;
}
