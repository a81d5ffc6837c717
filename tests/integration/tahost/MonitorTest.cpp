// tahost monitor against a scripted agent: the test decides every byte monitor receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "AgentProcess.h"
#include "CHostConnection.h"
#include "FakeAgent.h"
#include "TahostProcess.h"

using namespace TargetAgent::Testing;
using TargetAgent::HostTool::CHostConnection;
using TargetAgent::Protocol::FrameRecord;

namespace {
const std::string kHeartbeatRequest("\x08\x03", 2);
const std::string kHeartbeatResponse("\x08\x0b", 2);

std::string frame(int type, const std::string& payload, int64_t timestamp) {
    return CHostConnection::encodeFrame(type, payload, timestamp);
}

// Sends `bytes` in uneven pieces, so that frames arrive split at every kind of boundary.
void sendInPieces(FakeAgent& agent, const std::string& bytes) {
    size_t pos = 0;
    size_t piece = 1;
    while (pos < bytes.size()) {
        const size_t size = std::min(piece, bytes.size() - pos);
        ASSERT_TRUE(agent.send(bytes.substr(pos, size)));
        pos += size;
        piece = piece * 3 + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
// --save keeps an existing file unless --force is given; the file is created with the first
// frame, so a session that receives nothing leaves none.
TEST(tahost_monitor_fake_agent, SaveRefusesAnExistingFileWithoutForce) {
    TahostProcess monitor;
    const std::string saved = monitor.dir() + "/saved.bin";
    { std::ofstream(saved) << "keep me"; }
    const auto refused = TahostProcess::run({"monitor", "--port", "21411", "--save", saved});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(saved + " exists; --force overwrites it"), std::string::npos)
        << refused.err;
    EXPECT_EQ(AgentProcess::readFile(saved), "keep me");

    // Nobody listens: no frame, no file.
    const std::string never = monitor.dir() + "/never.bin";
    EXPECT_EQ(
        TahostProcess::run({"monitor", "--port", "21412", "--save", never, "--no-reconnect"}).code,
        3);
    EXPECT_FALSE(std::ifstream(never).good());

    FakeAgent agent(21411);
    ASSERT_TRUE(agent.listening());
    ASSERT_TRUE(
        monitor.start({"monitor", "--port", "21411", "--save", saved, "--force", "--count", "1"}));
    ASSERT_TRUE(agent.accept());
    EXPECT_EQ(AgentProcess::readFile(saved), "keep me");  // until the first frame
    const std::string calibration = frame(99, "", 1000);
    ASSERT_TRUE(agent.send(calibration));
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_EQ(AgentProcess::readFile(saved), calibration);
}

}  // namespace

// Everything monitor receives is saved byte for byte across a reconnect, printed once per
// frame, and read back by dump as the same frames.
TEST(tahost_monitor_fake_agent, SavesEveryFrameByteForByteAcrossAReconnect) {
    FakeAgent agent(21410);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    const std::string saved = monitor.dir() + "/saved.bin";
    ASSERT_TRUE(
        monitor.start({"monitor", "--port", "21410", "--json", "--save", saved, "--count", "8"}));

    ASSERT_TRUE(agent.accept());
    // The last frame carries versionToken 0 and must be kept exactly as it came.
    const std::string tokenZero("\x08\x08\x01\x10\x01\x18\x05\x20\x00x", 10);
    const std::string calibration = frame(99, "", 1000);
    const std::string first = calibration + frame(3, kHeartbeatResponse, 1001) +
                              frame(2, "cpu=1.5 mem_total_kb=100", 1002) +
                              frame(7, std::string(100000, '\xab'), 1003) + tokenZero;
    sendInPieces(agent, first);
    FrameRecord request;
    ASSERT_TRUE(agent.readFrame(request));  // the host asks for a heartbeat once served
    EXPECT_EQ(request.header.type(), 3);
    EXPECT_EQ(request.payload, kHeartbeatRequest);
    EXPECT_EQ(request.header.versiontoken(), 4477u);
    ASSERT_TRUE(monitor.waitForOut("\"versionToken\":0"));
    agent.closeConnection();
    ASSERT_TRUE(monitor.waitForErr("closed by the agent; reconnecting in"));

    ASSERT_TRUE(agent.accept());
    const std::string second =
        frame(99, "", 2000) + frame(4, "", 2001) + frame(5, std::string("\x00\x01\x02", 3), 2002);
    // No heartbeat request is awaited here: when the three frames arrive in one read, the
    // monitor has its eight before its next turn would ask for one.
    sendInPieces(agent, second);
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();

    EXPECT_EQ(AgentProcess::readFile(saved), first + second);
    const auto lines = monitor.outLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(jsonField(lines[0], "type"), "99");
    EXPECT_EQ(jsonField(lines[1], "control"), "{\"id\":11,\"idName\":\"CTRL_HEARTBEAT_RESPONSE\"}");
    EXPECT_EQ(jsonField(lines[2], "text"), "\"cpu=1.5 mem_total_kb=100\"");
    EXPECT_EQ(jsonField(lines[3], "length"), "100000");
    EXPECT_EQ(jsonField(lines[4], "text"), "\"x\"");
    EXPECT_EQ(jsonField(lines[5], "type"), "99");
    EXPECT_EQ(jsonField(lines[7], "hex"), "\"000102\"");
    EXPECT_NE(monitor.err().find("\"total\":{\"count\":8,"), std::string::npos) << monitor.err();

    // dump reads the saved file as the very frames monitor printed.
    const auto dump = TahostProcess::run({"dump", "--json", saved});
    EXPECT_EQ(dump.code, 0) << dump.err;
    ASSERT_EQ(dump.lines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(withoutField(withoutField(dump.lines[i], "file"), "offset"),
                  withoutField(lines[i], "received"));
}

// A heartbeat answer later than 2000 ms is warned about; SIGTERM ends monitor with a summary.
TEST(tahost_monitor_fake_agent, WarnsAboutALateHeartbeatAndSummarisesOnSigterm) {
    FakeAgent agent(21411);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    ASSERT_TRUE(monitor.start({"monitor", "--port", "21411"}));
    ASSERT_TRUE(agent.accept());
    ASSERT_TRUE(agent.send(frame(99, "", 1)));
    FrameRecord request;
    ASSERT_TRUE(agent.readFrame(request));
    EXPECT_TRUE(monitor.waitForErr("warning: no heartbeat response within 2000 ms"));
    ASSERT_TRUE(agent.send(frame(3, kHeartbeatResponse, 2)));
    EXPECT_TRUE(monitor.waitForErr("warning: heartbeat response took"));
    // The next request follows 3000 ms after the first.
    ASSERT_TRUE(agent.readFrame(request));
    EXPECT_EQ(request.payload, kHeartbeatRequest);
    EXPECT_EQ(monitor.stop(15), 0);
    EXPECT_NE(monitor.err().find("summary: 2 frames"), std::string::npos) << monitor.err();
    EXPECT_NE(monitor.err().find("MSG_TYPE_CHRONO_CALIBRATION(99)"), std::string::npos);
    const auto lines = monitor.outLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" ts=1 MSG_TYPE_CHRONO_CALIBRATION(99) len=0"), std::string::npos);
    EXPECT_NE(lines[1].find("ctrl id=CTRL_HEARTBEAT_RESPONSE(11)"), std::string::npos);
}

// Without an agent: monitor keeps retrying (and says so) unless told not to.
TEST(tahost_monitor_fake_agent, UnreachableAgentIsAConnectionError) {
    const auto once = TahostProcess::run({"monitor", "--port", "21412", "--no-reconnect"});
    EXPECT_EQ(once.code, 3);
    EXPECT_NE(once.err.find("cannot reach the agent's host port at 127.0.0.1:21412"),
              std::string::npos)
        << once.err;
    // The second attempt, which announces 500 ms, follows the first after 250 ms; the duration
    // leaves a slow machine plenty of room for both.
    const auto retrying = TahostProcess::run({"monitor", "--port", "21412", "--duration", "2"});
    EXPECT_EQ(retrying.code, 3);  // the duration ran out without a session
    EXPECT_NE(retrying.err.find("; retrying in 250 ms"), std::string::npos) << retrying.err;
    EXPECT_NE(retrying.err.find("; retrying in 500 ms"), std::string::npos) << retrying.err;
    EXPECT_NE(retrying.err.find("could not reach the agent at 127.0.0.1:21412 within --duration"),
              std::string::npos)
        << retrying.err;
    const auto send =
        TahostProcess::run({"send", "--type", "4", "--payload", "x", "--port", "21412"});
    EXPECT_EQ(send.code, 3);
    EXPECT_NE(send.err.find("command-and-control port at 127.0.0.1:21412"), std::string::npos);
}

// The JSON summary gives the elapsed time as a plain decimal number, never in exponent form.
TEST(tahost_monitor_fake_agent, JsonSummaryHasElapsedSecondsInFixedNotation) {
    FakeAgent agent(21413);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    ASSERT_TRUE(monitor.start({"monitor", "--port", "21413", "--json", "--count", "1"}));
    ASSERT_TRUE(agent.accept());
    ASSERT_TRUE(agent.send(frame(99, "", 1000)));
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_THAT(monitor.err(), testing::ContainsRegex("\"elapsedSeconds\":[0-9]+\\.[0-9]{3}[,}]"));
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// While the agent serves another host, the connection only waits in its listen backlog:
// monitor says it waits for the agent to serve, starts the heartbeat with the calibration,
// and without the calibration gives up only when told not to reconnect or when the duration
// is over.
TEST(tahost_monitor_fake_agent, WaitsForTheAgentToServeInsteadOfWarningAboutHeartbeats) {
    FakeAgent busy(21414);  // never accepts: its backlog holds the connections
    FakeAgent busyToo(21415);
    ASSERT_TRUE(busy.listening());
    ASSERT_TRUE(busyToo.listening());
    TahostProcess once;
    ASSERT_TRUE(once.start({"monitor", "--port", "21414", "--no-reconnect"}));
    TahostProcess timed;
    ASSERT_TRUE(timed.start({"monitor", "--port", "21415", "--duration", "3"}));
    EXPECT_EQ(timed.waitExit(), 3);
    EXPECT_EQ(once.waitExit(), 3);
    for (TahostProcess* monitor : {&once, &timed}) {
        EXPECT_NE(monitor->err().find(", waiting for the agent to serve"), std::string::npos)
            << monitor->err();
        EXPECT_EQ(monitor->err().find("heartbeat"), std::string::npos) << monitor->err();
    }
    EXPECT_NE(once.err().find("127.0.0.1:21414 accepted the connection but sent no calibration "
                              "within 10000 ms"),
              std::string::npos)
        << once.err();
    EXPECT_NE(timed.err().find("the agent at 127.0.0.1:21415 did not serve this host within "
                               "--duration"),
              std::string::npos)
        << timed.err();

    // Served at last: the first heartbeat request follows the calibration.
    FakeAgent agent(21416);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    ASSERT_TRUE(monitor.start({"monitor", "--port", "21416", "--count", "2"}));
    ASSERT_TRUE(monitor.waitForErr("connected to 127.0.0.1:21416, waiting for the agent to serve"));
    ASSERT_TRUE(agent.accept());
    const int64_t servedAt = wallClockMs();
    ASSERT_TRUE(agent.send(frame(99, "", 1)));
    FrameRecord request;
    ASSERT_TRUE(agent.readFrame(request));
    EXPECT_EQ(request.payload, kHeartbeatRequest);
    EXPECT_GE(request.header.timestamp(), servedAt);  // stamped when sent
    ASSERT_TRUE(agent.send(frame(3, kHeartbeatResponse, 2)));
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_NE(monitor.err().find("the agent at 127.0.0.1:21416 serves this host"),
              std::string::npos)
        << monitor.err();
}

// The summary rates each type by the agent's timestamps, as stats does: five messages 1 s
// apart are 1 per second however long monitor ran.
TEST(tahost_monitor_fake_agent, SummaryRateFollowsTheAgentTimestamps) {
    FakeAgent agent(21417);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    ASSERT_TRUE(monitor.start({"monitor", "--port", "21417", "--json", "--count", "6"}));
    ASSERT_TRUE(agent.accept());
    std::string frames = frame(99, "", 500);
    for (int i = 0; i < 5; ++i) frames += frame(2, "cpu=1", 1000 + i * 1000);
    ASSERT_TRUE(agent.send(frames));
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_THAT(monitor.err(),
                testing::HasSubstr("\"type\":2,\"typeName\":\"MSG_TYPE_RESOURCE_MONITOR\","
                                   "\"count\":5,\"bytes\":"));
    EXPECT_THAT(monitor.err(), testing::ContainsRegex("\"lastTimestamp\":5000,\"rate\":1[,}]"));
}

// An agent that was down between two connections: the summary rates each type over the time
// it served, not across the gap. Two connections of five messages 1 s apart, 60 s between
// them: 1 per second, not 8 in 68 s.
TEST(tahost_monitor_fake_agent, SummaryRateLeavesOutTheTimeBetweenConnections) {
    FakeAgent agent(21418);
    ASSERT_TRUE(agent.listening());
    TahostProcess monitor;
    ASSERT_TRUE(monitor.start({"monitor", "--port", "21418", "--json", "--count", "12"}));
    for (int64_t start : {1000, 65000}) {
        ASSERT_TRUE(agent.accept());
        std::string frames = frame(99, "", start - 500);
        for (int i = 0; i < 5; ++i) frames += frame(2, "cpu=1", start + i * 1000);
        ASSERT_TRUE(agent.send(frames));
        if (start == 65000) break;
        ASSERT_TRUE(monitor.waitForOut("\"timestamp\":5000"));
        agent.closeConnection();
        ASSERT_TRUE(monitor.waitForErr("closed by the agent; reconnecting in"));
    }
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_THAT(monitor.err(),
                testing::ContainsRegex("\"count\":10,[^}]*\"lastTimestamp\":69000,\"rate\":1[,}]"));
}
