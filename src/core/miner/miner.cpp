/*
 * Keeps one miner's order, identity, offers and update state, and lets coroutines wait for changes
 * in it. Whoever runs an update brackets it with openUpdate and settleUpdate, while the restart
 * watch reports through setComeback. Waiting for the device's return and cancelling share one
 * signal, so a waiter looks at the state again after each wake. Questions about offers are
 * answered from the list of updates in hand, and withoutOffer turns a missing offer into the
 * outcome that explains it.
 */
#include "core/miner/miner.h"

#include "core/async/signal_wait.h"
#include "core/miner/internet_address_utils.h"
#include "core/miner/natural_order.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

// The name and the parsed address read m_uri, not the moved-from parameter, which works because
// m_uri is declared before both. A host that is no numeric address leaves m_hostAddress empty.
Miner::Miner(QUrl uri)
    : m_uri(std::move(uri)), m_name(m_uri.host()), m_hostAddress(InternetAddressUtils::parse(m_uri.host())) {}

Miner::~Miner() = default;

int Miner::compare(const Miner &a, const Miner &b) {
    if (const int byKind = a.kind() - b.kind(); byKind != 0)
        return byKind;
    int byHost = 0;
    if (a.m_hostAddress && b.m_hostAddress)
        byHost = InternetAddressUtils::compare(*a.m_hostAddress, *b.m_hostAddress);
    else
        byHost = a.m_uri.host().compare(b.m_uri.host());
    if (byHost != 0)
        return byHost;
    // A URL without a port counts as port 80, so it equals the same URL with :80 written out.
    if (const int byPort = a.m_uri.port(80) - b.m_uri.port(80); byPort != 0)
        return byPort;
    if (const int byScheme = a.m_uri.scheme().compare(b.m_uri.scheme()); byScheme != 0)
        return byScheme;
    return a.m_uri.path().compare(b.m_uri.path());
}

size_t Miner::hash(const Miner &miner) {
    return qHashMulti(0, miner.kind(), miner.m_uri.host(), miner.m_uri.port(80), miner.m_uri.scheme(),
                      miner.m_uri.path());
}

const QString &Miner::identityKey() const {
    // Built at the first call, since kind() is virtual and cannot be asked in the constructor. The
    // kept key stays right only while the URL and the parsed address never change after
    // construction.
    if (m_identityKey.isEmpty()) {
        m_identityKey = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(kind())
                            .arg(m_hostAddress ? m_hostAddress->toString() : m_uri.host())
                            .arg(m_uri.port(80))
                            .arg(m_uri.scheme(), m_uri.path());
    }
    return m_identityKey;
}

void Miner::setHardwareAddress(QString mac) {
    // An unchanged address sends no signal, so a repeated scan does not make observers redraw.
    if (mac == m_hardwareAddress)
        return;
    m_hardwareAddress = std::move(mac);
    emit changed();
}

bool Miner::equals(const QObject *other) const {
    const auto *miner = qobject_cast<const Miner *>(other);
    return miner && compare(*this, *miner) == 0;
}

QCoro::Task<> Miner::acquire() {
    co_await m_lock.acquire();
}

void Miner::release() {
    m_lock.release();
}

void Miner::markFirstRefreshDone() {
    if (m_firstRefreshDone)
        return;
    // The flag is set before the signal: a waiter arriving later sees it and returns at once
    // instead of waiting for a signal that is sent only once.
    m_firstRefreshDone = true;
    emit firstRefreshDone();
}

QCoro::Task<> Miner::waitForFirstRefresh() {
    if (!m_firstRefreshDone)
        co_await qCoro(this, &Miner::firstRefreshDone);
}

void Miner::setComeback(Comeback comeback) {
    m_comeback = comeback;
    emit comebackChanged();
}

void Miner::cancelUpdate() {
    // Requested before the signal, so that the waiter it wakes already finds the cancellation.
    m_cancellation.request();
    // Wakes whoever waits for the comeback; the watch itself goes on, so the row still shows what
    // the device runs once it is back.
    emit comebackChanged();
}

// One deadline covers all wakes: with a limit of 60 s, a wake after 20 s that settles nothing
// leaves 40 s for the next wait. Once the state has left Watching, it decides the answer, even if
// a cancellation was requested too.
QCoro::Task<bool> Miner::waitForComeback(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (m_comeback == Comeback::Watching) {
        if (m_cancellation.isRequested())
            co_return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        if (left.count() <= 0)
            co_return false;
        co_await signalWithin(this, &Miner::comebackChanged, left);
    }
    co_return m_comeback != Comeback::NotBack;
}

QCoro::Task<MinerTransfer> Miner::update(QString password, QString channel) {
    return update(MinerPasswords(std::move(password)), std::move(channel), QString());
}

bool Miner::runsOfferIn(const QString &channel, const QString &version) const {
    const auto offer = offerIn(channel, version);
    return offer && reportsVersion(offer->version());
}

bool Miner::reportsVersion(const QString &version) const {
    // A missing or empty version on either side matches nothing, so two unknowns are not taken for
    // the same firmware.
    return m_fwVersion && !m_fwVersion->isEmpty() && !version.isEmpty() &&
           NaturalOrder::compare(NaturalOrder::key(version), NaturalOrder::key(*m_fwVersion),
                                 NaturalOrder::Mode::Version) == 0;
}

bool Miner::isDowngrade(const QString &from, const QString &to) {
    // Equal versions are no downgrade, and neither is a comparison with an empty side.
    return !from.isEmpty() && !to.isEmpty() && NaturalOrder::compare(to, from, NaturalOrder::Mode::Version) < 0;
}

bool Miner::isDowngradeTo(const QString &version) const {
    return m_fwVersion && isDowngrade(*m_fwVersion, version);
}

void Miner::openUpdate() {
    // Clears the previous outcome, so that an old failure is not shown while the new update runs.
    m_lastUpdate = {};
    m_updateOpen = true;
    emit changed();
}

void Miner::settleUpdate(MinerUpdateOutcome outcome) {
    m_lastUpdate = std::move(outcome);
    m_updateOpen = false;
    // A stage that is already Failed keeps the status it has. Outcome, flag and status are all in
    // place before `changed` goes out, so observers see them together.
    if (m_lastUpdate.isFailure() && m_status.stage() != MinerStatus::Stage::Failed) {
        m_status.setStage(MinerStatus::Stage::Failed);
        m_status.set(true, {.hasSuccess = false, .hasError = true});
    }
    emit changed();
}

std::optional<KorvelUpdate> Miner::offerIn(const QString &channel, const QString &version) const {
    for (const KorvelUpdate &update : m_updates) {
        // The version exactly as the catalogue spells it: the operator chose one image of its list.
        if (update.channel() == channel && (version.isEmpty() || update.version() == version))
            return update;
    }
    return std::nullopt;
}

QStringList Miner::versionsIn(const QString &channel) const {
    QStringList versions;
    for (const KorvelUpdate &update : m_updates) {
        // A version listed twice keeps its first place: 3, 2, 3 gives 3, 2.
        if (update.channel() == channel && !versions.contains(update.version()))
            versions << update.version();
    }
    return versions;
}

QStringList Miner::versionsOfferedToAll(const std::vector<std::shared_ptr<Miner>> &miners, const QString &channel) {
    // None means no miner with offers was seen yet, which differs from an empty list, where
    // nothing is common. Offers of 3, 2, 1, then nothing, then 2, 1 leave 2, 1.
    std::optional<QStringList> common;
    for (const std::shared_ptr<Miner> &miner : miners) {
        const QStringList offered = miner->versionsIn(channel);
        // A miner offered nothing is left out by any choice; it must not empty the list for the rest.
        if (offered.isEmpty())
            continue;
        if (!common)
            common = offered;
        else
            common->removeIf([&offered](const QString &version) { return !offered.contains(version); });
    }
    return common.value_or(QStringList());
}

std::optional<MinerUpdateOutcome> Miner::withoutOffer(const QString &channel, const QString &version) const {
    // Looked up first, so an offer still in the list counts even when the latest refresh failed.
    if (offerIn(channel, version))
        return std::nullopt;
    // Nothing offered is only an answer when the catalogue was asked and answered.
    if (m_refreshFailure)
        return *m_refreshFailure;
    if (!m_catalogueRead)
        return MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Unreadable,
                                      QStringLiteral("The miner's information has not been read yet"));
    if (!version.isEmpty())
        return MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NoUpdate, VersionNotOfferedText.arg(version, channel));
    return MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::NoUpdate);
}

QCoro::Task<> Miner::passTransferGate() {
    // A copy: the gate may be replaced while it is awaited.
    const TransferGate gate = m_transferGate;
    // Calling an empty std::function would throw, so a miner without a gate goes straight on.
    if (gate)
        co_await gate();
}
