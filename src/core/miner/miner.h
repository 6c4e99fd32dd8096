#pragma once

#include "core/async/cancellation.h"
#include "core/korvel/korvel_update.h"
#include "core/locking/lock.h"
#include "core/miner/miner_identity.h"
#include "core/miner/miner_passwords.h"
#include "core/miner/miner_status.h"
#include "core/miner/miner_transfer.h"
#include "core/miner/miner_update_outcome.h"
#include "core/miner/tcp_connect_check.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One detected miner: what the fleet manager keeps, orders, selects and updates. Observable through
// `changed`, sent after every change of its information, offered updates or status.
class Miner : public QObject, public std::enable_shared_from_this<Miner> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Miner)

public:
    ~Miner() override;

    // Probes host (the numeric text of an IPv4 address); a miner when it serves the firmware's page.
    static QCoro::Task<std::shared_ptr<Miner>> fromService(QString host);
    // The same in two steps, for a scan: the check whether an IPv4 address (as a number) accepts a
    // connection where the firmware's page is served, then the probe of one that did, which checks
    // no more.
    static TcpConnectCheck::IPv4Check serviceCheck(quint32 ipv4);
    static QCoro::Task<std::shared_ptr<Miner>> fromAcceptingService(QString host);

    // The fleet order: kind, then host (numerically when both are addresses, else as text), port,
    // scheme, path.
    static int compare(const Miner &a, const Miner &b);
    static size_t hash(const Miner &miner);

    int compareTo(const Miner &other) const { return compare(*this, other); }
    bool equals(const QObject *other) const;
    // Equal miners have equal keys.
    const QString &identityKey() const;

    // A fixed number per kind of miner.
    virtual int kind() const = 0;
    virtual QString toString() const = 0;

    const QString &name() const { return m_name; }
    // The hardware (MAC) address the neighbour table gave for the miner's address at the last scan;
    // empty when it did not know one (another link, or not asked yet).
    const QString &hardwareAddress() const { return m_hardwareAddress; }
    void setHardwareAddress(QString mac);
    // What the farm inventory knows the miner by: its MAC when known, else its address.
    const QString &inventoryIdentity() const { return MinerIdentity::of(m_hardwareAddress, m_name); }
    const QUrl &uri() const { return m_uri; }
    const QStringList &info() const { return m_info; }
    const std::optional<QString> &fwVersion() const { return m_fwVersion; }
    const QList<KorvelUpdate> &updates() const { return m_updates; }
    const MinerStatus &status() const { return m_status; }
    // How the last update ended, as whoever ran it settled it; NotStarted before the first and while
    // one runs.
    const MinerUpdateOutcome &lastUpdate() const { return m_lastUpdate; }
    // Whether an update of this miner has begun and not been settled yet.
    bool isUpdateOpen() const { return m_updateOpen; }
    // Why the last refresh failed; empty once a refresh succeeded. An update that finds nothing in
    // its channel tells "nothing offered" from "could not be read" by it.
    const std::optional<MinerUpdateOutcome> &refreshFailure() const { return m_refreshFailure; }

    // Reloads information and offered updates; failures go to the event log, never to the caller.
    virtual QCoro::Task<> refresh() = 0;
    // Sends the channel's entry of `version`, or its first entry when `version` is empty, and says
    // whether the device took it; never an error. A login tries the passwords one after the other
    // until one works. How the update ends is not its to say: see openUpdate and settleUpdate.
    virtual QCoro::Task<MinerTransfer> update(MinerPasswords passwords, QString channel, QString version) = 0;
    // With the one password.
    QCoro::Task<MinerTransfer> update(QString password, QString channel);

    // The key under which what is remembered of this miner across runs is kept (which password
    // worked on it): its address until miners are known by an identity of their own.
    QString memoryKey() const { return m_uri.host(); }

    // How an update in `channel` (to `version`, when not empty) ends before it begins: nothing
    // offered there, that version not among the offers, or the offers not known because the
    // information or the catalogue could not be read. None when it is offered.
    std::optional<MinerUpdateOutcome> withoutOffer(const QString &channel, const QString &version = {}) const;
    // The update an update installs: the channel's entry of `version`, or its first entry when
    // `version` is empty.
    std::optional<KorvelUpdate> offerIn(const QString &channel, const QString &version = {}) const;
    // The versions the channel offers, in the catalogue's order.
    QStringList versionsIn(const QString &channel) const;
    // The versions the channel offers to every one of these miners that it offers anything to, in
    // the catalogue's order of the first of them: what one choice can install on all of them.
    static QStringList versionsOfferedToAll(const std::vector<std::shared_ptr<Miner>> &miners, const QString &channel);
    // Whether the miner reports the very version that an update would install: it would only
    // restart it.
    bool runsOfferIn(const QString &channel, const QString &version = {}) const;
    // Whether the miner reports this version, however the catalogue spells it.
    bool reportsVersion(const QString &version) const;
    // Whether installing `version` would take the miner back to an older version than it reports.
    // Unknown when the miner reports none: then it is not called one.
    bool isDowngradeTo(const QString &version) const;
    static bool isDowngrade(const QString &from, const QString &to);
    static inline const QString VersionNotOfferedText = QStringLiteral("Version %1 is not offered in channel %2");

    // Cuts the running update's transfers; the update then ends Cancelled. Reset when an update begins.
    void cancelUpdate();
    bool isUpdateCancelled() const { return m_cancellation.isRequested(); }
    // Whoever runs an update of the miner says when it begins, and gives the final word on it once it
    // knows (the device came back with the new version, or did not; or nothing had to be sent). Only
    // they write the outcome: the transfer itself never does.
    void openUpdate();
    void settleUpdate(MinerUpdateOutcome outcome);
    // How long the restart watch after an update looks for the device's return.
    void setComebackLimit(std::chrono::milliseconds limit) { m_comebackLimit = limit; }
    // Awaited once the image is ready and before its first byte is sent, so that whoever runs the
    // update can record that the transfer begins. None: the image is sent at once.
    using TransferGate = std::function<QCoro::Task<>()>;
    void setTransferGate(TransferGate gate) { m_transferGate = std::move(gate); }

    QCoro::Task<> acquire();
    void release();

    // Whether the device came back reporting the version that its last successful update installed.
    // A kind of miner that does not watch its restart stays NotWatched: nothing to wait for.
    enum class Comeback { NotWatched, Watching, Back, NotBack };
    Comeback comeback() const { return m_comeback; }
    // Completes with true once the device is back with the new version (or was never watched), with
    // false when its watch gave up, `limit` ran out or the update was cancelled first. The caller
    // holds the miner.
    QCoro::Task<bool> waitForComeback(std::chrono::milliseconds limit);

    // Whether the refresh started when the miner was found has ended, and a way to wait for it.
    bool isFirstRefreshDone() const { return m_firstRefreshDone; }
    QCoro::Task<> waitForFirstRefresh();

signals:
    void changed();
    void firstRefreshDone();
    void comebackChanged();

protected:
    explicit Miner(QUrl uri);

    void markFirstRefreshDone();
    void setComeback(Comeback comeback);
    // Passes the transfer gate, when one is set.
    QCoro::Task<> passTransferGate();

    QStringList m_info;
    std::optional<QString> m_fwVersion;
    QList<KorvelUpdate> m_updates;
    MinerStatus m_status;
    std::optional<MinerUpdateOutcome> m_refreshFailure;
    // Whether the information and the catalogue have both been read at least once.
    bool m_catalogueRead = false;
    Comeback m_comeback = Comeback::NotWatched;
    Cancellation m_cancellation;
    std::optional<std::chrono::milliseconds> m_comebackLimit;
    TransferGate m_transferGate;

private:
    QUrl m_uri;
    QString m_name;
    QString m_hardwareAddress;
    mutable QString m_identityKey;
    std::optional<QHostAddress> m_hostAddress;
    Lock m_lock;
    MinerUpdateOutcome m_lastUpdate;
    bool m_updateOpen = false;
    bool m_firstRefreshDone = false;
};
