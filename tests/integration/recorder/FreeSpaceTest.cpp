// The disk is never filled by default: on a small file system the buffer and the recordings
// stop growing before less than Recorder.keepFreePercent (5 %) of it is free, the oldest data
// of the agent goes first (counted, logged), and the next host gets the newest messages.
#include <sys/statvfs.h>

#include "RecorderAgent.h"
#include "RecorderTestSupport.h"
#include "TmpfsMount.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21360;

struct FloorCase {
    const char* name;
    unsigned short port;
    bool recording;
    const char* dropLine;  // what the agent says when it makes room
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

class recorder_free_space : public RecorderAgent, public ::testing::WithParamInterface<FloorCase> {
protected:
    // Bytes above the floor (negative below it): what is free minus 5 % of the file system.
    static double aboveFloor(const std::string& dir) {
        struct statvfs status;
        if (::statvfs(dir.c_str(), &status) != 0) return -1e18;
        const double unit = static_cast<double>(status.f_frsize);
        return static_cast<double>(status.f_bavail) * unit -
               static_cast<double>(status.f_blocks) * unit * 0.05;
    }
};

TEST_P(recorder_free_space, TheFloorHoldsAndTheNewestReachTheNextHost) {
    const FloorCase& c = GetParam();
    TmpfsMount disk(mAgent.path("small"), "8m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    ConfBuilder builder(c.port);
    builder.agentFreeSpaceFloor();
    if (c.recording)
        builder.recorder(true, 1, true, "rec", disk.dir() + "/");
    else
        builder.setting("Recorder.bufferDirPath", disk.dir() + "/backlog");
    startAgent(conf(builder), c.port);

    const unsigned int batches = 20;  // 20 MB into 8 MiB
    const unsigned int perBatch = 1000;
    double lowest = 1e18;
    for (unsigned int batch = 0; batch < batches; ++batch) {
        sendBatch(perBatch, 1000);
        lowest = std::min(lowest, aboveFloor(disk.dir()));
    }
    // A page or so of slack: the file system counts in blocks.
    EXPECT_GT(lowest, -64.0 * 1024) << "the free-space floor was crossed";
    EXPECT_GE(mAgent.countInLog(c.dropLine), 1u) << mAgent.logText();
    EXPECT_EQ(mAgent.countInLog("exception writing file"), 0u) << "writes hit the full disk";

    HostClient host;
    connectHost(host, c.port);
    std::vector<unsigned int> received;
    ASSERT_TRUE(waitUntil([&] {
        for (const Frame& frame : host.drain(50)) received.push_back(sequenceOf(frame.payload));
        return mAgent.countInLog("It Took ") > 0;
    }));
    for (const Frame& frame : host.drain()) received.push_back(sequenceOf(frame.payload));
    const unsigned int total = batches * perBatch;
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), total - 1) << "the newest message did not reach the host";
    EXPECT_EQ(received, range(received.front(), total - received.front()))
        << "the oldest did not go first";
    EXPECT_GT(received.size(), 3000u) << "more went than the floor needed";
    EXPECT_EQ(mAgent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, recorder_free_space,
    ::testing::Values(FloorCase{"KeptBuffer", kPort, false,
                                "Less than 5 % of the file system is free: dropped the "},
                      FloorCase{"Recording", kPort + 1, true,
                                "Less than 5 % of the file system is free: deleted "}));

}  // namespace
