#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CDeadHostTimeout.h"
#include "SocketOptionValue.h"

using TargetAgent::Communicator::CDeadHostTimeout;
using TargetAgent::Testing::socketOptionValue;

namespace {

struct TimingCase {
    uint64_t seconds;
    CDeadHostTimeout::Timings expected;
};

// A silent host is given up when the idle time and every probe have passed: that sum must come
// close to the time-out, within the kernel's whole seconds and bounds.
TEST(communicator_DeadHostTimeout, KeepaliveAddsUpToTheTimeOut) {
    const std::vector<TimingCase> cases = {
        {30, {15, 5, 3, 30000}},                    // the default
        {2, {1, 1, 1, 2000}},                       // as short as the kernel's seconds allow
        {1, {1, 1, 1, 1000}},                       // one second idle, one probe: 2 s
        {5, {3, 1, 2, 5000}},                       // fewer probes, one second apart
        {600, {300, 100, 3, 600000}},               // ten minutes
        {2000000, {32767, 32767, 61, 2000000000}},  // beyond the kernel's idle and interval
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE("time-out " + std::to_string(c.seconds) + " s");
        const CDeadHostTimeout::Timings timings = CDeadHostTimeout::timingsFor(c.seconds);
        EXPECT_EQ(timings.idleSeconds, c.expected.idleSeconds);
        EXPECT_EQ(timings.intervalSeconds, c.expected.intervalSeconds);
        EXPECT_EQ(timings.probes, c.expected.probes);
        EXPECT_EQ(timings.userTimeoutMs, c.expected.userTimeoutMs);
        const uint64_t givenUpAfter =
            uint64_t(timings.idleSeconds) + uint64_t(timings.probes) * timings.intervalSeconds;
        EXPECT_GE(givenUpAfter, c.seconds);
        EXPECT_LE(givenUpAfter, std::max<uint64_t>(2, c.seconds + c.seconds / 50));
    }
}

TEST(communicator_DeadHostTimeout, TheKernelTakesTheOptionsAndZeroLeavesTheSocketAlone) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int defaultIdle = socketOptionValue(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    std::string error;
    ASSERT_TRUE(CDeadHostTimeout::apply(fd, 0, error)) << error;
    EXPECT_EQ(socketOptionValue(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_KEEPIDLE), defaultIdle);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);

    ASSERT_TRUE(CDeadHostTimeout::apply(fd, 30, error)) << error;
    EXPECT_EQ(socketOptionValue(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(socketOptionValue(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
    ::close(fd);

    EXPECT_FALSE(CDeadHostTimeout::apply(-1, 30, error));
    EXPECT_NE(error.find("TCP_USER_TIMEOUT"), std::string::npos) << error;
}

}  // namespace
