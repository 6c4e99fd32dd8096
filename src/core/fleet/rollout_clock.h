#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>

// The wall clock that a staged rollout keeps its schedule by. A wait is a series of short sleeps,
// each followed by a new look at the wall clock, so that a suspended computer, a clock set by hand or
// a change of daylight saving time neither starts anything early nor leaves it waiting for ever.
// Tests give a clock of their own.
class RolloutClock {
public:
    RolloutClock() = default;
    virtual ~RolloutClock() = default;
    RolloutClock(const RolloutClock &) = delete;
    RolloutClock &operator=(const RolloutClock &) = delete;

    // Local time.
    virtual QDateTime now() const = 0;
    // Waits about `duration` on the event loop, never blocking it.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    // The computer's clock.
    static std::shared_ptr<RolloutClock> system();
};
