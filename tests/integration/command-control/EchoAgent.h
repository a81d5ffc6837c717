#ifndef TARGET_AGENT_TESTS_COMMAND_CONTROL_ECHO_AGENT_H
#define TARGET_AGENT_TESTS_COMMAND_CONTROL_ECHO_AGENT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

using Received = std::vector<std::pair<int, std::string>>;

// The agent with two echo plugins (types 7 and 8) and a connected host: whatever a
// command-and-control request delivers to a plugin comes back to the host as a frame.
class EchoAgent {
public:
    explicit EchoAgent(unsigned short hostPort);
    ~EchoAgent();

    // The configuration start() writes; tests add settings, level and channels to it.
    ConfBuilder& conf() { return mConf; }
    // Starts the agent, waits for port 1235 and connects the host, which must receive the
    // calibration message first.
    ::testing::AssertionResult start(const std::string& hostAddress = "127.0.0.1");
    // Starts the agent without waiting for either port.
    ::testing::AssertionResult startOnly();
    // Connects the host and reads the calibration message.
    ::testing::AssertionResult connectHost(const std::string& hostAddress = "127.0.0.1");
    // Closes the host connection and sends SIGTERM; the exit code.
    int stop();

    // The next `count` frames the host receives, as (type, payload).
    Received hostReceives(size_t count);
    // Lines of ta.log that hold `needle`.
    size_t countInLog(const std::string& needle) const { return mAgent.countInLog(needle); }
    bool waitForLog(const std::string& needle, size_t count = 1) const;

    AgentProcess& process() { return mAgent; }
    HostClient& host() { return mHost; }
    unsigned short hostPort() const { return mHostPort; }

private:
    unsigned short mHostPort;
    ConfBuilder mConf;
    AgentProcess mAgent;
    HostClient mHost;
    bool mStopped = false;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
