// The recorders' backlog: step-by-step replay interleaved with recording, chunk files of the
// buffering handler (kept across runs, cut-short tails, drop-oldest under a size limit, the
// directory lock, temporary names of agents that no longer run) and the retention of
// recording files under a total size limit.
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "CBacklogDirectory.h"
#include "CBufferingHandler.h"
#include "COfflineRecorder.h"
#include "CPathHandler.h"
#include "ConfigProvider.h"
#include "RecorderTestSupport.h"
#include "WaitUntil.h"

using namespace TargetAgent;
using namespace TargetAgent::Testing;
using MessageRecorder::CBacklogDirectory;
using MessageRecorder::CBufferingHandler;
using MessageRecorder::COfflineRecorder;
using MessageRecorder::CPathHandler;

namespace {

const uint64_t kMiB = 1 << 20;

// A recorder whose replay lands in a list (the host) instead of the communication controller.
template <class Recorder>
class Capturing : public Recorder {
public:
    using Recorder::Recorder;
    std::vector<unsigned int> host;
    size_t fileCount() const { return this->mFiles.size(); }

protected:
    void forwardReplayedMessage(const ProtocolMessage* message) override {
        host.push_back(
            sequenceOf(std::string(reinterpret_cast<char*>(message->getPayloadData()), 8)));
        delete message;
    }
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it) names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

class BacklogTest : public ::testing::Test {
protected:
    void SetUp() override {
        mConfig.mFilePrefix = "rec";
        mConfig.mTargetDirPath = mDir.path() + "/";
        mConfig.mDoCreateOutputPath = true;
        // The free-space floor has tests of its own, on a small file system: what these record
        // must not depend on how full the build machine's disk is.
        mConfig.mSettings.keepFreePercent = 0;
    }
    template <class Recorder>
    static void record(Recorder& recorder, unsigned int first, unsigned int count, int size = 16) {
        for (unsigned int i = first; i < first + count; ++i) {
            auto message = sequenceRecord(i, size);
            recorder.recordMessage(message.get(), false);
        }
    }
    std::string keptDir() const { return mDir.path() + "/backlog"; }

    ScratchDir mDir;
    Configuration::ConfigProvider mConfig;
};

// The host path's contract, driven at random: while diverting, every message is recorded and
// the backlog replayed in steps as the host takes it; once a step says nothing is left the
// messages go live (the offline recorder records them too). Hosts come and go, also in the
// middle of a replay. The host must see every message exactly once, in order.
struct DriveCase {
    const char* name;
    bool offline;
    unsigned seed;
    int maxSize;  // payload sizes up to this: large ones cross chunk and part boundaries
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class BacklogDrive : public BacklogTest, public ::testing::WithParamInterface<DriveCase> {};

template <class Recorder>
std::vector<unsigned int> drive(Recorder& recorder, bool offline, unsigned seed, int maxSize,
                                unsigned int& sent) {
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    recorder.startRecording();
    bool diverting = true;  // no host yet
    for (int step = 0; step < 400; ++step) {
        const unsigned action = below(10);
        if (action < 5) {
            const unsigned count = 1 + below(40);
            const int size = 8 + static_cast<int>(below(static_cast<unsigned>(maxSize)));
            for (unsigned i = 0; i < count; ++i, ++sent) {
                auto message = sequenceRecord(sent, size);
                if (diverting || offline) recorder.recordMessage(message.get(), false);
                if (!diverting) recorder.host.push_back(sent);
            }
        } else if (action < 9) {
            if (diverting) diverting = recorder.replaySome(1 + below(200000));
        } else {
            // The queue filled up, or the host went: divert (again), the rest of any replay
            // kept.
            recorder.resumeBuffering();
            diverting = true;
        }
    }
    if (diverting) recorder.sendBufferedData();
    // Live again for long enough to begin a new part: the replayed ones are forgotten.
    for (unsigned i = 0; offline && i < 1100; ++i, ++sent) {
        auto message = sequenceRecord(sent, 1000 - 12);
        recorder.recordMessage(message.get(), false);
        recorder.host.push_back(sent);
    }
    recorder.stopRecording();
    return recorder.host;
}

TEST_P(BacklogDrive, EveryMessageReachesTheHostOnceInOrder) {
    const DriveCase& c = GetParam();
    unsigned int sent = 0;
    std::vector<unsigned int> host;
    if (c.offline) {
        mConfig.mRecorderEnabled = true;
        mConfig.mFileSizeLimit = 1;
        Capturing<COfflineRecorder> recorder(&mConfig);
        host = drive(recorder, true, c.seed, c.maxSize, sent);
        EXPECT_LE(recorder.fileCount(), 2u) << "replayed parts are still listed";
    } else {
        Capturing<CBufferingHandler> handler(&mConfig);
        host = drive(handler, false, c.seed, c.maxSize, sent);
        EXPECT_EQ(handler.fileCount(), 0u);
    }
    EXPECT_EQ(host, range(0, sent));
}

INSTANTIATE_TEST_SUITE_P(Table, BacklogDrive,
                         ::testing::Values(DriveCase{"BufferSmall", false, 1, 64},
                                           DriveCase{"BufferChunks", false, 2, 60000},
                                           DriveCase{"OfflineSmall", true, 3, 64},
                                           DriveCase{"OfflineParts", true, 4, 60000}));

TEST_F(BacklogTest, AStepReplaysAboutItsBytesAndKeepsItsPlace) {
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    record(handler, 0, 10, 100 - 12);  // 100-byte records
    EXPECT_TRUE(handler.replaySome(250));
    EXPECT_EQ(handler.host, range(0, 3));
    EXPECT_TRUE(handler.replaySome(1));  // at least one record
    EXPECT_EQ(handler.host, range(0, 4));
    record(handler, 10, 2, 100 - 12);  // joins the end
    EXPECT_TRUE(handler.replaySome(500));
    EXPECT_FALSE(handler.replaySome(10000));
    EXPECT_EQ(handler.host, range(0, 12));
    EXPECT_EQ(handler.fileCount(), 0u);
    EXPECT_FALSE(handler.replaySome(10000));  // nothing twice
    EXPECT_EQ(handler.host.size(), 12u);
}

TEST_F(BacklogTest, ABacklogInTheBufferDirectoryOutlivesTheRun) {
    mConfig.mSettings.bufferDirPath = keptDir();
    {
        Capturing<CBufferingHandler> earlier(&mConfig);
        earlier.startRecording();
        record(earlier, 0, 5);
        earlier.stopRecording();
    }
    {
        Capturing<CBufferingHandler> killed(&mConfig);  // ends without a stop, as with SIGKILL
        killed.startRecording();
        record(killed, 5, 5);
    }
    Capturing<CBufferingHandler> next(&mConfig);
    next.startRecording();
    record(next, 10, 3);
    next.sendBufferedData();
    EXPECT_EQ(next.host, range(0, 13));
    next.stopRecording();
    EXPECT_EQ(namesIn(keptDir()), std::vector<std::string>{"backlog.lock"});
}

TEST_F(BacklogTest, ARecordCutShortEndsItsChunkAndIsDropped) {
    mConfig.mSettings.bufferDirPath = keptDir();
    std::vector<std::string> chunks;
    {
        Capturing<CBufferingHandler> earlier(&mConfig);
        earlier.startRecording();
        record(earlier, 0, 4);
        earlier.stopRecording();
        earlier.startRecording();
        record(earlier, 4, 3);
        earlier.stopRecording();
        chunks = earlier.filePaths();
    }
    ASSERT_EQ(chunks.size(), 2u);
    // The first chunk's last record and the second's end as a crash leaves them: a length
    // byte and part of a header (which would parse as a record of the bytes behind it).
    const std::string first = fileBytes(chunks[0]);
    const size_t recordSize = first.size() / 4;
    ::truncate(chunks[0].c_str(), static_cast<off_t>(first.size() - 5));
    std::ofstream(chunks[1], std::ios::binary | std::ios::app)
        << std::string(first.data(), recordSize / 2);

    Capturing<CBufferingHandler> next(&mConfig);
    next.startRecording();
    record(next, 100, 1);
    next.sendBufferedData();
    EXPECT_EQ(next.host, (std::vector<unsigned int>{0, 1, 2, 4, 5, 6, 100}));
}

TEST_F(BacklogTest, TheLimitDropsTheOldestChunksAndCountsThem) {
    mConfig.mSettings.bufferSizeLimitMiB = 1;
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    const unsigned int total = 5000;
    record(handler, 0, total, 1000 - 12);  // 1000-byte records
    const uint64_t dropped = handler.droppedMessages();
    ASSERT_GT(dropped, 0u);
    const unsigned int kept = total - static_cast<unsigned int>(dropped);
    EXPECT_LE(kept * 1000u, kMiB);
    EXPECT_GE(kept * 1000u, kMiB - kMiB / 8 - 1000);  // no more than one chunk short
    handler.sendBufferedData();
    EXPECT_EQ(handler.host, range(total - kept, kept));
}

TEST_F(BacklogTest, DropsDuringAReplayCountOnlyWhatWasNotSent) {
    mConfig.mSettings.bufferSizeLimitMiB = 1;
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    record(handler, 0, 1000, 1000 - 12);
    ASSERT_TRUE(handler.replaySome(50 * 1000));  // 50 of the oldest chunk sent
    record(handler, 1000, 2000, 1000 - 12);
    handler.sendBufferedData();
    const auto& host = handler.host;
    ASSERT_GE(host.size(), 50u);
    EXPECT_EQ(std::vector<unsigned int>(host.begin(), host.begin() + 50), range(0, 50));
    const unsigned int resumed = host[50];
    EXPECT_EQ(std::vector<unsigned int>(host.begin() + 50, host.end()),
              range(resumed, 3000 - resumed));
    EXPECT_EQ(handler.droppedMessages(), resumed - 50u);
}

TEST_F(BacklogTest, ARecordLargerThanTheLimitIsKeptAloneAndIsTheNextToGo) {
    mConfig.mSettings.bufferSizeLimitMiB = 1;
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    const int large = static_cast<int>(kMiB + kMiB / 2);
    record(handler, 0, 3, large);
    EXPECT_EQ(handler.droppedMessages(), 2u);
    EXPECT_EQ(handler.fileCount(), 1u);
    record(handler, 3, 1, 16);  // the large one goes for it
    EXPECT_EQ(handler.droppedMessages(), 3u);
    handler.sendBufferedData();
    EXPECT_EQ(handler.host, (std::vector<unsigned int>{3}));
}

TEST_F(BacklogTest, ALockedBufferDirectoryIsLeftToItsAgent) {
    mConfig.mSettings.bufferDirPath = keptDir();
    Capturing<CBufferingHandler> first(&mConfig);
    first.startRecording();
    Capturing<CBufferingHandler> second(&mConfig);
    second.startRecording();
    record(first, 0, 2);
    record(second, 10, 2);
    ASSERT_EQ(first.filePaths().size(), 1u);
    ASSERT_EQ(second.filePaths().size(), 1u);
    EXPECT_EQ(first.filePaths()[0].find(keptDir()), 0u);
    EXPECT_EQ(second.filePaths()[0].find(keptDir()), std::string::npos);
    const std::string secondChunk = second.filePaths()[0];
    second.stopRecording();
    EXPECT_FALSE(Poco::File(secondChunk).exists()) << "a temporary buffer outlived its stop";
    first.sendBufferedData();
    EXPECT_EQ(first.host, range(0, 2));
}

TEST_F(BacklogTest, AMissingBufferDirectoryIsCreatedOnlyWhenAllowed) {
    for (bool create : {false, true}) {
        mConfig.mDoCreateOutputPath = create;
        mConfig.mSettings.bufferDirPath = mDir.path() + "/missing" + std::to_string(create) + "/x";
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        record(handler, 0, 1);
        EXPECT_EQ(Poco::File(mConfig.mSettings.bufferDirPath).exists(), create);
        EXPECT_EQ(handler.filePaths()[0].find(mConfig.mSettings.bufferDirPath) == 0, create);
    }
}

// Temporary buffer directories are told apart by their lock: one whose lock nobody holds
// belongs to an agent that no longer runs (whatever its process id or PID namespace was) and
// goes; one whose lock is held, one without a lock yet and anything that is not such a
// directory of this user stay.
TEST_F(BacklogTest, TemporaryDirectoriesOfAgentsThatNoLongerRunAreRecognisedByTheirLock) {
    const std::string base = mDir.path() + "/runtime";
    Poco::File(base).createDirectories();
    ::setenv("RUNTIME_DIRECTORY", (base + ":/elsewhere").c_str(), 1);
    const auto makeAgentDir = [&](const std::string& name, bool withLock) {
        const std::string dir = base + "/" + name;
        Poco::File(dir).createDirectories();
        std::ofstream(dir + "/buffer-0000000000.bin") << "records";
        if (withLock) std::ofstream(dir + "/agent.lock").close();
        return dir;
    };
    const std::string dead = makeAgentDir("target-agent-dead00", true);
    const std::string live = makeAgentDir("target-agent-live00", true);
    const std::string settingUp = makeAgentDir("target-agent-new000", false);
    const std::string other = makeAgentDir("target-agent-other-name", true);
    ASSERT_EQ(::symlink(dead.c_str(), (base + "/target-agent-link00").c_str()), 0);
    const int liveLock = ::open((live + "/agent.lock").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(liveLock, LOCK_EX | LOCK_NB), 0);
    {
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        record(handler, 0, 1);
        const std::string chunk = handler.filePaths()[0];
        EXPECT_EQ(chunk.rfind(base + "/target-agent-", 0), 0u) << chunk;
        EXPECT_FALSE(Poco::File(dead).exists()) << "a dead agent's directory was left";
        for (const std::string& dir : {live, settingUp, other})
            EXPECT_TRUE(Poco::File(dir + "/buffer-0000000000.bin").exists()) << dir;
        struct stat link;
        EXPECT_EQ(::lstat((base + "/target-agent-link00").c_str(), &link), 0);
        // This agent's directory is its own, and locked while it lives.
        const std::string own = Poco::Path(chunk).parent().toString();
        struct stat status;
        ASSERT_EQ(::stat(own.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(chunk.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        const int ownLock = ::open((own + "agent.lock").c_str(), O_RDONLY);
        ASSERT_GE(ownLock, 0);
        EXPECT_NE(::flock(ownLock, LOCK_EX | LOCK_NB), 0) << "the agent does not hold its lock";
        ::close(ownLock);
        handler.stopRecording();
        EXPECT_FALSE(Poco::File(own).exists()) << "the stop left the temporary directory";
    }
    ::close(liveLock);
    ::unsetenv("RUNTIME_DIRECTORY");
}

TEST_F(BacklogTest, AWriteThatFailsCountsTheMessagesLost) {
    mConfig.mRecorderEnabled = true;
    const Poco::LocalDateTime created(2024, 3, 5, 14, 7, 9, 42);
    const std::string path = mDir.path() + "/" + CPathHandler(&mConfig, created).fileName(0);
    // A disk that is full: no byte fits into any file.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit full = saved;
    full.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    Capturing<COfflineRecorder> recorder(&mConfig, nullptr, created);
    recorder.startRecording();
    record(recorder, 0, 5000);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(recorder.lostMessages(), 5000u);
    // Room again: a later try writes.
    unsigned int next = 5000;
    ASSERT_TRUE(waitUntil([&] {
        record(recorder, next++, 1);
        return !sequencesInFile(path).empty();
    }));
    recorder.stopRecording();
    const auto written = sequencesInFile(path);
    EXPECT_EQ(recorder.lostMessages() + written.size(), next);
    EXPECT_EQ(written.back(), next - 1);
}

// Retention: files of the prefix, this run's and earlier ones', oldest by the time and part
// in their names; other files stay whatever their names look like.
TEST_F(BacklogTest, RetentionDeletesOnlyTheOldestRecordingsOfThePrefix) {
    mConfig.mRecorderEnabled = true;
    mConfig.mFileSizeLimit = 1;
    mConfig.mSettings.totalSizeLimitMiB = 2;
    const std::string big(kMiB / 2, 'r');
    const std::vector<std::string> earlier = {"rec-31.12.2023-23.59.59.999-part0.bin",
                                              "rec-31.12.2023-23.59.59.999-part1.bin",
                                              "rec-01.02.2024-00.00.00.00.bin"};
    const std::vector<std::string> others = {"other-01.01.2020-00.00.00.00-part0.bin",
                                             "rec-notes.bin", "rec-01.01.2020-00.00.00.00.txt",
                                             "recx-01.01.2020-00.00.00.00.bin"};
    for (const std::string& name : earlier) std::ofstream(mDir.path() + "/" + name) << big;
    for (const std::string& name : others) std::ofstream(mDir.path() + "/" + name) << big;

    Capturing<COfflineRecorder> recorder(&mConfig, nullptr,
                                         Poco::LocalDateTime(2024, 3, 5, 14, 7, 9, 42));
    recorder.startRecording();
    // 1.5 MiB of earlier recordings: within the limit.
    EXPECT_EQ(namesIn(mDir.path()).size(), earlier.size() + others.size() + 1);
    record(recorder, 0, 600, 1000 - 12);    // ~0.6 MiB into part 0
    record(recorder, 600, 600, 1000 - 12);  // part 1 begins: above the limit
    std::vector<std::string> left = namesIn(mDir.path());
    for (const std::string& name : others)
        EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name;
    // 1.5 MiB earlier and a full part 0: the oldest earlier file goes, which is enough.
    EXPECT_EQ(std::find(left.begin(), left.end(), earlier[0]), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), earlier[1]), left.end());

    // Enough for this run's own first part to go: the replay starts at the oldest file left.
    record(recorder, 1200, 2500, 1000 - 12);
    left = namesIn(mDir.path());
    EXPECT_EQ(std::find(left.begin(), left.end(), earlier[2]), left.end());
    EXPECT_EQ(std::find(left.begin(), left.end(), "rec-05.03.2024-14.07.09.42-part0.bin"),
              left.end());
    recorder.sendBufferedData();
    ASSERT_FALSE(recorder.host.empty());
    EXPECT_EQ(recorder.host, range(recorder.host.front(), 3700 - recorder.host.front()));
    uint64_t total = 0;
    for (const std::string& name : left)
        if (name.rfind("rec-", 0) == 0 && name.size() > 30)
            total += Poco::File(mDir.path() + "/" + name).getSize();
    EXPECT_LE(total, 2 * kMiB + kMiB);  // the limit, and the part being written
}

}  // namespace
