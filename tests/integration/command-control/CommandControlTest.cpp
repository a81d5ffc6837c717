#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CControlRequestFormat.h"
#include "EchoAgent.h"
#include "HostClient.h"

using namespace TargetAgent::Testing;
using TargetAgent::Protocol::CControlRequestFormat;

namespace {

const std::string kExampleRequest = "02elength: 5 type: 7 timestamp: 0 versionToken: 0\nhello";

// The echo agent with a connected host, at debug level: the tests wait for the server's
// step lines to know that a piece has been read.
class cc_Agent : public ::testing::Test {
protected:
    void startAgent(unsigned short hostPort) {
        mAgent.reset(new EchoAgent(hostPort));
        mAgent->conf().level("PRIO_DEBUG");
        ASSERT_TRUE(mAgent->start());
    }

    void TearDown() override {
        if (mAgent) {
            EXPECT_EQ(mAgent->stop(), 0);
        }
    }

    size_t countInServerLog(const std::string& needle) const { return mAgent->countInLog(needle); }

    bool waitServerLog(const std::string& needle, size_t count = 1) const {
        return mAgent->waitForLog(needle, count);
    }

    // Sends a piece and waits until the server has read it, so that it is a read of its own.
    void sendPiece(ControlClient& client, const std::string& piece) {
        const size_t reads = countInServerLog(" bytes received");
        ASSERT_TRUE(client.sendRaw(piece));
        ASSERT_TRUE(waitServerLog(" bytes received", reads + 1));
    }

    Received hostReceives(size_t count) { return mAgent->hostReceives(count); }

    std::unique_ptr<EchoAgent> mAgent;
};

TEST_F(cc_Agent, RequestsReachThePluginsAsIfTheHostHadSentThem) {
    startAgent(21301);
    ControlClient client;
    ASSERT_TRUE(client.connect());
    // The example request, whole and in three pieces (inside the header, inside the payload).
    sendPiece(client, kExampleRequest);
    sendPiece(client, kExampleRequest.substr(0, 20));
    sendPiece(client, kExampleRequest.substr(20, 32));
    sendPiece(client, kExampleRequest.substr(52));
    // Two requests in one write, then one with an empty payload.
    ASSERT_TRUE(client.sendRaw(CControlRequestFormat::encode(8, "first") +
                               CControlRequestFormat::encode(7, "second")));
    ASSERT_TRUE(client.sendRequest(7, ""));
    EXPECT_EQ(hostReceives(5),
              (Received{{7, "hello"}, {7, "hello"}, {8, "first"}, {7, "second"}, {7, ""}}));
    EXPECT_TRUE(mAgent->host().drain(300).empty());
    EXPECT_GE(countInServerLog("Connection from 127.0.0.1:"), 1u);
    client.close();
    EXPECT_TRUE(waitServerLog("Disconnecting 127.0.0.1:"));
}

TEST_F(cc_Agent, HeartbeatRequestIsAnsweredToTheHost) {
    startAgent(21302);
    ControlClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.sendRequest(3, HostClient::heartbeatRequestPayload()));
    Frame response;
    ASSERT_TRUE(mAgent->host().readFrame(response));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(response));
}

TEST_F(cc_Agent, BadRequestsAreRefusedWithoutHarmToOtherClients) {
    startAgent(21303);
    ControlClient invalid, oversized, nonHex, good;
    ASSERT_TRUE(invalid.connect() && oversized.connect() && nonHex.connect() && good.connect());

    // A header without the type is discarded; its client may go on.
    ASSERT_TRUE(invalid.sendRaw(CControlRequestFormat::frame("length: 5", "")));
    EXPECT_TRUE(waitServerLog("invalid request; mandatory fields  not provided: length type 1"));
    ASSERT_TRUE(invalid.sendRequest(7, "still served"));

    // A request that can never fit the buffer, and a prefix that is no number, end their
    // connections.
    ASSERT_TRUE(oversized.sendRaw(CControlRequestFormat::frame("length: 5000 type: 7", "")));
    EXPECT_TRUE(oversized.waitClosed());
    EXPECT_TRUE(waitServerLog("invalid request; request size 5024 exceeds 1023 bytes"));
    ASSERT_TRUE(nonHex.sendRaw("xyzlength: 1 type: 7\nx"));
    EXPECT_TRUE(nonHex.waitClosed());

    ASSERT_TRUE(good.sendRequest(8, "good"));
    EXPECT_EQ(hostReceives(2), (Received{{7, "still served"}, {8, "good"}}));
}

TEST_F(cc_Agent, ServesSeveralClientsAtOnce) {
    startAgent(21304);
    const int kClients = 5;
    std::vector<ControlClient> clients(kClients);
    std::vector<std::string> requests;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i].connect());
        requests.push_back(CControlRequestFormat::encode(7, "client " + std::to_string(i)));
    }
    // Every client stops halfway; then they finish in reverse order.
    for (int i = 0; i < kClients; ++i) sendPiece(clients[i], requests[i].substr(0, 30));
    Received expected;
    for (int i = kClients - 1; i >= 0; --i) {
        sendPiece(clients[i], requests[i].substr(30));
        expected.emplace_back(7, "client " + std::to_string(i));
    }
    EXPECT_EQ(hostReceives(kClients), expected);
}

}  // namespace
