// Network.BindAddress and CommandAndControl.BindAddress: each port listens on the one address
// given; an address that does not parse or cannot be bound closes that port only, with an
// error line, while the other port works.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CControlRequestFormat.h"
#include "EchoAgent.h"
#include "HostClient.h"
#include "TcpConnection.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned short kControlPort = Protocol::CControlRequestFormat::kPort;

// Whether this network namespace has the IPv6 loopback address.
bool hasIpv6Loopback() {
    // Opening an IPv6 socket can succeed even where ::1 is not configured, so the probe goes on to
    // bind the address as well.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Value initialisation leaves the port at 0, so the kernel picks a free one and the probe
    // cannot collide with a port already in use.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Each case brings its own host port, while the control port is the same fixed kControlPort in all
// of them.
struct BoundCase {
    const char* name;
    std::string bound;  // the address both ports are bound to
    std::string other;  // an address of this machine they must not answer on
    unsigned short hostPort;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BoundCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class cc_BindAddress : public ::testing::TestWithParam<BoundCase> {};

TEST_P(cc_BindAddress, EachPortAnswersOnItsAddressOnly) {
    const BoundCase& c = GetParam();
    if (c.bound.find(':') != std::string::npos && !hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback address in this network namespace";
    EchoAgent agent(c.hostPort);
    agent.conf()
        .setting("Network.BindAddress", c.bound)
        .setting("CommandAndControl.BindAddress", c.bound);
    // start() also connects the host to this address and takes the calibration message, so the
    // next frame the host reads is the echo.
    ASSERT_TRUE(agent.start(c.bound));

    ControlClient client;
    ASSERT_TRUE(client.connect(kEventTimeoutMs, c.bound));
    ASSERT_TRUE(client.sendRequest(7, "bound"));
    // The request enters at the control port and comes back through the host port, so this one
    // comparison shows that both ports work on the bound address.
    EXPECT_EQ(agent.hostReceives(1), (Received{{7, "bound"}}));

    // Checked only after the echo has shown both ports open: a refusal now is due to the address
    // and not to an agent that is still starting.
    EXPECT_TRUE(TcpConnection::refused(c.other, c.hostPort)) << "host port on " << c.other;
    EXPECT_TRUE(TcpConnection::refused(c.other, kControlPort)) << "port 1235 on " << c.other;
    EXPECT_EQ(agent.stop(), 0);
}

// With the empty first argument the test names have no instantiation prefix; the generator below
// supplies the suffix, which must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, cc_BindAddress,
                         ::testing::Values(BoundCase{"IPv4", "127.0.0.1", "127.0.0.2", 21350},
                                           BoundCase{"IPv6", "::1", "127.0.0.1", 21351}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

struct BadAddressCase {
    const char* name;
    std::string key;
    std::string value;
    std::string errorLine;
    unsigned short hostPort;
};

void PrintTo(const BadAddressCase& c, std::ostream* out) { *out << c.name; }

class cc_BadBindAddress : public ::testing::TestWithParam<BadAddressCase> {};

bool hostSettingIsBad(const BadAddressCase& c) { return c.key == "Network.BindAddress"; }

TEST_P(cc_BadBindAddress, ClosesItsPortOnlyWithAnErrorLine) {
    const BadAddressCase& c = GetParam();
    EchoAgent agent(c.hostPort);
    agent.conf().setting(c.key, c.value);
    // start() would wait for port 1235 and then connect the host, and in each case one of the two
    // is closed, so only the process is started here.
    ASSERT_TRUE(agent.startOnly());
    // The error line shows that the agent has already dealt with the bad address. Without this
    // wait, a closed port below could simply mean that it had not been tried yet.
    ASSERT_TRUE(agent.waitForLog(c.errorLine)) << agent.process().logText();
    EXPECT_TRUE(agent.process().running());

    if (hostSettingIsBad(c)) {
        // Command and control works; with no host to echo to, its request is buffered.
        ASSERT_TRUE(AgentProcess::waitListening(kControlPort));
        ControlClient client;
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.sendRequest(3, HostClient::heartbeatRequestPayload()));
        // No host can connect to read an echo, so the server's log line is the evidence that the
        // client was accepted.
        EXPECT_TRUE(agent.waitForLog("Connection from 127.0.0.1:"));
        EXPECT_TRUE(TcpConnection::refused("127.0.0.1", c.hostPort));
    } else {
        ASSERT_TRUE(agent.connectHost());
        ASSERT_TRUE(agent.host().sendHeartbeatRequest());
        // connectHost() has already read the calibration message, so the next frame should be the
        // heartbeat response.
        Frame response;
        ASSERT_TRUE(agent.host().readFrame(response));
        EXPECT_TRUE(HostClient::isHeartbeatResponse(response));
        EXPECT_FALSE(AgentProcess::isListening(kControlPort));
    }
    EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , cc_BadBindAddress,
    ::testing::Values(
        BadAddressCase{"HostAddressDoesNotParse", "Network.BindAddress", "no-such-address",
                       "Network.BindAddress 'no-such-address' is not an IP address", 21352},
        BadAddressCase{"HostAddressNotOnThisMachine", "Network.BindAddress", "10.255.255.1",
                       "The host port 10.255.255.1:21353 could not be opened", 21353},
        BadAddressCase{"ControlAddressDoesNotParse", "CommandAndControl.BindAddress", "1235",
                       "CommandAndControl.BindAddress '1235' is not an IP address", 21354},
        BadAddressCase{"ControlAddressNotOnThisMachine", "CommandAndControl.BindAddress",
                       "10.255.255.1", "Port 1235 cannot be opened on 10.255.255.1", 21355}),
    [](const ::testing::TestParamInfo<BadAddressCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
