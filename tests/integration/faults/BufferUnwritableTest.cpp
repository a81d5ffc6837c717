// The buffer file cannot be opened when a host goes away (its directory became read-only).
// The agent must still hand the connection over: every later host is served, calibration
// first, then the live stream; once the directory is writable again, buffering resumes with
// the next message and the next host gets the backlog.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "ProducerControl.h"
#include "TmpfsMount.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned kRate = 500;
const size_t kLiveFrames = 50;
const char* const kRetryNotice = "The recording file could not be opened";

// Opens `host` and checks that it is served live.
void expectServed(HostSession& host, AgentProcess& agent, unsigned short port,
                  const std::string& when) {
    ASSERT_TRUE(host.open(port)) << when << ": the host got no calibration message first";
    EXPECT_TRUE(host.heartbeat()) << when << ": heartbeat not answered";
    const uint64_t sentAtOpen = ProducerControl::progress(agent).sent;
    EXPECT_TRUE(host.readUntil([&](const HostTrace& trace) {
        return !trace.sequence.empty() && trace.sequence.back() >= sentAtOpen + kLiveFrames;
    })) << when
        << ": no live plugin messages";
}

TEST(faults_BufferUnwritable, HostsAreServedWhileTheBufferCannotBeOpened) {
    const unsigned short port = 21512;
    AgentProcess agent;
    TmpfsMount disk(agent.path("tmp"), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    agent.setEnvironment("TMPDIR", disk.dir());
    ConfBuilder conf(port);
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(kRate));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();

    HostSession first(ProducerControl::kType);
    expectServed(first, agent, port, "first host");
    // While a host is served no buffer file is open, so the directory can become read-only
    // once the replay has closed the file (the remount is refused while it is open). Each host
    // that leaves now finds no place for the buffer file.
    ASSERT_TRUE(waitUntil([&] { return disk.setReadOnly(true); })) << disk.error();
    first.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 1; }))
        << "the first host's connection was not handed over";
    HostSession second(ProducerControl::kType);
    expectServed(second, agent, port, "after the buffer could not be opened");
    second.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 2; }))
        << "the second host's connection was not handed over";
    EXPECT_GE(agent.countInLog(kRetryNotice), 1u) << "the failed buffer file was not reported";

    // Writable again: the next message opens the buffer, the next host gets the backlog.
    ASSERT_TRUE(disk.setReadOnly(false)) << disk.error();
    const uint64_t sentAtWritable = ProducerControl::progress(agent).sent;
    ASSERT_TRUE(ProducerControl::waitFor(agent, [&](const ProducerProgress& progress) {
        return progress.sent >= sentAtWritable + 200;
    }));
    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(port)) << "no calibration message first once the buffer was writable";
    EXPECT_TRUE(next.readUntil([](const HostTrace& trace) {
        return trace.producedBeforeCalibration() >= 100;
    })) << "buffering did not resume once the buffer directory was writable again";
    EXPECT_EQ(next.trace().foreign, 0u);

    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0);
    next.close(false);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
