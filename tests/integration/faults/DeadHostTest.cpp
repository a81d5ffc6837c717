// A host that vanishes without a word (no FIN, no reset: every packet of its connection is
// dropped, as when it loses power) is given up after Network.DeadHostTimeout, the way a host
// that closes is: buffering resumes and the next host is served, with what was kept since.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "PacketDrop.h"
#include "ProducerControl.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

unsigned short localPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

struct DeadHostCase {
    const char* name;
    bool streaming;  // a plugin streams to the host (unacknowledged data) or the line is quiet
    unsigned short port;
};

void PrintTo(const DeadHostCase& c, std::ostream* out) { *out << c.name; }

class faults_DeadHost : public ::testing::TestWithParam<DeadHostCase> {};

TEST_P(faults_DeadHost, ASilentHostIsGivenUpAndTheNextOneIsServed) {
    const DeadHostCase& c = GetParam();
    const std::string unavailable = PacketDrop::unavailableReason();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    AgentProcess agent;
    ConfBuilder conf(c.port);
    conf.setting("Network.DeadHostTimeout", "2");
    if (c.streaming)
        conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(200));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, c.port)) << agent.stdoutText();

    HostSession first(ProducerControl::kType);
    ASSERT_TRUE(first.open(c.port));
    ASSERT_TRUE(first.heartbeat());
    if (c.streaming) {
        ASSERT_TRUE(first.readUntil([](const HostTrace& t) { return t.sequence.size() >= 20; }));
    }

    PacketDrop silence(localPort(first.client().fd()));
    ASSERT_TRUE(silence.active()) << silence.error();
    const auto vanished = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.waitForLog("Connection closed")) << "the silent host was never given up:\n"
                                                       << agent.logText();
    RecordProperty("given_up_after_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - vanished)
                                      .count()));
    // The producer reports its count now and then: a report that comes after the loss was
    // noticed names a number that was sent after it.
    uint64_t sentAfterLoss = 0;
    if (c.streaming) {
        const uint64_t reported = ProducerControl::progress(agent).sent;
        ASSERT_TRUE(ProducerControl::waitFor(
            agent, [&](const ProducerProgress& progress) { return progress.sent > reported; }));
        sentAfterLoss = ProducerControl::progress(agent).sent;
    }

    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(c.port)) << "the next host got no calibration message first";
    ASSERT_TRUE(next.heartbeat());
    if (c.streaming) {
        // What the plugin sent once the loss had been noticed reaches the next host: the
        // backlog starts at or before that point and the stream runs on without a gap.
        ASSERT_TRUE(next.readUntil([&](const HostTrace& t) {
            return !t.sequence.empty() && t.sequence.back() >= sentAfterLoss + 50;
        })) << "the stream did not reach the next host";
        const HostTrace& trace = next.trace();
        EXPECT_LE(trace.sequence.front(), sentAfterLoss);
        for (size_t i = 1; i < trace.sequence.size(); ++i)
            ASSERT_EQ(trace.sequence[i], trace.sequence[i - 1] + 1) << "at frame " << i;
    }
    EXPECT_EQ(agent.countInLog("Connection closed"), 1u);
    EXPECT_EQ(agent.stop(), 0);
    next.close(false);
}

INSTANTIATE_TEST_SUITE_P(, faults_DeadHost,
                         ::testing::Values(DeadHostCase{"QuietLine", false, 21540},
                                           DeadHostCase{"Streaming", true, 21541}),
                         [](const ::testing::TestParamInfo<DeadHostCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
