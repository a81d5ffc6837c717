/*
 * Runs an agent for each test and checks the first exchanges on its host port. startAgent() must
 * come first, as it stores the port that connectHost() uses; heartbeatAnswered() then expects a
 * host that has already read its calibration message. The checks return assertion results, so the
 * calling test decides whether a failure ends it.
 */
#include "HostAgentFixture.h"

#include <time.h>

namespace TargetAgent {
namespace Testing {

void HostAgentTest::TearDown() {
    // An agent the test has already stopped is left alone; one still running must end with exit
    // code 0, or the test fails.
    if (mAgent.running()) {
        EXPECT_EQ(mAgent.stop(), 0) << mAgent.stdoutText();
    }
}

void HostAgentTest::startAgent(unsigned short port, const std::string& conf) {
    mPort = port;
    mAgent.writeConf(conf.empty() ? ConfBuilder(port).xml() : conf);
    // A failed ASSERT_TRUE leaves only this method; the calling test goes on unless it checks for
    // a fatal failure.
    ASSERT_TRUE(mAgent.start({}, port)) << mAgent.stdoutText() << mAgent.stderrText();
}

::testing::AssertionResult HostAgentTest::connectHost(HostClient& host, Frame* calibration) {
    if (!host.connect(mPort)) return ::testing::AssertionFailure() << "cannot connect";
    Frame frame;
    if (!host.readFrame(frame)) return ::testing::AssertionFailure() << "no calibration message";
    if (frame.header.type() != 99 || frame.header.length() != 0)
        return ::testing::AssertionFailure() << "first frame has type " << frame.header.type()
                                             << " length " << frame.header.length();
    if (calibration != nullptr) *calibration = frame;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HostAgentTest::heartbeatAnswered(HostClient& host) {
    if (!host.sendHeartbeatRequest()) return ::testing::AssertionFailure() << "send failed";
    Frame frame;
    if (!host.readFrame(frame)) return ::testing::AssertionFailure() << "no answer";
    // Only one frame is read, so any other message arriving before the answer fails the check.
    if (!HostClient::isHeartbeatResponse(frame))
        return ::testing::AssertionFailure() << "answer has type " << frame.header.type() << " and "
                                             << frame.payload.size() << " payload bytes";
    return ::testing::AssertionSuccess();
}

bool HostAgentTest::waitForLogCount(const std::string& needle, size_t count, int timeoutMs) {
    return waitUntil([&] { return mAgent.countInLog(needle) >= count; }, timeoutMs);
}

std::string HostAgentTest::varint(uint64_t value) {
    std::string bytes;
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 gives 0x2C
    // with 2 left over, so AC 02. The do-while makes 0 one zero byte instead of an empty string.
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (value != 0);
    return bytes;
}

uint64_t HostAgentTest::monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, cut off: 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::string HostAgentTest::controlFrame(const std::string& payload) {
    return HostClient::encodeFrame(3, payload);
}

}  // namespace Testing
}  // namespace TargetAgent
