#ifndef TARGET_AGENT_TESTS_HOST_AGENT_FIXTURE_H
#define TARGET_AGENT_TESTS_HOST_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// The real agent on one host port of this suite, and host connections to it.
class HostAgentTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the agent with `conf` (a default configuration for `port` when empty) and waits
    // until it listens on the host port.
    void startAgent(unsigned short port, const std::string& conf = "");
    // Connects and reads the calibration message that opens every connection.
    ::testing::AssertionResult connectHost(HostClient& host, Frame* calibration = nullptr);
    // Sends a heartbeat request; the next frame must be its answer.
    ::testing::AssertionResult heartbeatAnswered(HostClient& host);
    // Waits until `needle` occurs `count` times in ta.log.
    bool waitForLogCount(const std::string& needle, size_t count, int timeoutMs = kEventTimeoutMs);

    static std::string varint(uint64_t value);
    static uint64_t monotonicMs();
    // A control frame: type 3 with the given payload.
    static std::string controlFrame(const std::string& payload);

    AgentProcess mAgent;
    unsigned short mPort = 0;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
