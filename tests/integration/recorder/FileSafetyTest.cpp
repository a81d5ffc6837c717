// The recorder's files on a shared machine, through the real binary: the modes of what it
// writes, names planted by others in the directories it writes to (symbolic links to files
// it must not touch, links to files it must not send), temporary directories of agents that
// run in another PID namespace, and a current file deleted while it is being written.
#include <Poco/File.h>
#include <Poco/Path.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ChildProcess.h"
#include "RecorderAgent.h"
#include "RecorderTestSupport.h"
#include "RecordingFiles.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21300;
const char* const kVanished = "while it was being written: ";

unsigned int modeOf(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

bool isSymlink(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The only file in `dir` whose name starts with `prefix`; empty when there is not exactly one.
std::string onlyFile(const std::string& dir, const std::string& prefix) {
    std::string found;
    for (const std::string& name : RecordingFiles::everything(dir)) {
        if (name.rfind(prefix, 0) != 0) continue;
        if (!found.empty()) return "";
        found = dir + "/" + name;
    }
    return found;
}

// The buffer files below `dir`, in whatever directories the agents made there (locks aside).
std::vector<std::string> bufferFilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    for (const std::string& name : RecordingFiles::everything(dir)) {
        const std::string path = dir + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            for (const std::string& inner : bufferFilesBelow(path)) files.push_back(inner);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
            files.push_back(path);
        }
    }
    return files;
}

// Stops an agent that `unshare` runs (in namespaces of its own) with SIGTERM and returns the
// exit code; unshare waits for it and ignores SIGTERM itself, so the agent is told directly.
int stopUnderUnshare(ChildProcess& unshare) {
    const std::string pid = std::to_string(unshare.pid());
    const std::string children =
        AgentProcess::readFile("/proc/" + pid + "/task/" + pid + "/children");
    if (children.empty() || ::kill(static_cast<pid_t>(std::stol(children)), SIGTERM) != 0)
        return -1;
    return unshare.waitExit(kEventTimeoutMs);
}

class recorder_files : public RecorderAgent {};

// Where the agent writes and with which modes: nothing it buffers or records can be read by
// every local user.
struct ModeCase {
    const char* name;
    unsigned short port;
    const char* setting;  // Recorder.fileMode, or "" for the default
    bool recording;
    bool kept;  // buffering into Recorder.bufferDirPath
    unsigned int fileMode;
    unsigned int directoryMode;  // of the directory the agent made for its files
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class recorder_file_modes : public recorder_files,
                            public ::testing::WithParamInterface<ModeCase> {};

TEST_P(recorder_file_modes, FilesAreCreatedWithTheirModes) {
    const ModeCase& c = GetParam();
    const unsigned short port = c.port;
    Poco::File(mAgent.path("tmp")).createDirectories();
    mAgent.setEnvironment("TMPDIR", mAgent.path("tmp"));
    ConfBuilder builder(port);
    if (c.recording) builder.recorder(true, 0, true, "rec", "recordings/");
    if (c.kept) builder.setting("Recorder.bufferDirPath", mAgent.path("backlog/kept"));
    if (*c.setting != '\0') builder.setting("Recorder.fileMode", c.setting);
    startAgent(conf(builder), port);
    sendBatch(3);

    std::string file;
    std::string directory;
    if (c.recording) {
        file = onlyFile(mAgent.path("recordings"), "rec-");
    } else if (c.kept) {
        directory = mAgent.path("backlog/kept");
        file = onlyFile(directory, "backlog-");
        EXPECT_EQ(modeOf(directory + "/backlog.lock"), 0600u);
    } else {
        const std::vector<std::string> chunks = RecordingFiles::temporaryChunks(mAgent.path("tmp"));
        ASSERT_EQ(chunks.size(), 1u) << mAgent.logText();
        file = mAgent.path("tmp/" + chunks[0]);
        directory = Poco::Path(file).parent().toString();
        directory.pop_back();
    }
    ASSERT_FALSE(file.empty()) << mAgent.logText();
    EXPECT_EQ(modeOf(file), c.fileMode) << file;
    if (!directory.empty()) {
        EXPECT_EQ(modeOf(directory), c.directoryMode) << directory;
    }
    EXPECT_EQ(mAgent.stop(), 0);
    if (!c.recording && !c.kept) {
        EXPECT_TRUE(RecordingFiles::everything(mAgent.path("tmp")).empty())
            << "the temporary directory outlived a clean stop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, recorder_file_modes,
    ::testing::Values(ModeCase{"TemporaryBuffer", kPort + 1, "", false, false, 0600, 0700},
                      ModeCase{"KeptBuffer", kPort + 2, "", false, true, 0600, 0700},
                      ModeCase{"Recording", kPort + 3, "", true, false, 0640, 0},
                      ModeCase{"RecordingMode0600", kPort + 4, "0600", true, false, 0600, 0}));

// Someone who may write the target directory plants symbolic links under the names of the
// next recording parts, pointing to a file only root may read. The agent never writes through
// them: the file stays as it was, the links stay links, and what the agent records is in
// files of its own.
TEST_F(recorder_files, RecordingPartsNeverFollowPlantedLinks) {
    const unsigned short port = kPort + 10;
    const std::string dir = mAgent.path("recordings");
    Poco::File(dir).createDirectories();
    const std::string victim = mAgent.path("victim");
    std::ofstream(victim) << "root only";
    ::chmod(victim.c_str(), 0600);
    startAgent(conf(ConfBuilder(port).recorder(true, 1, true, "rec", "recordings/")), port);
    const std::string first = onlyFile(dir, "rec-");
    ASSERT_FALSE(first.empty());
    // rec-<start>-part0.bin: the later parts differ in their number only.
    const std::string stem = first.substr(0, first.size() - std::string("0.bin").size());
    for (int part = 1; part <= 3; ++part)
        ASSERT_EQ(::symlink(victim.c_str(), (stem + std::to_string(part) + ".bin").c_str()), 0);

    for (int batch = 0; batch < 3; ++batch) sendBatch(1000, 1000);  // past part 3
    ASSERT_TRUE(Poco::File(stem + "4.bin").exists()) << mAgent.logText();
    EXPECT_TRUE(AgentProcess::readFile(victim) == "root only") << "the agent wrote through a link";
    for (int part = 1; part <= 3; ++part)
        EXPECT_TRUE(isSymlink(stem + std::to_string(part) + ".bin")) << part;
    EXPECT_EQ(mAgent.countInLog("exists already and is not the agent's file"), 3u)
        << mAgent.logText();
    // The names taken are skipped at once: nothing is lost.
    std::vector<unsigned int> recorded;
    for (int part = 0; part < 10; ++part) {
        const std::string path = stem + std::to_string(part) + ".bin";
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        const DecodedRecording recording = RecordingFiles::decode(path);
        EXPECT_EQ(recording.badHeaders + recording.trailingBytes, 0u) << part;
        for (const Frame& record : recording.records)
            recorded.push_back(sequenceOf(record.payload));
    }
    EXPECT_EQ(recorded, range(0, 3000));
    EXPECT_TRUE(mAgent.running());
    EXPECT_EQ(mAgent.stop(), 0);
}

// In a kept buffer directory someone planted a link as the lock (to make the agent create a
// file where it points) and a link under a chunk name (to make the agent send what it points
// to). The agent follows neither: the lock's target is not created, the agent buffers in a
// directory of its own instead, and nothing of the planted chunk reaches the host.
TEST_F(recorder_files, PlantedLinksInTheBufferDirectoryAreNotFollowed) {
    const unsigned short port = kPort + 11;
    const std::string kept = mAgent.path("backlog");
    Poco::File(kept).createDirectories();
    Poco::File(mAgent.path("private")).createDirectories();
    const std::string lockTarget = mAgent.path("private/created-by-the-agent");
    ASSERT_EQ(::symlink(lockTarget.c_str(), (kept + "/backlog.lock").c_str()), 0);
    startAgent(conf(ConfBuilder(port).setting("Recorder.bufferDirPath", kept)), port);
    EXPECT_FALSE(Poco::File(lockTarget).exists()) << "the lock was created through a link";
    EXPECT_TRUE(mAgent.waitForLog("cannot be locked")) << mAgent.logText();
    EXPECT_EQ(mAgent.stop(), 0);

    // A secret in the format of a chunk, and a link to it under the first chunk's name.
    ::unlink((kept + "/backlog.lock").c_str());
    const std::string secret = mAgent.path("private/secret.bin");
    std::ofstream(secret, std::ios::binary)
        << HostClient::encodeFrame(kType, "00000999 secret payload");
    ASSERT_EQ(::symlink(secret.c_str(), (kept + "/backlog-0000000000.bin").c_str()), 0);
    startAgent(conf(ConfBuilder(port).setting("Recorder.bufferDirPath", kept)), port);
    sendBatch(2);
    HostClient host;
    connectHost(host, port);
    EXPECT_EQ(receiveSequences(host, 2), range(0, 2)) << "the planted chunk was sent";
    EXPECT_TRUE(host.drain().empty());
    EXPECT_TRUE(isSymlink(kept + "/backlog-0000000000.bin")) << "the planted link was removed";
    EXPECT_EQ(mAgent.stop(), 0);
}

// Two agents share the temp directory; the first runs in a PID namespace of its own (as in a
// container), so its process id means nothing to the second. The second leaves the first's
// buffer alone: its lock is held.
TEST_F(recorder_files, ATemporaryBufferOfAnAgentInAnotherPidNamespaceIsLeftAlone) {
    const unsigned short port = kPort + 12;
    const std::string shared = mAgent.path("shared-tmp");
    Poco::File(shared).createDirectories();
    ScratchDir otherDir("ta-test-other");
    { std::ofstream(otherDir / "conf.xml") << conf(ConfBuilder(port), 5); }
    ChildProcess other(otherDir / "stdout", otherDir / "stderr");
    // Its own network namespace as well: the fixed ports are taken by the agent below. Should
    // the test end early, the namespace's agent gets SIGTERM with unshare's end.
    ASSERT_TRUE(other.start({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--net",
                             "--kill-child=SIGTERM", AgentProcess::agentBinary()},
                            otherDir.path(), {{"TMPDIR", shared}}));
    const bool started =
        waitUntil([&] { return AgentProcess::readFile(otherDir / "progress") == "sent 5\n"; });
    if (!started && !other.running())
        GTEST_SKIP() << "no agent in a PID namespace of its own: " << other.stderrText();
    ASSERT_TRUE(started);
    const std::vector<std::string> otherChunks = bufferFilesBelow(shared);
    ASSERT_EQ(otherChunks.size(), 1u) << RecordingFiles::everything(shared).size();
    const std::string otherChunk = otherChunks[0];
    const std::string otherBytes = AgentProcess::readFile(otherChunk);
    ASSERT_FALSE(otherBytes.empty());

    mAgent.setEnvironment("TMPDIR", shared);
    startAgent(conf(ConfBuilder(port)), port);
    sendBatch(3);
    EXPECT_EQ(bufferFilesBelow(shared).size(), 2u);
    EXPECT_TRUE(AgentProcess::readFile(otherChunk) == otherBytes)
        << "the other agent's buffer was removed";
    EXPECT_EQ(mAgent.countInLog("no longer runs"), 0u) << mAgent.logText();
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_TRUE(AgentProcess::readFile(otherChunk) == otherBytes);

    // The other agent's clean stop removes its own directory.
    EXPECT_EQ(stopUnderUnshare(other), 0);
    EXPECT_TRUE(waitUntil([&] { return RecordingFiles::everything(shared).empty(); }))
        << "a stopped agent left its temporary directory";
}

// Two agents record into one directory with one prefix; the second one's total size limit
// deletes the oldest recordings, but not the part the first one is writing (it holds it
// locked), however old its name is.
TEST_F(recorder_files, RetentionLeavesThePartAnotherAgentWrites) {
    const unsigned short port = kPort + 13;
    const std::string dir = mAgent.path("recordings");
    Poco::File(dir).createDirectories();
    ScratchDir otherDir("ta-test-other");
    {
        std::ofstream(otherDir / "conf.xml")
            << conf(ConfBuilder(port).recorder(true, 1, true, "rec", dir + "/"), 5);
    }
    ChildProcess other(otherDir / "stdout", otherDir / "stderr");
    // A network namespace of its own: the fixed ports are taken by the agent below.
    ASSERT_TRUE(other.start(
        {"/usr/bin/unshare", "--net", "--kill-child=SIGTERM", AgentProcess::agentBinary()},
        otherDir.path()));
    const bool started =
        waitUntil([&] { return AgentProcess::readFile(otherDir / "progress") == "sent 5\n"; });
    if (!started && !other.running())
        GTEST_SKIP() << "no agent in a network namespace of its own: " << other.stderrText();
    ASSERT_TRUE(started);
    const std::string otherPart = onlyFile(dir, "rec-");
    ASSERT_FALSE(otherPart.empty());
    const std::string otherBytes = AgentProcess::readFile(otherPart);

    startAgent(conf(ConfBuilder(port)
                        .recorder(true, 1, true, "rec", "recordings/")
                        .setting("Recorder.totalSizeLimit", "1")),
               port);
    for (int batch = 0; batch < 4; ++batch) sendBatch(1000, 1000);  // ~4 MB: parts go
    EXPECT_GE(logArguments("above the total size limit of 1048576 bytes: deleted ").size(), 1u)
        << mAgent.logText();
    EXPECT_TRUE(AgentProcess::readFile(otherPart) == otherBytes)
        << "the other agent's current part was deleted";
    EXPECT_EQ(mAgent.stop(), 0);

    EXPECT_EQ(stopUnderUnshare(other), 0);
}

// The current file is deleted while the agent writes it: the next write check notices, says
// once how many messages went with it, and goes on in a new file; the next host gets every
// message written after that.
struct VanishCase {
    const char* name;
    bool recording;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class recorder_file_vanishes : public recorder_files,
                               public ::testing::WithParamInterface<VanishCase> {};

TEST_P(recorder_file_vanishes, ADeletedCurrentFileIsReplacedAndTheLossCounted) {
    const VanishCase& c = GetParam();
    const unsigned short port = kPort + 20 + (c.recording ? 1 : 0);
    ConfBuilder builder(port);
    if (c.recording)
        builder.recorder(true, 0, true, "rec", "recordings/");
    else
        builder.setting("Recorder.bufferDirPath", mAgent.path("backlog"));
    startAgent(conf(builder, 4), port);
    const std::string file = c.recording ? onlyFile(mAgent.path("recordings"), "rec-")
                                         : onlyFile(mAgent.path("backlog"), "backlog-");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] {
        sendBatch(1);
        return mAgent.countInLog(kVanished) > 0;
    })) << mAgent.logText();
    const std::vector<std::string> counts = logArguments(kVanished);
    ASSERT_EQ(counts.size(), 1u);
    const unsigned int lost = static_cast<unsigned int>(std::stoul(counts[0]));
    // The messages written into the deleted file: the first four, and those sent before the
    // check came (at least the one the check came with went to the new file).
    EXPECT_GE(lost, 4u);
    EXPECT_LT(lost, mSent);
    sendBatch(5);
    EXPECT_EQ(mAgent.countInLog(kVanished), 1u);
    EXPECT_EQ(mAgent.countInLog("exception writing file"), 0u) << mAgent.logText();

    HostClient host;
    connectHost(host, port);
    const unsigned int sent = static_cast<unsigned int>(mSent);
    EXPECT_EQ(receiveSequences(host, sent - lost), range(lost, sent - lost));
    EXPECT_TRUE(host.drain().empty());
    EXPECT_EQ(mAgent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, recorder_file_vanishes,
                         ::testing::Values(VanishCase{"KeptBuffer", false},
                                           VanishCase{"Recording", true}));

}  // namespace
