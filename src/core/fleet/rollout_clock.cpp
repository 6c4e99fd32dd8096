/*
 * Backs the rollout clock with Qt's local date and time and a coroutine delay, through one shared
 * instance built on the first call.
 */
#include "core/fleet/rollout_clock.h"

#include "core/async/delay.h"

namespace {

class SystemClock final : public RolloutClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await delay(duration); }
};

} // namespace

std::shared_ptr<RolloutClock> RolloutClock::system() {
    static const std::shared_ptr<RolloutClock> clock = std::make_shared<SystemClock>();
    return clock;
}
