// The host connection of the real agent: what every connection starts with, the answers to
// control messages, one host at a time, and connections that come and go quickly.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "HostAgentFixture.h"
#include "ListeningSocket.h"

namespace TargetAgent {
namespace Testing {
namespace {

const std::string kVersionToken("\x20\xFD\x22", 3);  // field 4, 4477

TEST_F(HostAgentTest, EveryConnectionStartsWithTheCalibrationMessage) {
    startAgent(21000);
    for (int connection = 0; connection < 3; ++connection) {
        HostClient host;
        const uint64_t before = monotonicMs();
        Frame calibration;
        ASSERT_TRUE(connectHost(host, &calibration));
        const uint64_t after = monotonicMs();
        const uint64_t timestamp = static_cast<uint64_t>(calibration.header.timestamp());
        EXPECT_GE(timestamp, before);
        EXPECT_LE(timestamp, after);
        const std::string header =
            std::string("\x08\x00\x10\x63\x18", 5) + varint(timestamp) + kVersionToken;
        EXPECT_EQ(calibration.raw, static_cast<char>(header.size()) + header);
        EXPECT_TRUE(heartbeatAnswered(host));
    }
}

TEST_F(HostAgentTest, HeartbeatRequestsAreAnsweredWithTheExactFrame) {
    startAgent(21001);
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    for (int request = 0; request < 50; ++request) {
        ASSERT_TRUE(host.sendHeartbeatRequest());
        Frame answer;
        ASSERT_TRUE(host.readFrame(answer)) << "request " << request;
        const std::string header = std::string("\x08\x02\x10\x03\x18", 5) +
                                   varint(static_cast<uint64_t>(answer.header.timestamp())) +
                                   kVersionToken;
        ASSERT_EQ(answer.raw, static_cast<char>(header.size()) + header + std::string("\x08\x0B"))
            << "request " << request;
    }
}

// Control messages that get no reply, and host messages no plugin takes: none of them
// produces a frame, so the next frame after them is the answer to a heartbeat request.
TEST_F(HostAgentTest, ControlMessagesWithoutReplyAndUnparsablePayloads) {
    startAgent(21002);
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    const struct {
        const char* what;
        std::string payload;
    } silent[] = {
        {"id 0", std::string("\x08\x00", 2)},
        {"id 1", "\x08\x01"},
        {"id 2", "\x08\x02"},
        {"id 10", "\x08\x0A"},
        {"id 11 (a heartbeat response)", "\x08\x0B"},
        {"id 20 (version information)", std::string("\x08\x14\xA2\x01\x04\x08\x01\x10\x00", 9)},
        {"a single byte 0xFF", "\xFF"},
        {"no payload", ""},
        {"id 4", "\x08\x04"},
        {"a timestamp without id", "\x12\x02\x08\x01"},
    };
    for (const auto& message : silent) {
        ASSERT_TRUE(host.sendRaw(controlFrame(message.payload))) << message.what;
        ASSERT_TRUE(heartbeatAnswered(host)) << "after " << message.what;
    }
    ASSERT_TRUE(host.sendFrame(7, "for a plugin nobody loaded"));
    ASSERT_TRUE(heartbeatAnswered(host));

    ASSERT_TRUE(mAgent.waitForLog("No Handler for the event 11"));
    for (int id : {1, 2, 11})
        EXPECT_EQ(mAgent.countInLog("No Handler for the event " + std::to_string(id) + "\n"), 1u)
            << "id " << id;
    for (int id : {0, 3, 4, 10, 20})
        EXPECT_EQ(mAgent.countInLog("No Handler for the event " + std::to_string(id) + "\n"), 0u)
            << "id " << id;
}

// A heartbeat answer tells the host that everything it sent before the request was handled:
// with a plugin busy with the host's message, the answer waits until the plugin is done, and
// once it is, the next request is answered at once again.
TEST_F(HostAgentTest, AHeartbeatIsAnsweredOnlyOnceTheHostsEarlierMessagesWereHandled) {
    const int kProbeType = 20;
    const auto kStall = std::chrono::milliseconds(400);
    startAgent(21007, ConfBuilder(21007)
                          .plugin("probe", AgentProcess::testPluginDir() + "/libplugins_probe.so",
                                  {{"MessageType", std::to_string(kProbeType)},
                                   {"CallLog", mAgent.path("calls.log")}})
                          .xml());
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    for (int round = 0; round < 2; ++round) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.sendFrame(kProbeType, "stall " + std::to_string(kStall.count())));
        ASSERT_TRUE(host.sendHeartbeatRequest());
        Frame frame;
        bool stalled = false;
        while (host.readFrame(frame) && !HostClient::isHeartbeatResponse(frame))
            stalled = stalled || frame.payload == "probe stalled";
        ASSERT_TRUE(HostClient::isHeartbeatResponse(frame)) << "round " << round;
        EXPECT_GE(std::chrono::steady_clock::now() - sent, kStall) << "round " << round;
        if (!stalled) {
            ASSERT_TRUE(host.readFrame(frame)) << "round " << round;
            EXPECT_EQ(frame.payload, "probe stalled") << "round " << round;
        }
        EXPECT_TRUE(heartbeatAnswered(host)) << "round " << round;
    }
}

TEST_F(HostAgentTest, ASecondHostWaitsUntilTheFirstLeaves) {
    startAgent(21003);
    HostClient first;
    ASSERT_TRUE(connectHost(first));
    HostClient second;
    ASSERT_TRUE(second.connect(mPort)) << "the attempt waits in the listen backlog";
    Frame frame;
    EXPECT_FALSE(second.readFrame(frame, 700)) << "the second host must not be served yet";
    EXPECT_TRUE(heartbeatAnswered(first));

    first.close();
    ASSERT_TRUE(second.readFrame(frame));
    EXPECT_EQ(frame.header.type(), 99);
    EXPECT_TRUE(heartbeatAnswered(second));
}

TEST_F(HostAgentTest, QuickConnectDisconnectCyclesLeaveTheServerAccepting) {
    startAgent(21004);
    const int kCycles = 30;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        HostClient host;
        ASSERT_TRUE(host.connect(mPort)) << "cycle " << cycle;
        if (cycle % 3 == 1) host.sendHeartbeatRequest();
        if (cycle % 3 == 2) host.sendRaw(HostClient::encodeFrame(3, "\x08\x03").substr(0, 4));
    }
    ASSERT_TRUE(waitForLogCount("Connection closed\n", kCycles));
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    EXPECT_TRUE(heartbeatAnswered(host));
    // The log is written behind the traffic: wait for the last line before counting.
    EXPECT_TRUE(waitForLogCount("Connection established", kCycles + 1));
    EXPECT_EQ(mAgent.countInLog("Connection established"), static_cast<size_t>(kCycles + 1));
}

TEST_F(HostAgentTest, APortInUseIsReportedAndTheAgentRunsOn) {
    const unsigned short port = 21005;
    ASSERT_TRUE(mAgent.lockFixedPorts());
    ListeningSocket blocker(port, ListeningSocket::Scope::kAllInterfaces);
    ASSERT_TRUE(blocker.listening());
    mAgent.writeConf(ConfBuilder(port).xml());
    ASSERT_TRUE(mAgent.start());
    EXPECT_TRUE(mAgent.waitForLog("Another connection already open ?"));
    const std::string log = mAgent.logText();
    const size_t bind = log.find("Communication server bind on port 21005");
    const size_t failure = log.find("Another connection already open ?");
    EXPECT_NE(bind, std::string::npos);
    EXPECT_NE(failure, std::string::npos);
    EXPECT_LT(bind, failure);
    EXPECT_TRUE(mAgent.running());
    EXPECT_EQ(mAgent.stop(), 0);
}

// Shutdown while a host is connected closes the connection; a host that leaves at the same
// moment makes the event loop handle the close while the shutdown tears the connection down.
TEST_F(HostAgentTest, ShutdownWithAHostConnectedAndLeavingAtTheSameMoment) {
    for (int round = 0; round < 4; ++round) {
        AgentProcess agent;
        agent.writeConf(ConfBuilder(21006).xml());
        ASSERT_TRUE(agent.start({}, 21006));
        mPort = 21006;
        HostClient host;
        ASSERT_TRUE(connectHost(host));
        ASSERT_TRUE(heartbeatAnswered(host));
        ::kill(agent.pid(), SIGTERM);
        if (round % 2 == 1) host.close();
        EXPECT_EQ(agent.waitExit(), 0) << "round " << round << agent.stdoutText();
        if (round % 2 == 0) {
            EXPECT_TRUE(host.waitClosed());
        }
    }
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
