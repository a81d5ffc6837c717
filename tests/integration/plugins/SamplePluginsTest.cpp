/*
 * Runs the sample plugins in a real agent and checks what a host receives from them and what the
 * agent reports. Each test writes its configuration, starts the agent and, except for the one on
 * bare file names, connects a host. Output that has to be complete is read after the stop, while
 * log lines of a running agent are waited for.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "PluginTestSupport.h"

using namespace TargetAgent::Testing;

namespace {

// Each echo sends back exactly what it gets; echoes configured with the control type or a
// type out of range refuse it clearly and stay silent.
TEST(plugins_Echo, SendsEveryPayloadBackUnchanged) {
    AgentProcess agent;
    // Four instances of one library differ only in their type. The first two show that a name and
    // a number are both accepted; the last two must be refused.
    agent.writeConf(ConfBuilder(21120)
                        .plugin("echo-named", samplePlugin("echo"), {{"MessageType", "MSG_TYPE_7"}})
                        .plugin("echo-number", samplePlugin("echo"), {{"MessageType", "12"}})
                        .plugin("echo-control", samplePlugin("echo"), {{"MessageType", "3"}})
                        .plugin("echo-range", samplePlugin("echo"), {{"MessageType", "21"}})
                        .xml());
    ASSERT_TRUE(agent.start({}, 21120));
    HostClient host;
    ASSERT_TRUE(host.connect(21120));

    std::string binary;
    // The cast keeps the low byte, so i = 37 gives 259 and thus 3. As 7 is odd, every 256 steps
    // run through all byte values, 16 times in 4096.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 7));
    // The payload with zero bytes is built with its length of 3, since it would otherwise end at
    // the first zero.
    const struct {
        int type;
        std::string payload;
    } cases[] = {
        {7, "abc"}, {12, "twelve"}, {7, std::string("\0\xff\0", 3)}, {7, ""}, {12, binary}};
    for (const auto& c : cases) {
        ASSERT_TRUE(host.sendFrame(c.type, c.payload));
        Frame reply;
        ASSERT_TRUE(readPluginFrame(host, reply)) << "type " << c.type;
        EXPECT_EQ(reply.header.type(), c.type);
        EXPECT_EQ(reply.payload, c.payload);
        EXPECT_EQ(reply.header.length(), static_cast<int>(c.payload.size()));
    }
    // No echo took this type, so silence is expected; the drain would also show any surplus reply
    // to the cases above.
    ASSERT_TRUE(host.sendFrame(13, "nobody"));
    EXPECT_TRUE(drainPluginFrames(host).empty());
    host.close();
    EXPECT_EQ(agent.stop(), 0);

    const std::string err = agent.stderrText();
    EXPECT_NE(err.find("echo: MessageType \"3\" refused"), std::string::npos) << err;
    EXPECT_NE(err.find("echo: MessageType \"21\" refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("\"MSG_TYPE_7\" refused"), std::string::npos) << err;
}

// The resource monitor's samples follow the documented payload format, carry plausible values
// and strictly rising timestamps.
TEST(plugins_ResourceMonitor, SendsWellFormedSamplesWithRisingTimestamps) {
    AgentProcess agent;
    agent.writeConf(
        ConfBuilder(21121)
            .plugin("resource-monitor", samplePlugin("resource-monitor"), {{"SampleRate", "20"}})
            .xml());
    ASSERT_TRUE(agent.start({}, 21121));
    HostClient host;
    ASSERT_TRUE(host.connect(21121));

    // The whole payload must match. The first group holds the digits before the point only:
    // "cpu=12.5" gives 12.
    const std::regex format("cpu=(\\d{1,3})\\.\\d mem_total_kb=(\\d+) mem_available_kb=(\\d+)");
    // Starts below zero so that the first sample passes the strict comparison whatever its stamp.
    long long lastTimestamp = -1;
    for (int i = 0; i < 8; ++i) {
        Frame frame;
        ASSERT_TRUE(readPluginFrame(host, frame));
        EXPECT_EQ(frame.header.type(), 2);
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(frame.payload, fields, format)) << frame.payload;
        EXPECT_LE(std::stoi(fields[1]), 100);
        const unsigned long long total = std::stoull(fields[2]);
        EXPECT_GT(total, 0u);
        EXPECT_LE(std::stoull(fields[3]), total);
        // Equal stamps fail here, unlike in the test with concurrent senders.
        EXPECT_GT(frame.header.timestamp(), lastTimestamp) << frame.payload;
        lastTimestamp = frame.header.timestamp();
    }
    host.close();
    EXPECT_EQ(agent.stop(), 0);
}

// A bare file name is looked up by the system (here through LD_LIBRARY_PATH); the log says
// which file was loaded.
TEST(plugins_BareName, LogsTheFileThatWasLoaded) {
    AgentProcess agent;
    // Set before the start, because a process takes its environment over when it is launched.
    agent.setEnvironment("LD_LIBRARY_PATH", AgentProcess::pluginDir());
    agent.writeConf(ConfBuilder(21630)
                        .plugin("echo", "libecho.so", {{"MessageType", "7"}})
                        .plugin("nowhere", "libno-such-plugin.so")
                        .xml());
    ASSERT_TRUE(agent.start({}, 21630));
    EXPECT_TRUE(
        agent.waitForLog("Plugin echo loaded from " + AgentProcess::pluginDir() + "/libecho.so"));
    EXPECT_TRUE(agent.waitForLog("libno-such-plugin.so: cannot open shared object file"));
    // Counted only after the failure was logged, so the zero does not come from looking too early.
    EXPECT_EQ(agent.countInLog("Plugin nowhere loaded"), 0u);
    EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
