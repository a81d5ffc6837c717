// Replays that do not go through in one piece, through the real binary: buffer files that
// cannot be opened for a while (no descriptors left), hosts that leave in the middle of a
// replay, and what the backlog figure says meanwhile.
#include <Poco/File.h>

#include "Deadline.h"
#include "DescriptorLimit.h"
#include "MonitoringClient.h"
#include "RecorderAgent.h"
#include "RecorderTestSupport.h"
#include "RecordingFiles.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21340;
const unsigned short kMonitoringPort = 21349;
const char* const kCannotOpen = "The replay cannot open ";

class recorder_replay : public RecorderAgent {
protected:
    // A kept backlog in chunks of 1 MiB (an eighth of the size limit), and a host path that
    // takes it in steps of half a MiB.
    std::string backlogConf(unsigned short port) {
        return conf(ConfBuilder(port)
                        .setting("Recorder.bufferDirPath", mAgent.path("backlog"))
                        .setting("Recorder.bufferSizeLimit", "8")
                        .setting("Network.SendQueueLimit", "1")
                        .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort)));
    }
    uint64_t chunkBytesOnDisk() const {
        uint64_t total = 0;
        for (const std::string& name : RecordingFiles::entries(mAgent.path("backlog")))
            if (name.rfind("backlog-", 0) == 0)
                total += Poco::File(mAgent.path("backlog/" + name)).getSize();
        return total;
    }
};

// The descriptors run out while a host takes a backlog of several buffer files: the files
// that cannot be opened meanwhile stay, are tried again, and the host gets every message
// once and in order once descriptors are free again.
TEST_F(recorder_replay, AFileThatCannotBeOpenedStaysAndIsTriedAgain) {
    const unsigned short port = kPort;
    startAgent(backlogConf(port), port);
    const unsigned int total = 6000;  // 6 MB in 6 chunks
    sendBatch(total, 1000);

    HostClient host;
    connectHost(host, port);
    // The host reads nothing yet, so the replay stops early, with the socket and the queue full.
    DescriptorLimit limit(mAgent.pid());
    if (!limit.exhausted()) GTEST_SKIP() << "cannot lower the agent's limit: " << limit.error();
    std::vector<unsigned int> received;
    Deadline deadline(kEventTimeoutMs);
    while (received.size() < total && !deadline.passed()) {
        for (const Frame& frame : host.readFrames(200, 100)) {
            EXPECT_EQ(frame.header.type(), kType);
            received.push_back(sequenceOf(frame.payload));
        }
        if (limit.exhausted() && mAgent.countInLog(kCannotOpen) > 0) {
            ASSERT_TRUE(limit.restore());
        }
    }
    EXPECT_TRUE(limit.restore());
    EXPECT_GE(mAgent.countInLog(kCannotOpen), 1u) << "the replay never found the descriptors gone";
    EXPECT_EQ(received, range(0, total));
    EXPECT_TRUE(host.drain().empty());
    ASSERT_TRUE(mAgent.waitForLog("It Took "));
    EXPECT_TRUE(waitUntil([&] { return chunkBytesOnDisk() == 0; }));
    EXPECT_EQ(mAgent.stop(), 0);
}

// Hosts that leave in the middle of a replay: the backlog figure stays within what is on disk
// (which also holds the part of the file being replayed that went out, and files replayed to
// a host that left, until the next host comes), and falls to 0 once a host has it all.
TEST_F(recorder_replay, TheBacklogFigureFollowsPartialReplays) {
    const unsigned short port = kPort + 1;
    startAgent(backlogConf(port), port);
    MonitoringClient monitoring(kMonitoringPort);
    const unsigned int total = 7000;
    sendBatch(total, 1000);
    EXPECT_EQ(static_cast<uint64_t>(monitoring.sample("ta_backlog_bytes")), chunkBytesOnDisk());

    for (size_t round = 1; round <= 2; ++round) {
        HostClient host;
        connectHost(host, port);
        ASSERT_EQ(host.readFrames(500).size(), 500u);
        loseHost(host, round);
        // Partial: what the host had not read when it left is lost with it, the rest waits.
        const uint64_t onDisk = chunkBytesOnDisk();
        const double figure = monitoring.sample("ta_backlog_bytes");
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_GT(onDisk, 0u);
        EXPECT_LE(figure, static_cast<double>(onDisk));
        EXPECT_GT(figure, 0.0);
    }
    HostClient host;
    connectHost(host, port);
    ASSERT_TRUE(waitUntil([&] {
        host.drain(50);
        return mAgent.countInLog("It Took ") > 0;
    }));
    EXPECT_EQ(monitoring.sample("ta_backlog_bytes"), 0.0);
    EXPECT_TRUE(waitUntil([&] { return chunkBytesOnDisk() == 0; }));
    EXPECT_EQ(mAgent.stop(), 0);
}

// The agent is stopped cleanly while a host takes a kept backlog: what the host had not got
// when the connection closed (still queued for it, or not read yet from the files) is the next
// run's backlog, and the next run's host gets it; together each message exactly once, in
// order, whatever the send queue held.
struct StopCase {
    const char* name;
    unsigned short port;
    const char* sendQueueLimit;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class recorder_replay_stop : public recorder_replay,
                             public ::testing::WithParamInterface<StopCase> {
protected:
    std::string stopConf(const StopCase& c) {
        return conf(ConfBuilder(c.port)
                        .setting("Recorder.bufferDirPath", mAgent.path("backlog"))
                        .setting("Network.SendQueueLimit", c.sendQueueLimit));
    }
    void collect(const std::vector<Frame>& frames, std::vector<unsigned int>& into) {
        for (const Frame& frame : frames) {
            EXPECT_EQ(frame.header.type(), kType);
            into.push_back(sequenceOf(frame.payload));
        }
    }
};

TEST_P(recorder_replay_stop, ACleanStopDuringAReplayNeitherLosesNorRepeats) {
    const StopCase& c = GetParam();
    startAgent(stopConf(c), c.port);
    const unsigned int total = 6000;
    sendBatch(total, 1000);
    std::vector<unsigned int> received;
    {
        HostClient host;
        connectHost(host, c.port);
        collect(host.readFrames(1500), received);
        ASSERT_EQ(received.size(), 1500u);
        EXPECT_EQ(mAgent.stop(), 0);
        // What the agent had written before the connection closed still arrives.
        collect(host.drain(), received);
    }
    ASSERT_LT(received.size(), total) << "the replay was over before the stop";

    startAgent(stopConf(c), c.port);
    ASSERT_TRUE(mAgent.waitForLog("unsent messages of an earlier run")) << mAgent.logText();
    HostClient next;
    connectHost(next, c.port);
    ASSERT_TRUE(waitUntil([&] {
        collect(next.drain(50), received);
        return mAgent.countInLog("It Took ") > 0;
    }));
    collect(next.drain(), received);
    EXPECT_EQ(received.size(), total);
    size_t firstWrong = 0;
    while (firstWrong < received.size() && received[firstWrong] == firstWrong) ++firstWrong;
    EXPECT_EQ(firstWrong, received.size())
        << "at " << firstWrong << ": "
        << (firstWrong < received.size() ? std::to_string(received[firstWrong]) : "");
    EXPECT_EQ(mAgent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, recorder_replay_stop,
                         ::testing::Values(StopCase{"SendQueueLimit1", kPort + 5, "1"},
                                           StopCase{"SendQueueLimit8", kPort + 6, "8"}));

}  // namespace
