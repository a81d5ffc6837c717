// A port the agent needs is already taken when it starts. The host port: the connection server
// reports the failure and tries again until the port is free, the rest of the agent runs on. Port
// 1235: the controller cannot be built, main reports the exception, and the agent still waits for
// SIGTERM.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "HostSession.h"
#include "ListeningSocket.h"
#include "LogText.h"
#include "ProducerControl.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned short kControlPort = 1235;

TEST(faults_PortInUse, HostPortTakenIsReportedAndServedOnceFree) {
    const unsigned short port = 21530;
    ListeningSocket taken(port, ListeningSocket::Scope::kAllInterfaces);
    ASSERT_TRUE(taken.listening()) << "could not occupy port " << port;
    AgentProcess agent;
    ConfBuilder conf(port);
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(100));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start());

    ASSERT_TRUE(agent.waitForLog("Another connection already open ?")) << agent.logText();
    const std::string log = agent.logText();
    EXPECT_TRUE(appearInOrder(log, {"Communication server bind on port " + std::to_string(port),
                                    "Address already in use", "Another connection already open ?"}))
        << log;
    EXPECT_TRUE(agent.running());
    // The rest of the agent is unaffected: plugins run, command and control is served.
    EXPECT_TRUE(
        ProducerControl::waitFor(agent, [](const ProducerProgress& p) { return p.sent > 10; }));
    EXPECT_TRUE(AgentProcess::waitListening(kControlPort));
    ControlClient control;
    EXPECT_TRUE(control.connect());
    EXPECT_TRUE(control.sendRequest(3, HostClient::heartbeatRequestPayload()));
    control.close();

    // Once the port is free, the agent takes it and serves a host.
    taken.close();
    HostSession host(ProducerControl::kType);
    EXPECT_TRUE(host.open(port, 20000)) << "the freed host port was not taken:\n"
                                        << agent.logText();
    EXPECT_EQ(agent.countInLog("Target Agent Server Closed"), 0u);

    EXPECT_EQ(agent.stop(), 0);
    EXPECT_NE(agent.stdoutText().find("Target Agent End Shutdown Phase"), std::string::npos)
        << agent.stdoutText();
    host.close(false);
}

TEST(faults_PortInUse, ControlPortTakenIsReportedAndTheAgentWaitsForTermination) {
    const unsigned short port = 21531;
    AgentProcess agent;
    // Port 1235 belongs to whoever holds the fixed-port lock: take it before occupying it.
    ASSERT_TRUE(agent.lockFixedPorts());
    ListeningSocket taken(kControlPort, ListeningSocket::Scope::kAllInterfaces);
    ASSERT_TRUE(taken.listening()) << "port 1235 is in use by something outside the tests";
    agent.writeConf(ConfBuilder(port).xml());
    ASSERT_TRUE(agent.start());

    ASSERT_TRUE(agent.waitForStdout("main::105::Exception")) << agent.stdoutText();
    const std::string line = lineWith(agent.stdoutText(), "main::105::Exception");
    EXPECT_NE(line.find("Address already in use"), std::string::npos) << line;
    EXPECT_TRUE(agent.running()) << "the agent ended after the failed start";
    EXPECT_FALSE(AgentProcess::isListening(port)) << "the host port opened without a controller";

    taken.close();
    // The shutdown of the half-built runtime fails: the framework's software error.
    const int exitCode = agent.stop();
    EXPECT_EQ(exitCode, 70) << "stdout:\n"
                            << agent.stdoutText() << "stderr:\n"
                            << agent.stderrText();
    EXPECT_NE(agent.stdoutText().find("Target Agent Begin Shutdown Phase"), std::string::npos);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
