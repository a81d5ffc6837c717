/*
 * Paces an event loop: the wait it computes bounds a quiet round, and each beat stamps the time
 * and pings the watchdog when due. The stamp is atomic, so the loop's liveness can be asked from
 * another thread.
 */
#include "CEventLoopPulse.h"

#include <algorithm>
#include <utility>

#include "CServiceManager.h"

namespace TargetAgent {
namespace Communicator {

CEventLoopPulse::CEventLoopPulse(std::chrono::milliseconds pingInterval, std::function<void()> ping)
    : mPingInterval(pingInterval), mPing(std::move(ping)), mNextPing(Clock::now()) {}

CEventLoopPulse::CEventLoopPulse()
    : CEventLoopPulse(ServiceManager::CServiceManager::watchdogPingInterval(),
                      &ServiceManager::CServiceManager::pingWatchdog) {}

long CEventLoopPulse::waitMilliseconds() const {
    // Half the ping interval: a ping is then at most that much late.
    if (mPingInterval.count() <= 0) return static_cast<long>(kIdleTurn.count());
    // An interval of 1 ms halves to 0, which is raised to 1.
    const auto wait = std::max<std::chrono::milliseconds::rep>(1, mPingInterval.count() / 2);
    return static_cast<long>(std::min(wait, kIdleTurn.count()));
}

void CEventLoopPulse::beat() {
    const Clock::time_point now = Clock::now();
    // Zero is kept for "no turn yet", which turnedWithin() answers with false, so a stamp is at
    // least 1.
    mLastTurn.store(std::max<int64_t>(1, now.time_since_epoch().count()),
                    std::memory_order_relaxed);
    if (mPingInterval.count() <= 0 || now < mNextPing) return;
    // Counted from now, not from the missed due time: a late round brings one ping, not a burst.
    mNextPing = now + mPingInterval;
    if (mPing) mPing();
}

bool CEventLoopPulse::turnedWithin(std::chrono::milliseconds age) const {
    const int64_t last = mLastTurn.load(std::memory_order_relaxed);
    if (last == 0) return false;
    const Clock::time_point turned{Clock::duration(last)};
    return Clock::now() - turned <= age;
}

}  // namespace Communicator
}  // namespace TargetAgent
