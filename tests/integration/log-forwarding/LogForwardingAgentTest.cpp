#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "LogRecordParser.h"

using namespace TargetAgent::Testing;
using TargetAgent::Plugins::LogRecordParser;

namespace {

const unsigned short kReaderPort = 1223;
const std::string kAgentVersion = "Target Agent Version:\tTavelmorian-v0.9.0";
const std::string kProtocolVersion = "ZELK->TA Protocol Version:\t4477";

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
    ~LogReader() { close(); }

    bool listen() {
        mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kReaderPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(mListenFd, 4) == 0;
    }

    bool accept(int timeoutMs) {
        pollfd p{mListenFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        mFd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        return mFd >= 0;
    }

    // Reads until at least `count` records arrived or the time-out passed.
    const std::vector<std::string>& readRecords(size_t count, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[65536];
        while (mRecords.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            mRaw.append(buffer, static_cast<size_t>(n));
            mParser.feed(buffer, static_cast<size_t>(n));
            for (std::string payload; mParser.next(payload);) mRecords.push_back(payload);
        }
        return mRecords;
    }

    const std::string& raw() const { return mRaw; }
    bool failed() const { return mParser.failed(); }

    void closeConnection() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

    void close() {
        closeConnection();
        if (mListenFd >= 0) ::close(mListenFd);
        mListenFd = -1;
    }

private:
    int mListenFd = -1;
    int mFd = -1;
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
        for (const Frame& frame : host.readFrames(2, 10000))
            answered = answered || HostClient::isHeartbeatResponse(frame);
        EXPECT_TRUE(answered);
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
    ASSERT_TRUE(mReader.accept(10000));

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
    ASSERT_TRUE(mAgent.start({}, port));
    // The agent makes its one connection attempt two seconds after start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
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
    ASSERT_TRUE(mReader.accept(10000));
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto sawLogLine = [&] {
        for (const std::string& payload : forwarded)
            if (payload.find("TargetAgent: Set logging level") != std::string::npos) return true;
        return false;
    };
    while (!sawLogLine() && std::chrono::steady_clock::now() < deadline) {
        Frame frame;
        if (host.readFrame(frame, 500) && frame.header.type() == 12)
            forwarded.push_back(frame.payload);
    }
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
