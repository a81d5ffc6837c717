#ifndef TARGET_AGENT_COMMUNICATOR_C_EVENT_LOOP_PULSE_H
#define TARGET_AGENT_COMMUNICATOR_C_EVENT_LOOP_PULSE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace TargetAgent {
namespace Communicator {

// The controller's event loop shows it is alive: it never waits for an event longer than
// waitMilliseconds(), and beats after every wait. A beat records the time (the health check
// reads it from other threads) and, when due, keeps the service manager's watchdog alive, so
// that a handler that hangs stops the pings and the manager restarts the agent.
class CEventLoopPulse {
public:
    using Clock = std::chrono::steady_clock;

    // The longest wait for an event when no watchdog asks for more.
    static constexpr std::chrono::milliseconds kIdleTurn{500};

    // Pings the service manager's watchdog every `pingInterval` (0: never) by `ping`.
    CEventLoopPulse(std::chrono::milliseconds pingInterval, std::function<void()> ping);
    // The watchdog of the service manager that started the process, if any.
    CEventLoopPulse();

    // How long the loop may wait for the next event.
    long waitMilliseconds() const;
    // The loop turned; called by the loop's thread only.
    void beat();
    // Whether the loop has turned within `age`; from any thread. False before the first beat.
    bool turnedWithin(std::chrono::milliseconds age) const;

private:
    const std::chrono::milliseconds mPingInterval;
    const std::function<void()> mPing;
    Clock::time_point mNextPing;
    // Clock ticks of the last beat; 0 before the first.
    std::atomic<int64_t> mLastTurn{0};
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
