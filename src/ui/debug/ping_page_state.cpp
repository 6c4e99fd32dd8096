/*
 * Holds what the ping page shows and runs its network operations. An operation goes through
 * begin(), which raises its busy flag and clears the output, then through a NetworkTools call that
 * reports lines by way of appender(), and last through finish(), which lowers the flag. The
 * changed() signal announces each of these steps. The object may be deleted while work is under
 * way, so code that runs later holds it through a QPointer.
 */
#include "ui/debug/ping_page_state.h"

#include "core/nettools/network_tools.h"

const QStringList PingPageState::PoolAddresses{
    QStringLiteral("btc.f2pool.com"),     QStringLiteral("stratum.braiins.com"), QStringLiteral("btc.viabtc.io"),
    QStringLiteral("bs.poolbinance.com"), QStringLiteral("btc.ss.poolin.one"),   QStringLiteral("stratum.kano.is"),
    QStringLiteral("ss.antpool.com"),
};

const QList<int> PingPageState::Ports{3333, 443, 25};

// The defaults are the last address and the first port, 3333, so neither list may be empty and
// reordering them changes the defaults.
PingPageState::PingPageState(EventLog &logger, const NetworkPlatform &platform, QObject *parent)
    : QObject(parent), m_logger(logger), m_platform(platform), m_selectedPoolAddress(PoolAddresses.last()),
      m_selectedPort(Ports.first()) {}

void PingPageState::setSelectedPoolAddress(const QString &host) {
    m_selectedPoolAddress = host;
    emit changed();
}

void PingPageState::setSelectedPort(int port) {
    m_selectedPort = port;
    emit changed();
}

void PingPageState::setPingType(const QString &type) {
    m_pingType = type;
    emit changed();
}

QString PingPageState::host() const {
    return m_customPoolAddress.isEmpty() ? m_selectedPoolAddress : m_customPoolAddress;
}

// A custom port is passed on as typed, without a check: empty gives "3333" by default, while "abc"
// stays "abc".
QString PingPageState::portText() const {
    return m_customPort.isEmpty() ? QString::number(m_selectedPort) : m_customPort;
}

// Returns a reference so that begin() and finish() write to the same member.
bool &PingPageState::flag(Busy which) {
    switch (which) {
    case Busy::Flushing:
        return m_isFlushing;
    case Busy::RunningIpconfig:
        return m_isRunningIpconfig;
    case Busy::Pinging:
        break;
    }
    return m_isPinging;
}

void PingPageState::begin(Busy which) {
    flag(which) = true;
    // The flag and the output both change before the signal, so listeners see a busy state with an
    // empty output.
    m_output.clear();
    emit changed();
}

std::function<void(const QString &)> PingPageState::appender() {
    return [self = QPointer<PingPageState>(this)](const QString &line) {
        if (!self)
            return;
        self->m_output.append(line);
        emit self->changed();
    };
}

// Takes a QPointer because the object may be gone once the wait is over; members are reached
// through self after the null check.
QCoro::Task<> PingPageState::finish(QPointer<PingPageState> self, Busy which, QCoro::Task<> work) {
    co_await std::move(work);
    if (!self)
        co_return;
    self->flag(which) = false;
    emit self->changed();
}

QCoro::Task<> PingPageState::pingStratumAddress() {
    begin(Busy::Pinging);
    // begin() has to come first, or it could wipe lines the tool has already reported. Host and
    // port are read once here, so later edits do not affect a running ping.
    return finish(this, Busy::Pinging, NetworkTools::pingStratum(m_logger, host(), portText(), appender()));
}

QCoro::Task<> PingPageState::nslookupDomainAddress() {
    begin(Busy::Pinging);
    return finish(this, Busy::Pinging, NetworkTools::nslookup(m_logger, host(), appender()));
}

QCoro::Task<> PingPageState::runIpconfig() {
    begin(Busy::RunningIpconfig);
    return finish(this, Busy::RunningIpconfig, NetworkTools::runIpconfig(m_logger, m_platform, appender()));
}

QCoro::Task<> PingPageState::flushDns() {
    begin(Busy::Flushing);
    return finish(this, Busy::Flushing, NetworkTools::flushDns(m_logger, m_platform, appender()));
}
