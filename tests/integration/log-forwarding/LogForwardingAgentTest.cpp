#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "Deadline.h"
#include "HostClient.h"
#include "ListeningSocket.h"
#include "LogRecordParser.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;
using TargetAgent::Plugins::LogRecordParser;

namespace {

const unsigned short kReaderPort = 1223;
const std::string kAgentVersion = "Target Agent Version:\tTavelmorian-v0.9.0";
const std::string kProtocolVersion = "ZELK->TA Protocol Version:\t4477";
const std::string kMainThreadName = "ZelkTargetAgent";

std::string record(const std::string& payload) {
    char length[16];
    std::snprintf(length, sizeof length, "%4u", static_cast<unsigned>(payload.size()));
    return "payloadLength: " + std::string(length) + " messageType: TARGET_AGENT_MESSAGE" + payload;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The test's own log reader on 127.0.0.1:1223. Port 1223 is fixed, so it is only ever open
// while the test holds the agent lock; close() it before the agent stops.
class LogReader {
public:
    bool listen() {
        mListener.reset(new ListeningSocket(kReaderPort));
        return mListener->listening();
    }

    bool accept(int timeoutMs = kEventTimeoutMs) {
        if (!mListener) return false;
        mConnection = mListener->accept(timeoutMs);
        return mConnection.isOpen();
    }

    // Reads until at least `count` records arrived or the time-out passed.
    const std::vector<std::string>& readRecords(size_t count, int timeoutMs = kEventTimeoutMs) {
        const Deadline deadline(timeoutMs);
        char buffer[65536];
        while (mRecords.size() < count && !deadline.passed()) {
            const long n = mConnection.receive(buffer, sizeof buffer, deadline.remainingMs());
            if (n < 0) break;
            mRaw.append(buffer, static_cast<size_t>(n));
            mParser.feed(buffer, static_cast<size_t>(n));
            for (std::string payload; mParser.next(payload);) mRecords.push_back(payload);
        }
        return mRecords;
    }

    const std::string& raw() const { return mRaw; }
    bool failed() const { return mParser.failed(); }

    void close() {
        mConnection.close();
        mListener.reset();
    }

private:
    std::unique_ptr<ListeningSocket> mListener;
    TcpConnection mConnection;
    std::string mRaw;
    LogRecordParser mParser;
    std::vector<std::string> mRecords;
};

class logfwd_Agent : public ::testing::Test {
protected:
    // Forwarding is on when the Socket channel is active and a plugin's name contains
    // "socket-reader-plugin"; here that name is given to an echo plugin, so the test's own
    // listener is the reader.
    void writeConf(unsigned short hostPort, const std::string& padding = "") {
        std::vector<std::pair<std::string, std::string>> properties = {{"MessageType", "7"}};
        if (!padding.empty()) properties.emplace_back("Padding", padding);
        mAgent.writeConf(ConfBuilder(hostPort)
                             .channels(false, true, true)
                             .plugin("my-socket-reader-plugin-2",
                                     AgentProcess::pluginDir() + "/libecho.so", properties)
                             .xml());
    }

    // A host connection answers a heartbeat: the agent still works.
    void expectServesHost(unsigned short hostPort) {
        HostClient host;
        ASSERT_TRUE(host.connect(hostPort));
        ASSERT_TRUE(host.sendHeartbeatRequest());
        bool answered = false;
        for (const Frame& frame : host.readFrames(2))
            answered = answered || HostClient::isHeartbeatResponse(frame);
        EXPECT_TRUE(answered);
    }

    // The agent tries to reach the reader once, two seconds after start-up, on a start-up
    // thread that ends right after the attempt. That thread carries the main thread's name
    // (threads inherit their creator's; the agent names its long-lived ones), so the attempt
    // has been made once a thread of that name, other than the main thread, has come and gone.
    // Watched from the moment the agent starts, so that the thread is seen while it waits.
    bool startAndWaitForTheConnectionAttempt(unsigned short hostPort) {
        if (!mAgent.start()) return false;
        std::set<pid_t> seen;
        const bool attempted = waitUntil([&] {
            const std::map<pid_t, std::string> threads = mAgent.threads();
            for (const auto& thread : threads)
                if (thread.first != mAgent.pid() && thread.second == kMainThreadName)
                    seen.insert(thread.first);
            return std::any_of(seen.begin(), seen.end(),
                               [&](pid_t id) { return threads.count(id) == 0; });
        });
        return attempted && AgentProcess::waitListening(hostPort);
    }

    AgentProcess mAgent;
    LogReader mReader;
};

TEST_F(logfwd_Agent, ReaderReceivesConfigurationThenVersionsThenLogLines) {
    const unsigned short port = 21310;
    writeConf(port, std::string(12000, 'p'));  // one conf.xml line and one log line > 9999 bytes
    ASSERT_TRUE(mAgent.lockFixedPorts());
    ASSERT_TRUE(mReader.listen());
    ASSERT_TRUE(mAgent.start({}, port));
    ASSERT_TRUE(mReader.accept());

    const std::vector<std::string> conf = lines(AgentProcess::readFile(mAgent.path("conf.xml")));
    const std::vector<std::string>& records = mReader.readRecords(conf.size() + 3);
    ASSERT_GE(records.size(), conf.size() + 3);
    for (size_t i = 0; i < conf.size(); ++i) EXPECT_EQ(records[i], conf[i]) << "line " << i;
    EXPECT_EQ(records[conf.size()], kAgentVersion);
    EXPECT_EQ(records[conf.size() + 1], kProtocolVersion);
    // The first message the agent logs, formatted as every line is.
    EXPECT_TRUE(std::regex_match(
        records[conf.size() + 2],
        std::regex(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d TargetAgent: Set logging level PRIO_INFORMATION)")))
        << records[conf.size() + 2];

    // The byte stream is exactly the records, each with its length field.
    std::string expected;
    for (size_t i = 0; i < mReader.readRecords(conf.size() + 3).size(); ++i)
        expected += record(records[i]);
    EXPECT_EQ(mReader.raw().substr(0, expected.size()), expected);
    EXPECT_EQ(mReader.raw().compare(0, 53, record(conf[0]).substr(0, 53)), 0);
    // Above 9999 bytes the length field is the digits alone.
    size_t longest = 0;
    for (const std::string& line : conf) longest = std::max(longest, line.size());
    ASSERT_GE(longest, 10000u);
    EXPECT_NE(mReader.raw().find("payloadLength: " + std::to_string(longest) +
                                 " messageType: TARGET_AGENT_MESSAGE"),
              std::string::npos);

    expectServesHost(port);
    mReader.close();
    EXPECT_EQ(mAgent.stop(), 0);
}

TEST_F(logfwd_Agent, ReaderThatStartsLateReceivesNothing) {
    const unsigned short port = 21311;
    writeConf(port);
    ASSERT_TRUE(startAndWaitForTheConnectionAttempt(port));
    ASSERT_TRUE(mReader.listen());
    expectServesHost(port);
    EXPECT_FALSE(mReader.accept(1500));
    mReader.close();
    EXPECT_EQ(mAgent.stop(), 0);
}

TEST_F(logfwd_Agent, ReaderThatClosesItsEndDoesNotDisturbTheAgent) {
    const unsigned short port = 21312;
    writeConf(port);
    ASSERT_TRUE(mAgent.lockFixedPorts());
    ASSERT_TRUE(mReader.listen());
    ASSERT_TRUE(mAgent.start({}, port));
    ASSERT_TRUE(mReader.accept());
    const size_t confLines = lines(AgentProcess::readFile(mAgent.path("conf.xml"))).size();
    ASSERT_GE(mReader.readRecords(confLines + 2).size(), confLines + 2);
    mReader.close();

    // Every line now goes to a closed connection; the agent serves hosts and logs to ta.log.
    for (int i = 0; i < 3; ++i) expectServesHost(port);
    EXPECT_TRUE(mAgent.waitForLog("Connection closed"));
    EXPECT_EQ(mAgent.stop(), 0);  // 141 would be a death by SIGPIPE
}

// The sample log reader plugin turns the agent's own log into host messages.
TEST_F(logfwd_Agent, SocketReaderPluginSendsTheAgentLogToTheHost) {
    const unsigned short port = 21313;
    mAgent.writeConf(ConfBuilder(port)
                         .channels(false, true, true)
                         .plugin("socket-reader-plugin",
                                 AgentProcess::pluginDir() + "/libsocket-reader-plugin.so",
                                 {{"MessageType", "12"}})
                         .xml());
    ASSERT_TRUE(mAgent.start({}, port));
    HostClient host;
    ASSERT_TRUE(host.connect(port));

    const std::vector<std::string> conf = lines(AgentProcess::readFile(mAgent.path("conf.xml")));
    std::vector<std::string> forwarded;
    const Deadline deadline(kEventTimeoutMs);
    auto sawLogLine = [&] {
        for (const std::string& payload : forwarded)
            if (payload.find("TargetAgent: Set logging level") != std::string::npos) return true;
        return false;
    };
    Frame frame;
    while (!sawLogLine() && host.readFrame(frame, deadline.remainingMs()))
        if (frame.header.type() == 12) forwarded.push_back(frame.payload);
    ASSERT_GE(forwarded.size(), conf.size() + 3);
    EXPECT_EQ(std::vector<std::string>(forwarded.begin(), forwarded.begin() + conf.size()), conf);
    EXPECT_EQ(forwarded[conf.size()], kAgentVersion);
    EXPECT_EQ(forwarded[conf.size() + 1], kProtocolVersion);
    EXPECT_TRUE(sawLogLine());
    host.close();
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_EQ(mAgent.stderrText().find("socket-reader-plugin:"), std::string::npos)
        << mAgent.stderrText();
}

}  // namespace
