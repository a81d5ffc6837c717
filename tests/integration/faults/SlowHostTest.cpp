// A host that reads slowly or not at all while a plugin streams. The agent must stay near its
// send-queue limit (what does not fit goes to the backlog), answer heartbeats while it
// diverts and while it replays, deliver every message once and in order when the host reads
// again, hand the backlog to the next host when this one goes, and stop whatever the host
// does.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "ProcessStatus.h"
#include "ProducerControl.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned kRate = 20000;  // messages per second
const unsigned kPadTo = 1000;  // bytes per payload: about 20 MB/s
const int kLimitMiB = 8;
const char* const kDivertLine = "go to the backlog";

uint64_t residentKiB(pid_t pid) { return processStatusKiB(pid, "VmRSS"); }

ConfBuilder slowHostConf(unsigned short port, bool recording, int limitMiB, unsigned count) {
    ConfBuilder conf(port);
    conf.recorder(recording, 0, true, "rec", "recordings/");
    conf.setting("Network.SendQueueLimit", std::to_string(limitMiB));
    conf.plugin("producer", ProducerControl::library(),
                ProducerControl::properties(kRate, kPadTo, count));
    return conf;
}

struct SlowHostCase {
    const char* name;
    bool recording;
    unsigned short port;
};

void PrintTo(const SlowHostCase& param, std::ostream* out) { *out << param.name; }

class faults_SlowHost : public ::testing::TestWithParam<SlowHostCase> {
protected:
    void startAgent(const ConfBuilder& conf, unsigned short port) {
        mAgent.writeConf(conf.xml());
        ASSERT_TRUE(mAgent.start({}, port)) << mAgent.stdoutText();
    }
    // Waits until the producer has sent `count` messages, sampling the agent's memory.
    ::testing::AssertionResult sentWhileSampling(uint64_t count, uint64_t& peakKiB) {
        const bool reached = ProducerControl::waitFor(mAgent, [&](const ProducerProgress& p) {
            peakKiB = std::max(peakKiB, residentKiB(mAgent.pid()));
            return p.sent >= count;
        });
        if (reached) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the producer stopped at " << ProducerControl::progress(mAgent).sent;
    }

    AgentProcess mAgent;
};

TEST_P(faults_SlowHost, MemoryStaysNearTheLimitAndEveryMessageArrivesOnceInOrder) {
    const SlowHostCase& param = GetParam();
    const unsigned kCount = 120000;
    startAgent(slowHostConf(param.port, param.recording, kLimitMiB, kCount), param.port);
    const uint64_t baselineKiB = residentKiB(mAgent.pid());
    ASSERT_GT(baselineKiB, 0u);

    // The host connects and reads nothing while the producer sends about 100 MB.
    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(param.port));
    uint64_t peakKiB = 0;
    ASSERT_TRUE(sentWhileSampling(kCount * 5 / 6, peakKiB));
    ASSERT_TRUE(mAgent.waitForLog(kDivertLine));
#ifndef TA_SANITIZED_BUILD
    const uint64_t boundKiB = baselineKiB + 4 * kLimitMiB * 1024;
    EXPECT_LT(peakKiB, boundKiB) << "baseline " << baselineKiB << " KiB";
#endif
    RecordProperty("baseline_kib", std::to_string(baselineKiB));
    RecordProperty("peak_kib", std::to_string(peakKiB));
    std::cout << "agent resident memory: " << baselineKiB << " KiB at start, at most " << peakKiB
              << " KiB while the host read nothing\n";

    // Answered while diverting, and again and again while the backlog is replayed.
    ASSERT_TRUE(host.heartbeat()) << "no heartbeat answer while diverting";
    for (uint64_t received = 10000; received < kCount; received += 10000) {
        ASSERT_TRUE(host.readUntil([received](const HostTrace& trace) {
            return trace.sequence.size() >= received;
        })) << "the stream stopped at "
            << host.trace().sequence.size();
        ASSERT_TRUE(host.heartbeat()) << "no heartbeat answer after " << received << " messages";
    }
    ASSERT_TRUE(host.readUntil([&](const HostTrace& trace) {
        return trace.sequence.size() >= kCount;
    })) << "the stream stopped at "
        << host.trace().sequence.size();
    ASSERT_TRUE(ProducerControl::waitFor(mAgent, [](const ProducerProgress& p) { return p.done; }));

    const SequenceCheck check = SequenceCheck::run({host.trace()}, kCount);
    EXPECT_TRUE(check.ok()) << check.problems;
    EXPECT_EQ(check.received, kCount);
    EXPECT_EQ(host.trace().foreign, 0u);
    EXPECT_TRUE(mAgent.waitForLog("Backlog replayed"));
    EXPECT_EQ(mAgent.stop(), 0);
}

TEST_P(faults_SlowHost, AHostLostWhileDivertingLeavesTheBacklogToTheNextHost) {
    const SlowHostCase& param = GetParam();
    const unsigned kCount = 60000;
    startAgent(slowHostConf(param.port, param.recording, kLimitMiB, kCount), param.port);

    HostSession first(ProducerControl::kType);
    ASSERT_TRUE(first.open(param.port));
    ASSERT_TRUE(mAgent.waitForLog(kDivertLine));
    ASSERT_TRUE(
        first.readUntil([](const HostTrace& trace) { return trace.sequence.size() >= 100; }));
    first.close(true);
    ASSERT_TRUE(mAgent.waitForLog("Connection closed"));

    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(param.port));
    ASSERT_TRUE(ProducerControl::waitFor(mAgent, [](const ProducerProgress& p) { return p.done; }));
    ASSERT_TRUE(next.readUntil([&](const HostTrace& trace) {
        return !trace.sequence.empty() && trace.sequence.back() + 1 >= kCount;
    })) << "the tail did not arrive";
    // Only what was on its way to the first host may be missing.
    const SequenceCheck check = SequenceCheck::run({first.trace(), next.trace()}, kCount);
    EXPECT_TRUE(check.ok()) << check.problems;
    EXPECT_EQ(mAgent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(, faults_SlowHost,
                         ::testing::Values(SlowHostCase{"Buffering", false, 21520},
                                           SlowHostCase{"Recording", true, 21521}),
                         [](const ::testing::TestParamInfo<SlowHostCase>& info) {
                             return std::string(info.param.name);
                         });

struct StopCase {
    const char* name;
    int limitMiB;  // 0: no limit, everything waits in the queue
    unsigned short port;
};

void PrintTo(const StopCase& param, std::ostream* out) { *out << param.name; }

class faults_StopWithSilentHost : public ::testing::TestWithParam<StopCase> {};

// The host reads nothing: the sender is blocked in a write whose time-out is minutes.
TEST_P(faults_StopWithSilentHost, TheAgentStopsAndCountsWhatItDropped) {
    const StopCase& param = GetParam();
    AgentProcess agent;
    agent.writeConf(slowHostConf(param.port, false, param.limitMiB, 0).xml());
    ASSERT_TRUE(agent.start({}, param.port)) << agent.stdoutText();
    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(param.port));
    // Far more than the socket buffers of both ends take.
    ASSERT_TRUE(
        ProducerControl::waitFor(agent, [](const ProducerProgress& p) { return p.sent >= 40000; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(agent.stop(15, 10000), 0) << "no exit with a host that reads nothing";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - before);
    RecordProperty("stop_ms", std::to_string(took.count()));
    std::cout << "stop took " << took.count() << " ms\n";
    EXPECT_NE(
        agent.logText().find("records not sent to the host: dropped as the connection closed"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, faults_StopWithSilentHost,
                         ::testing::Values(StopCase{"Unbounded", 0, 21522},
                                           StopCase{"Diverting", kLimitMiB, 21523}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
