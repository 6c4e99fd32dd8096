#include "core/http/speed_floor_watch.h"

#include <algorithm>
#include <utility>

namespace {
// Samples per window: the average slides in steps of a tenth of the window.
constexpr qint64 SamplesPerWindow = 10;
constexpr qint64 ShortestStepMs = 10;
} // namespace

SpeedFloorWatch::SpeedFloorWatch(std::function<qint64()> bytesMoved, QObject *parent)
    : QObject(parent), m_bytesMoved(std::move(bytesMoved)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SpeedFloorWatch::sample);
}

void SpeedFloorWatch::start(HttpLimits::SpeedFloor floor) {
    m_floor = floor;
    m_expired = false;
    m_samples.clear();
    m_clock.start();
    m_samples.push_back({0, m_bytesMoved()});
    m_timer.start(std::max(ShortestStepMs, qint64(floor.window.count()) / SamplesPerWindow));
}

void SpeedFloorWatch::stop() {
    m_timer.stop();
}

QString SpeedFloorWatch::reason(HttpLimits::SpeedFloor floor) {
    return QStringLiteral("the transfer was slower than %1 bytes a second over %2 s")
        .arg(floor.bytesPerSecond)
        .arg(double(floor.window.count()) / 1000.0);
}

void SpeedFloorWatch::sample() {
    const qint64 now = m_clock.elapsed();
    const qint64 bytes = m_bytesMoved();
    // A step that came more than a step late means this process was not running (a machine under
    // load, a laptop asleep): the bytes it could not read are not the peer's fault, so the window
    // is measured afresh.
    if (now - m_samples.back().atMs > 2 * m_timer.interval()) {
        m_samples.clear();
        m_samples.push_back({now, bytes});
        return;
    }
    m_samples.push_back({now, bytes});
    const qint64 window = m_floor.window.count();
    while (m_samples.size() > 1 && m_samples[1].atMs <= now - window)
        m_samples.pop_front();
    const Sample &oldest = m_samples.front();
    const qint64 span = now - oldest.atMs;
    if (span < window || (bytes - oldest.bytes) * 1000 >= m_floor.bytesPerSecond * span)
        return;
    m_expired = true;
    m_timer.stop();
    emit tooSlow();
}
