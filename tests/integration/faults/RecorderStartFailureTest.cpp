// The recorder cannot open its first file at start-up. Like every failed start-up, this is
// reported on the console, and the agent keeps running until it is asked to terminate.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "LogText.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const char* const kStartupFailure = "main::105::Exception";
// The framework's exit code for an exception that left the application: the shutdown of a
// runtime that was not completely built raises one.
const int kSoftwareError = 70;

TEST(faults_RecorderStart, AFileThatCannotBeOpenedIsReportedAndTheAgentRunsOn) {
    AgentProcess agent;
    // The prefix names a directory that does not exist and may not be created.
    agent.writeConf(ConfBuilder(21514).recorder(true, 0, false, "site1/rec", "").xml());
    ASSERT_TRUE(agent.start());

    ASSERT_TRUE(agent.waitForStdout(kStartupFailure))
        << "the failed start-up was not reported; running: " << agent.running() << "\nstdout:\n"
        << agent.stdoutText();
    const std::string line = lineWith(agent.stdoutText(), kStartupFailure);
    EXPECT_GT(line.size(), std::string(kStartupFailure).size()) << "no reason given: " << line;
    EXPECT_TRUE(agent.running()) << "the agent ended after the failed start-up";

    EXPECT_EQ(agent.stop(), kSoftwareError) << "a failed start-up must not end with success";
    EXPECT_TRUE(
        appearInOrder(agent.stdoutText(), {kStartupFailure, "Target Agent Begin Shutdown Phase"}))
        << agent.stdoutText();
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
