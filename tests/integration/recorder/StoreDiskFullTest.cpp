// The disk under a kept backlog fills up. The agent reports the first failure, then only a
// count of the messages lost now and then, and says when writing works again; what reached
// the disk is replayed intact and the host is served throughout.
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

const char* const kFirstFailure = "exception writing file";
const char* const kStillFailing = "writing the recording file still fails: ";
const char* const kWorksAgain = "writing the recording file works again";

size_t gapsIn(const std::vector<uint64_t>& numbers) {
    size_t gaps = 0;
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1) ++gaps;
    return gaps;
}

TEST(recorder_store_disk, AFullBacklogDiskIsReportedOnceThenCounted) {
    const unsigned short port = 21270;
    AgentProcess agent;
    TmpfsMount disk(agent.path("backlog"), "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    ConfBuilder conf(port);
    // The disk itself fills up: no free-space floor stops the recorder before.
    conf.setting("Recorder.keepFreePercent", "0");
    conf.setting("Recorder.bufferDirPath", disk.dir());
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(2000, 300));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();

    ASSERT_TRUE(agent.waitForLog(kFirstFailure)) << "the full disk was not reported";
    ASSERT_TRUE(agent.waitForLog(kStillFailing)) << agent.logText();
    EXPECT_EQ(agent.countInLog(kFirstFailure), 1u) << "a line per failed message";

    // What fitted is replayed from its start, then the live stream follows.
    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(port));
    EXPECT_TRUE(host.heartbeat());
    const uint64_t sentAtOpen = ProducerControl::progress(agent).sent;
    EXPECT_TRUE(host.readUntil([&](const HostTrace& t) {
        return !t.sequence.empty() && t.sequence.back() >= sentAtOpen + 200;
    }));
    ASSERT_FALSE(host.trace().sequence.empty());
    EXPECT_EQ(host.trace().sequence.front(), 0u);
    EXPECT_LE(gapsIn(host.trace().sequence), 1u) << "more lost than found no room";
    EXPECT_EQ(host.trace().foreign, 0u) << "a partial record was delivered";

    // The replay made room: the next offline period is written again, and that is said.
    host.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 1; }));
    EXPECT_TRUE(agent.waitForLog(kWorksAgain)) << agent.logText();
    EXPECT_EQ(agent.countInLog(kFirstFailure), 1u);
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0);
}

// The backlog directory becomes read-only while a host is served; when the host goes no chunk
// can be begun. That is said once, the host hand-over goes on, and once the directory is
// writable again the next host gets what was buffered from then on.
TEST(recorder_store_disk, AReadOnlyBacklogDirectoryIsReportedOnceAndRecovers) {
    const unsigned short port = 21271;
    AgentProcess agent;
    TmpfsMount disk(agent.path("backlog"), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    ConfBuilder conf(port);
    // The disk itself fills up: no free-space floor stops the recorder before.
    conf.setting("Recorder.keepFreePercent", "0");
    conf.setting("Recorder.bufferDirPath", disk.dir());
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(500));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();

    HostSession first(ProducerControl::kType);
    ASSERT_TRUE(first.open(port));
    ASSERT_TRUE(agent.waitForLog("Delete Buffer File"));
    // Refused while a chunk is still open for writing.
    ASSERT_TRUE(waitUntil([&] { return disk.setReadOnly(true); })) << disk.error();
    first.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 1; }));
    ASSERT_TRUE(agent.waitForLog(kFirstFailure)) << agent.logText();
    ASSERT_TRUE(agent.waitForLog(kStillFailing)) << agent.logText();
    EXPECT_EQ(agent.countInLog(kFirstFailure), 1u) << "a line per failed message";

    ASSERT_TRUE(disk.setReadOnly(false)) << disk.error();
    ASSERT_TRUE(agent.waitForLog(kWorksAgain)) << agent.logText();
    const uint64_t sentAtWritable = ProducerControl::progress(agent).sent;
    ASSERT_TRUE(ProducerControl::waitFor(agent, [&](const ProducerProgress& progress) {
        return progress.sent >= sentAtWritable + 200;
    }));
    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(port));
    EXPECT_TRUE(next.readUntil([](const HostTrace& trace) {
        return trace.producedBeforeCalibration() >= 100;
    })) << "buffering did not resume once the directory was writable again";
    EXPECT_EQ(gapsIn(next.trace().sequence), 0u) << "the messages buffered after the fault";
    EXPECT_EQ(next.trace().foreign, 0u);
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0);
    next.close(false);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
