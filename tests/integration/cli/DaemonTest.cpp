#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"

using namespace TargetAgent::Testing;
using ::testing::HasSubstr;

namespace {

const unsigned short kPort = 21610;

uint64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool hasRecording(const std::string& dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().filename().string().rfind("rec", 0) == 0) return true;
    return false;
}

// In daemon mode the framework changes to "/"; the agent still reads the conf.xml of the
// directory it was started in and keeps the configuration's relative paths relative to it.
TEST(Daemon, ReadsTheConfigurationOfTheStartDirectory) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(kPort)
                        .recorder(true, 0, true, "rec", "recordings/")
                        .timeReference("ABSOLUTE_SYSTEM_TIME")
                        .plugin("resource-monitor",
                                AgentProcess::pluginDir() + "/libresource-monitor.so",
                                {{"SampleRate", "50"}})
                        .xml());
    const uint64_t before = nowMs();
    ASSERT_TRUE(agent.startDaemon({}, kPort));
    EXPECT_NE(agent.daemonPid(), agent.pid());

    // ta.log and the recordings lie in the start directory.
    EXPECT_TRUE(agent.waitForLog("Loaded plugin resource-monitor"));
    EXPECT_TRUE(waitUntil([&] { return hasRecording(agent.path("recordings")); }));

    // The calibration message carries the absolute system time.
    HostClient host;
    ASSERT_TRUE(host.connect(kPort));
    Frame calibration;
    ASSERT_TRUE(host.readFrame(calibration));
    EXPECT_EQ(calibration.header.type(), 99);
    EXPECT_GE(calibration.header.timestamp(), before);
    EXPECT_LE(calibration.header.timestamp(), nowMs());
    host.close();

    EXPECT_TRUE(agent.stopDaemon());
    EXPECT_THAT(agent.logText(), HasSubstr("Communication Handler Started"));
    // The pid file goes with the daemon.
    EXPECT_FALSE(std::filesystem::exists(agent.path("agent.pid")));
}

}  // namespace
