#include "core/fleet/miner_manager_refresh_timer.h"

#include "core/async/detached.h"

#include <QPointer>

#include <limits>

MinerManagerRefreshTimer::MinerManagerRefreshTimer(Action action, QObject *parent)
    : QObject(parent), m_action(std::move(action)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(onExpire()); });
}

void MinerManagerRefreshTimer::setup(std::chrono::milliseconds requested) {
    // QTimer counts in a signed 32-bit number of milliseconds; beyond it the interval would wrap.
    const auto interval = std::min(requested, std::chrono::milliseconds(std::numeric_limits<int>::max()));
    if (interval == m_interval)
        return;
    m_timer.stop();
    m_interval = interval;
    if (m_interval.count() != 0 && !m_running)
        m_timer.start(m_interval);
}

QCoro::Task<> MinerManagerRefreshTimer::onExpire() {
    const QPointer<MinerManagerRefreshTimer> self(this);
    m_running = true;
    co_await m_action();
    // The fleet and this timer go together; a refresh that outlived them re-arms nothing.
    if (!self)
        co_return;
    m_running = false;
    if (m_interval.count() != 0)
        m_timer.start(m_interval);
}
