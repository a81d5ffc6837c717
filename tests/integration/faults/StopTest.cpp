// A stop never hangs, whatever holds the agent up: standard output and error a pipe nobody
// reads.
#include <gtest/gtest.h>

#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

// A small pipe (four pages): a few log lines fill it.
const size_t kPipeCapacity = 16384;

TEST(faults_Stop, EndsWhileTheConsoleIsAPipeNobodyReads) {
    const unsigned short port = 21570;
    AgentProcess agent;
    agent.setUnreadPipeOutput(kPipeCapacity);
    ConfBuilder conf(port);
    conf.channels(true, true, false).level("PRIO_DEBUG");
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port));
    // Each request logs its steps at debug priority, to the console as to ta.log.
    ControlClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(waitUntil([&] {
        client.sendRequest(7, "fill");
        return agent.pipeBytesWaiting() >= kPipeCapacity / 2;
    })) << "the console pipe did not fill";
    for (int request = 0; request < 50; ++request) ASSERT_TRUE(client.sendRequest(7, "more"));
    ASSERT_TRUE(client.sendRequest(7, "last"));
    // The file output goes on while the console takes nothing.
    EXPECT_TRUE(agent.waitForLog("payload last"));
    // Stopped within the time-out, with the exit code of a clean stop.
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_NE(agent.logText().find("Target Agent"), std::string::npos);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
