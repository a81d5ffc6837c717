/*
 * Checks how CEventLoopPulse derives its wait from the ping interval, and when beat() calls the
 * ping callback.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "CEventLoopPulse.h"

using std::chrono::milliseconds;
using TargetAgent::Communicator::CEventLoopPulse;

namespace {

TEST(EventLoopPulse, WaitsNoLongerThanHalfThePingIntervalNorTheIdleTurn) {
    const struct {
        long pingMs;
        // Half of pingMs, kept within 1..500: 200 gives 100, 60000 would give 30000 but is cut to
        // 500, and 1 gives 1, not 0. With pingMs 0 the wait is 500.
        long waitMs;
    } cases[] = {{0, 500}, {200, 100}, {1, 1}, {60000, 500}};
    for (const auto& entry : cases)
        EXPECT_EQ(CEventLoopPulse(milliseconds(entry.pingMs), [] {}).waitMilliseconds(),
                  entry.waitMs)
            << entry.pingMs;
}

// The first beat pings at once; the next ones only when an interval has passed.
TEST(EventLoopPulse, PingsOncePerIntervalHoweverOftenTheLoopTurns) {
    int pings = 0;
    CEventLoopPulse pulse(milliseconds(60000), [&pings] { ++pings; });
    // No beat has happened yet, so there is no turn to count, even within a minute.
    EXPECT_FALSE(pulse.turnedWithin(milliseconds(60000)));
    for (int turn = 0; turn < 100; ++turn) pulse.beat();
    EXPECT_EQ(pings, 1);
    EXPECT_TRUE(pulse.turnedWithin(milliseconds(60000)));
}

TEST(EventLoopPulse, WithoutAWatchdogItNeverPings) {
    int pings = 0;
    CEventLoopPulse pulse(milliseconds(0), [&pings] { ++pings; });
    pulse.beat();
    pulse.beat();
    EXPECT_EQ(pings, 0);
    EXPECT_TRUE(pulse.turnedWithin(milliseconds(60000)));
}

}  // namespace
