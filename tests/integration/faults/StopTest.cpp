// A stop never hangs, whatever holds the agent up: standard output and error a pipe nobody
// reads, a plugin whose stop() or message handler does not return.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// A plugin that does not return is left behind after Plugins.StopTimeout: the log names it,
// and the agent ends with the exit code of a clean stop.
TEST(faults_Stop, GoesOnWithoutAPluginThatDoesNotReturn) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
        bool stallHandler;  // a host message keeps its handler busy
        const char* logLine;
    } cases[] = {
        {"stop() blocks",
         {{"StopStallMs", "600000"}},
         false,
         "Plugin stuck did not stop within 1 s; the shutdown goes on without it"},
        {"a message handler blocks",
         {{"CallLog", "calls.txt"}},
         true,
         "Plugin stuck has not returned from a call on the communication thread within 1 s"},
    };
    const unsigned short port = 21572;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        ConfBuilder conf(port);
        conf.setting("Plugins.StopTimeout", "1");
        conf.plugin("stuck", AgentProcess::testPluginDir() + "/libplugins_probe.so", c.properties);
        agent.writeConf(conf.xml());
        ASSERT_TRUE(agent.start({}, port));
        HostClient host;
        ASSERT_TRUE(host.connect(port));
        if (c.stallHandler) {
            ControlClient client;
            ASSERT_TRUE(client.connect());
            ASSERT_TRUE(client.sendRequest(20, "stall 600000"));
            ASSERT_TRUE(waitUntil([&] {
                return AgentProcess::readFile(agent.path("calls.txt")).find("stall") !=
                       std::string::npos;
            })) << "the handler was not called";
        }
        EXPECT_EQ(agent.stop(), 0);
        EXPECT_NE(agent.logText().find(c.logLine), std::string::npos) << agent.logText();
    }
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
