// The recorder's disk store through the real binary: a backlog kept in Recorder.bufferDirPath
// across SIGTERM and SIGKILL, the backlog size limit, the total size of the recordings, a
// buffer directory another agent holds, and the temporary buffers of agents that were killed.
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <numeric>

#include "RecorderAgent.h"
#include "RecorderTestSupport.h"
#include "RecordingFiles.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21240;
const char* const kReplayDone = "It Took ";

std::vector<std::string> filesIn(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> names;
    if (!Poco::File(dir).exists()) return names;
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it)
        if (it.name().rfind(prefix, 0) == 0) names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t bytesOf(const std::string& dir, const std::vector<std::string>& names) {
    uint64_t total = 0;
    for (const std::string& name : names) total += Poco::File(dir + "/" + name).getSize();
    return total;
}

class recorder_store : public RecorderAgent {
protected:
    std::string backlogConf(unsigned short port, unsigned long startCount = 0) {
        return conf(ConfBuilder(port).setting("Recorder.bufferDirPath", mAgent.path("backlog")),
                    startCount);
    }
    // Frames of the next `count` records: (sequence number, payload size).
    std::vector<std::pair<unsigned int, size_t>> receive(HostClient& host, size_t count) {
        std::vector<std::pair<unsigned int, size_t>> received;
        for (const Frame& frame : host.readFrames(count))
            received.emplace_back(sequenceOf(frame.payload), frame.payload.size());
        return received;
    }
    static std::vector<std::pair<unsigned int, size_t>> expected(unsigned int count, size_t size) {
        std::vector<std::pair<unsigned int, size_t>> frames;
        for (unsigned int i = 0; i < count; ++i) frames.emplace_back(i, size);
        return frames;
    }
};

// How the earlier run ends.
struct EndCase {
    const char* name;
    int signal;
    bool cutShort;  // killed in the middle of a record: the last one is half written
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class recorder_store_restart : public recorder_store,
                               public ::testing::WithParamInterface<EndCase> {};

// What a run could not send goes to the next run's first host before anything newer,
// each message once and in order; a record cut short by the kill is dropped.
TEST_P(recorder_store_restart, TheNextHostGetsTheEarlierRunsBacklogFirst) {
    const EndCase& c = GetParam();
    const unsigned short port = kPort + static_cast<unsigned short>(c.signal + c.cutShort);
    startAgent(backlogConf(port), port);
    sendBatch(20, 16);
    EXPECT_EQ(mAgent.stop(c.signal), c.signal == SIGTERM ? 0 : 128 + c.signal);
    const std::vector<std::string> chunks = filesIn(mAgent.path("backlog"), "backlog-");
    ASSERT_EQ(chunks.size(), 1u) << mAgent.logText();
    const unsigned int kept = 20;  // a record cut short by the kill is not one of them
    if (c.cutShort) {
        const std::string chunk = mAgent.path("backlog/" + chunks.back());
        const std::string bytes = fileBytes(chunk);
        std::ofstream(chunk, std::ios::binary | std::ios::app)
            << bytes.substr(0, bytes.size() / 20 - 7);
    }

    startAgent(backlogConf(port), port);  // the plugin counts from 0 again
    ASSERT_TRUE(mAgent.waitForLog(std::to_string(kept) + " unsent messages of an earlier run"))
        << mAgent.logText();
    sendBatch(5, 40);
    HostClient host;
    connectHost(host, port);
    EXPECT_EQ(receive(host, kept), expected(kept, 16));
    EXPECT_EQ(receive(host, 5), expected(5, 40));
    EXPECT_TRUE(host.drain().empty());
    ASSERT_TRUE(mAgent.waitForLog(kReplayDone));
    // The line is written as the replay ends, the last chunk deleted right after it.
    EXPECT_TRUE(waitUntil([&] { return filesIn(mAgent.path("backlog"), "backlog-").empty(); }))
        << "replayed chunks were left behind";
    EXPECT_EQ(mAgent.countInLog("ends in a record cut short"), c.cutShort ? 1u : 0u);
    EXPECT_EQ(mAgent.stop(), 0);

    // Nothing is sent twice by a third run.
    startAgent(backlogConf(port), port);
    connectHost(host, port);
    EXPECT_TRUE(host.drain().empty());
    EXPECT_EQ(mAgent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, recorder_store_restart,
                         ::testing::Values(EndCase{"Sigterm", SIGTERM, false},
                                           EndCase{"Sigkill", SIGKILL, false},
                                           EndCase{"SigkillMidRecord", SIGKILL, true}));

TEST_F(recorder_store, TheBacklogLimitDropsTheOldestAndSaysHowMany) {
    const unsigned short port = kPort + 20;
    startAgent(conf(ConfBuilder(port).setting("Recorder.bufferSizeLimit", "1")), port);
    const unsigned int total = 3000;
    for (int batch = 0; batch < 3; ++batch) sendBatch(total / 3, 1000);
    HostClient host;
    connectHost(host, port);
    ASSERT_TRUE(mAgent.waitForLog(kReplayDone));
    const std::string dropLine = "reached: dropped the ";
    unsigned long dropped = 0;
    for (const std::string& count : logArguments(dropLine)) dropped += std::stoul(count);
    ASSERT_GT(dropped, 0u) << mAgent.logText();
    ASSERT_LT(dropped, total);
    const unsigned int kept = total - static_cast<unsigned int>(dropped);
    EXPECT_LE(kept * 1000u, 1u << 20);
    EXPECT_EQ(receiveSequences(host, kept), range(static_cast<unsigned int>(dropped), kept));
    EXPECT_TRUE(host.drain().empty());
    EXPECT_EQ(mAgent.stop(), 0);
}

// Two runs with a 3 MiB total and 1 MiB parts: the oldest parts go, this run's and the
// earlier run's alike, one log line each; files of another prefix or name stay.
TEST_F(recorder_store, RetentionKeepsTheTotalAcrossRunsAndLeavesOtherFilesAlone) {
    const unsigned short port = kPort + 21;
    const std::string dir = mAgent.path("recordings");
    Poco::File(dir).createDirectories();
    const std::vector<std::string> others = {"other-01.01.2020-00.00.00.00-part0.bin",
                                             "rec-notes.bin", "notes.txt"};
    for (const std::string& name : others)
        std::ofstream(dir + "/" + name) << std::string(1 << 20, 'o');
    std::vector<std::string> firstRun;
    size_t deletions = 0;
    for (int run = 0; run < 2; ++run) {
        startAgent(conf(ConfBuilder(port)
                            .recorder(true, 1, true, "rec", "recordings/")
                            .setting("Recorder.totalSizeLimit", "3")),
                   port);
        for (int batch = 0; batch < 5; ++batch) sendBatch(1000, 1000);  // ~5 MB
        EXPECT_EQ(mAgent.stop(), 0);
        const std::vector<std::string> recordings = filesIn(dir, "rec-");
        std::vector<std::string> parts;
        for (const std::string& name : recordings)
            if (name != "rec-notes.bin") parts.push_back(name);
        // At most the limit, and the part that was being written when it was checked.
        EXPECT_LE(bytesOf(dir, parts), 4u << 20) << run;
        if (run == 0) firstRun = parts;
        deletions += logArguments("above the total size limit of 3145728 bytes: deleted ").size();
    }
    for (const std::string& name : others)
        EXPECT_EQ(Poco::File(dir + "/" + name).getSize(), 1u << 20) << name;
    size_t firstRunLeft = 0;
    for (const std::string& name : firstRun)
        if (Poco::File(dir + "/" + name).exists()) ++firstRunLeft;
    EXPECT_LT(firstRunLeft, firstRun.size()) << "the second run left the first run's files";
    EXPECT_GE(deletions, 4u);
}

// The buffer directory is held by another agent (its lock taken here): this one says so and
// buffers in the temporary directory, which it empties.
TEST_F(recorder_store, ASecondAgentOnTheBufferDirectoryBuffersInTheTemporaryDirectory) {
    const unsigned short port = kPort + 22;
    Poco::File(mAgent.path("backlog")).createDirectories();
    Poco::File(mAgent.path("tmp")).createDirectories();
    const int lock = ::open(mAgent.path("backlog/backlog.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    mAgent.setEnvironment("TMPDIR", mAgent.path("tmp"));
    startAgent(backlogConf(port), port);
    EXPECT_TRUE(mAgent.waitForLog("is in use by another agent")) << mAgent.logText();
    sendBatch(3);
    EXPECT_EQ(RecordingFiles::temporaryChunks(mAgent.path("tmp")).size(), 1u);
    EXPECT_TRUE(filesIn(mAgent.path("backlog"), "backlog-").empty());
    HostClient host;
    connectHost(host, port);
    EXPECT_EQ(receiveSequences(host, 3), range(0, 3));
    ASSERT_TRUE(mAgent.waitForLog(kReplayDone));
    EXPECT_TRUE(
        waitUntil([&] { return RecordingFiles::temporaryChunks(mAgent.path("tmp")).empty(); }));
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_TRUE(filesIn(mAgent.path("tmp")).empty()) << "the temporary directory outlived the stop";
    ::close(lock);
}

// A killed agent leaves its temporary buffer; the next run removes it, and its own goes
// at a clean stop, also right after a host went.
TEST_F(recorder_store, TemporaryBuffersOfAKilledAgentAreRemovedByTheNextRun) {
    const unsigned short port = kPort + 23;
    Poco::File(mAgent.path("tmp")).createDirectories();
    mAgent.setEnvironment("TMPDIR", mAgent.path("tmp"));
    startAgent(conf(ConfBuilder(port)), port);
    sendBatch(3);
    EXPECT_EQ(mAgent.stop(SIGKILL), 128 + SIGKILL);
    const std::vector<std::string> left = filesIn(mAgent.path("tmp"));
    ASSERT_EQ(left.size(), 1u);

    startAgent(conf(ConfBuilder(port)), port);
    ASSERT_TRUE(mAgent.waitForLog("of an agent that no longer runs")) << mAgent.logText();
    EXPECT_FALSE(Poco::File(mAgent.path("tmp/" + left[0])).exists());
    HostClient host;
    connectHost(host, port);
    EXPECT_TRUE(host.drain().empty()) << "the killed agent's buffer was replayed";
    host.close();
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_TRUE(filesIn(mAgent.path("tmp")).empty()) << "a temporary buffer outlived a clean stop";
}

}  // namespace
