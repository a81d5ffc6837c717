// The disk under the recording files or the buffer file fills up. The agent must report it,
// keep running and keep serving the host: heartbeats answered, live messages still arriving,
// what reached the disk intact up to the last complete record, no half record delivered.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "ProducerControl.h"
#include "RecordingFiles.h"
#include "SequencePayload.h"
#include "TmpfsMount.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned kRate = 2000;
const unsigned kPadTo = 300;  // ~600 kB/s: the 1 MiB disk is full after about 1.7 s
const size_t kLargestRecord = 1 + 36 + kPadTo;
const char* const kWriteFailure = "exception writing file";

// Numbers in `trace` after the first one that is at least `from`: proof that the stream runs.
bool receivedBeyond(const HostTrace& trace, uint64_t from) {
    return !trace.sequence.empty() && trace.sequence.back() >= from;
}

size_t gapsIn(const std::vector<uint64_t>& numbers) {
    size_t gaps = 0;
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1) ++gaps;
    return gaps;
}

void expectIntactUpToLastRecord(const std::string& dir) {
    for (const std::string& file : RecordingFiles::list(dir)) {
        const DecodedRecording recording = RecordingFiles::decode(file);
        EXPECT_EQ(recording.badHeaders, 0u) << file;
        EXPECT_LT(recording.trailingBytes, kLargestRecord) << file;
        uint64_t expected = 0;
        for (const Frame& record : recording.records) {
            uint64_t number = 0;
            ASSERT_TRUE(SequencePayload::parse(record.payload, number)) << file;
            EXPECT_EQ(number, expected++) << file << " at offset " << record.offset;
        }
    }
}

TEST(faults_DiskFull, RecordingDiskFullKeepsServingTheHost) {
    const unsigned short port = 21510;
    AgentProcess agent;
    TmpfsMount disk(agent.path("disk"), "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    ConfBuilder conf(port);
    // The disk itself fills up: no free-space floor stops the recorder before.
    conf.setting("Recorder.keepFreePercent", "0");
    conf.recorder(true, 0, true, "rec", disk.dir() + "/");
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(kRate, kPadTo));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();

    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(port));
    ASSERT_TRUE(agent.waitForLog(kWriteFailure)) << "a full recording disk was not reported";
    const uint64_t sentAtFull = ProducerControl::progress(agent).sent;
    EXPECT_TRUE(host.heartbeat()) << "heartbeat not answered once the disk was full";
    EXPECT_TRUE(host.readUntil([&](const HostTrace& t) {
        return receivedBeyond(t, sentAtFull + 200);
    })) << "live messages stopped once the disk was full";
    host.close(true);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 1; }));

    // The next host is served too, although nothing can be recorded for it.
    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(port)) << "the next host got no calibration message first";
    EXPECT_TRUE(next.heartbeat());
    const uint64_t sentAtReconnect = ProducerControl::progress(agent).sent;
    EXPECT_TRUE(next.readUntil([&](const HostTrace& t) {
        return receivedBeyond(t, sentAtReconnect + 200);
    })) << "no live messages for the host after a reconnection on a full disk";

    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0) << "shutdown with a full recording disk failed";
    next.close(false);

    const SequenceCheck check = SequenceCheck::run({host.trace(), next.trace()}, 0);
    EXPECT_TRUE(check.ok()) << check.problems;
    EXPECT_EQ(host.trace().foreign + next.trace().foreign, 0u);
    expectIntactUpToLastRecord(disk.dir());
}

TEST(faults_DiskFull, BufferDiskFullKeepsServingTheHost) {
    const unsigned short port = 21511;
    AgentProcess agent;
    TmpfsMount disk(agent.path("tmp"), "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    agent.setEnvironment("TMPDIR", disk.dir());
    ConfBuilder conf(port);
    // The disk itself fills up: no free-space floor stops the recorder before.
    conf.setting("Recorder.keepFreePercent", "0");
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(kRate, kPadTo));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();

    ASSERT_TRUE(agent.waitForLog(kWriteFailure)) << "a full buffer disk was not reported";
    EXPECT_FALSE(RecordingFiles::temporaryChunks(disk.dir()).empty())
        << "the buffer file is not in TMPDIR";
    const uint64_t sentAtFull = ProducerControl::progress(agent).sent;

    // The backlog that fitted is replayed, then the live stream follows.
    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(port)) << "no calibration message first after the buffer disk filled";
    EXPECT_TRUE(host.heartbeat()) << "heartbeat not answered after the buffer disk filled";
    EXPECT_TRUE(host.readUntil([&](const HostTrace& t) {
        return receivedBeyond(t, sentAtFull + 200);
    })) << "live messages do not arrive after the buffer disk filled";
    const std::vector<uint64_t>& numbers = host.trace().sequence;
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0u) << "the buffered backlog was not replayed from its start";
    EXPECT_LE(gapsIn(numbers), 1u) << "only the messages that found no room may be missing";
    EXPECT_EQ(host.trace().foreign, 0u)
        << "a partial record was delivered: "
        << (host.trace().foreignSamples.empty() ? "" : host.trace().foreignSamples.front());
    EXPECT_TRUE(waitUntil([&] { return RecordingFiles::temporaryChunks(disk.dir()).empty(); }))
        << "the replayed buffer file was not deleted";

    // With the room freed, buffering works again for the next offline period.
    host.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 1; }));
    const uint64_t sentAtClose = ProducerControl::progress(agent).sent;
    ASSERT_TRUE(ProducerControl::waitFor(agent, [&](const ProducerProgress& progress) {
        return progress.sent >= sentAtClose + 400;
    }));
    // The progress file lags the producer, never leads it: whatever the host gets live was
    // sent after this report, so a first number below it came from the buffer.
    const uint64_t sentBeforeReconnect = ProducerControl::progress(agent).sent;
    HostSession next(ProducerControl::kType);
    ASSERT_TRUE(next.open(port));
    const uint64_t sentAtReconnect = ProducerControl::progress(agent).sent;
    EXPECT_TRUE(next.readUntil(
        [&](const HostTrace& t) { return receivedBeyond(t, sentAtReconnect + 100); }));
    EXPECT_EQ(gapsIn(next.trace().sequence), 0u) << "the second offline period lost messages";
    ASSERT_FALSE(next.trace().sequence.empty());
    EXPECT_GT(next.trace().sequence.front(), numbers.back());
    EXPECT_LT(next.trace().sequence.front(), sentBeforeReconnect)
        << "the second offline period was not buffered";
    next.close(false);
    ASSERT_TRUE(waitUntil([&] { return agent.countInLog("Connection closed") >= 2; }));

    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0) << "shutdown after a full buffer disk failed";
    EXPECT_TRUE(RecordingFiles::everything(disk.dir()).empty())
        << "the buffer file or its directory outlived the agent";
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
