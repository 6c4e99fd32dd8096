#pragma once

#include "core/http/http_limits.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

// Tells when a transfer moves fewer bytes a second than its floor, averaged over the floor's window,
// as curl's --speed-limit and --speed-time do. The stall rule sees a transfer that stops; this one
// sees a transfer that crawls. It never tells before a whole window has been measured while this
// process ran.
class SpeedFloorWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeedFloorWatch)

public:
    // bytesMoved gives the bytes moved so far, in both directions together.
    explicit SpeedFloorWatch(std::function<qint64()> bytesMoved, QObject *parent = nullptr);

    // Measures from now on; what moved before counts for nothing.
    void start(HttpLimits::SpeedFloor floor);
    void stop();
    bool expired() const { return m_expired; }

    // The reason a transfer under the floor fails with.
    static QString reason(HttpLimits::SpeedFloor floor);

signals:
    // Once, when a window's average fell below the floor; the watch has stopped.
    void tooSlow();

private:
    void sample();

    struct Sample {
        qint64 atMs;
        qint64 bytes;
    };

    std::function<qint64()> m_bytesMoved;
    HttpLimits::SpeedFloor m_floor;
    QElapsedTimer m_clock;
    QTimer m_timer;
    // Oldest first; the oldest one is the newest that lies a whole window back, once there is one.
    std::deque<Sample> m_samples;
    bool m_expired = false;
};
