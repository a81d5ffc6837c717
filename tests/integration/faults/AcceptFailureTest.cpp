// The agent runs out of file descriptors while a host connects: accepting fails. The host
// port must stay open, and once descriptors are free again the waiting host is served.
#include <gtest/gtest.h>

#include <future>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "DescriptorLimit.h"
#include "HostSession.h"
#include "ProducerControl.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const char* const kAcceptFailure = "Accepting a host connection failed";

TEST(faults_AcceptFailure, AHostIsServedOnceDescriptorsAreFreeAgain) {
    const unsigned short port = 21513;
    AgentProcess agent;
    agent.writeConf(ConfBuilder(port).xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();
    HostSession first(ProducerControl::kType);
    ASSERT_TRUE(first.open(port));

    // The kernel reserves the descriptor of an accept before it waits, so the limit must be
    // lowered while a host is served: the accept that follows its leaving then fails.
    DescriptorLimit limit(agent.pid());
    if (!limit.exhausted()) GTEST_SKIP() << "cannot lower the agent's limit: " << limit.error();
    first.close(false);
    const bool failureLogged = agent.waitForLog(kAcceptFailure, 20000);
    HostSession waiting(ProducerControl::kType);
    std::future<bool> served =
        std::async(std::launch::async, [&] { return waiting.open(port, 30000); });
    ASSERT_TRUE(limit.restore()) << limit.error();
    ASSERT_TRUE(failureLogged) << "accepting without descriptors did not fail:\n"
                               << agent.logText();

    ASSERT_TRUE(served.get()) << "the waiting host got no calibration message first:\n"
                              << agent.logText();
    EXPECT_TRUE(waiting.heartbeat()) << "heartbeat not answered after the failed accepts";
    EXPECT_TRUE(AgentProcess::isListening(port));
    EXPECT_EQ(agent.countInLog("Target Agent Server Closed"), 0u);
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0);
    waiting.close(false);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
