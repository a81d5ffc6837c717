// The agent keeps its command-and-control clients in bounds: clients idle longer than
// CommandAndControl.IdleTimeout are closed, and a client beyond CommandAndControl.MaxClients is
// closed at once, so that neither vanished clients nor a flood of them can take the
// descriptors the agent needs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CControlRequestFormat.h"
#include "EchoAgent.h"
#include "HostClient.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

using Protocol::CControlRequestFormat;

const char* const kIdleClosed = "Closing command-and-control client 127.0.0.1:";

size_t openDescriptors(pid_t pid) {
    size_t count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

TEST(cc_Clients, AnIdleClientIsClosedWhileOneThatSendsStays) {
    EchoAgent agent(21320);
    agent.conf().setting("CommandAndControl.IdleTimeout", "2");
    ASSERT_TRUE(agent.start());
    ControlClient idle, active;
    ASSERT_TRUE(idle.connect());
    ASSERT_TRUE(active.connect());
    ASSERT_TRUE(agent.waitForLog("Connection from 127.0.0.1:", 2));
    // Half a request, then silence: idle all the same.
    ASSERT_TRUE(idle.sendRaw(CControlRequestFormat::encode(7, "never finished").substr(0, 12)));

    // The other client trickles requests, a byte at a time, until the idle one is closed.
    const std::string trickled = CControlRequestFormat::encode(7, "tick");
    size_t sent = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (agent.countInLog(kIdleClosed) > 0) return true;
        active.sendRaw(trickled.substr(sent % trickled.size(), 1));
        ++sent;
        return false;
    })) << agent.process().logText();
    EXPECT_TRUE(idle.waitClosed()) << "the idle client was logged as closed but is still open";
    EXPECT_NE(agent.process().logText().find(": idle for 2 s"), std::string::npos);

    // The trickling client is still served: its requests, then one more, reach the plugin.
    const size_t offset = sent % trickled.size();
    if (offset != 0) {
        ASSERT_TRUE(active.sendRaw(trickled.substr(offset)));
    }
    ASSERT_TRUE(active.sendRequest(8, "still here"));
    const size_t ticks = (sent + trickled.size() - 1) / trickled.size();
    Received expected(ticks, {7, "tick"});
    expected.emplace_back(8, "still here");
    EXPECT_EQ(agent.hostReceives(expected.size()), expected);
    EXPECT_EQ(agent.countInLog(kIdleClosed), 1u);
    EXPECT_EQ(agent.stop(), 0);
}

TEST(cc_Clients, AClientBeyondTheLimitIsClosedAtOnceWhileTheOthersAndTheHostAreServed) {
    const size_t kMaxClients = 64;  // the default
    EchoAgent agent(21321);
    ASSERT_TRUE(agent.start());
    const size_t descriptorsBefore = openDescriptors(agent.process().pid());
    std::vector<ControlClient> clients(kMaxClients);
    for (ControlClient& client : clients) ASSERT_TRUE(client.connect());
    ASSERT_TRUE(agent.waitForLog("Connection from 127.0.0.1:", kMaxClients));

    ControlClient beyond;
    ASSERT_TRUE(beyond.connect());
    EXPECT_TRUE(beyond.waitClosed()) << "the client beyond the limit was served";
    EXPECT_TRUE(agent.waitForLog("refused: 64 clients are connected, the most allowed"));

    // A flood beyond the limit: every one closed, not every one logged, and the agent's
    // descriptors stay bounded.
    const size_t kFlood = 40;
    for (size_t i = 0; i < kFlood; ++i) {
        ControlClient flooding;
        ASSERT_TRUE(flooding.connect());
        EXPECT_TRUE(flooding.waitClosed()) << "flooding client " << i << " was served";
    }
    EXPECT_LT(agent.countInLog("refused: 64 clients are connected"), kFlood);
    EXPECT_LE(openDescriptors(agent.process().pid()), descriptorsBefore + kMaxClients);
    EXPECT_EQ(agent.countInLog("Connection from 127.0.0.1:"), kMaxClients);

    // The 64 and the host are served as before.
    Received expected;
    for (size_t i = 0; i < clients.size(); ++i) {
        const std::string payload = "client " + std::to_string(i);
        ASSERT_TRUE(clients[i].sendRequest(7, payload));
        expected.emplace_back(7, payload);
    }
    Received received = agent.hostReceives(expected.size());
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    ASSERT_TRUE(agent.host().sendHeartbeatRequest());
    Frame response;
    ASSERT_TRUE(agent.host().readFrame(response));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(response));

    // One leaves: the next client takes its place.
    clients.front().close();
    ASSERT_TRUE(agent.waitForLog("Disconnecting 127.0.0.1:"));
    ControlClient next;
    ASSERT_TRUE(next.connect());
    ASSERT_TRUE(next.sendRequest(8, "next"));
    EXPECT_EQ(agent.hostReceives(1), (Received{{8, "next"}}));
    EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
