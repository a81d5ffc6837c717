#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"

using namespace TargetAgent::Testing;

// The agent starts in an empty directory, announces its protocol version and shuts down on
// SIGTERM with exit code 0.
TEST(Smoke, StartsAndStopsCleanly) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21990).xml());
    ASSERT_TRUE(agent.start());
    EXPECT_TRUE(agent.waitForStdout("Target Agent->Zelk Protocol Version\t4477\t\n"));
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_NE(agent.stdoutText().find("Target Agent End Shutdown Phase\n"), std::string::npos);
}
