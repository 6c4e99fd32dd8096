/*
 * Runs an action periodically: the single-shot timer is started again only once the action has
 * completed, so the interval counts from the end of a run.
 */
#include "miner/miner_manager_refresh_timer.h"

#include "async/detached.h"

MinerManagerRefreshTimer::MinerManagerRefreshTimer(Action action, QObject *parent)
    : QObject(parent), m_action(std::move(action)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(onExpire()); });
}

void MinerManagerRefreshTimer::setup(std::chrono::milliseconds interval) {
    if (interval == m_interval)
        return;
    m_timer.stop();
    m_interval = interval;
    // During a run onExpire does the restart, with the interval set here; zero leaves the timer
    // stopped.
    if (m_interval.count() != 0 && !m_running)
        m_timer.start(m_interval);
}

QCoro::Task<> MinerManagerRefreshTimer::onExpire() {
    m_running = true;
    co_await m_action();
    m_running = false;
    if (m_interval.count() != 0)
        m_timer.start(m_interval);
}
