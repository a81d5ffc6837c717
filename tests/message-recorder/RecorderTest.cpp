#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "CBufferingHandler.h"
#include "COfflineRecorder.h"
#include "CRecordFrameCodec.h"
#include "ConfigProvider.h"
#include "RecorderTestSupport.h"
#include "WaitUntil.h"

using namespace TargetAgent;
using namespace TargetAgent::Testing;
using MessageRecorder::CBufferingHandler;
using MessageRecorder::COfflineRecorder;

namespace {

// A recorder whose replay lands in a list instead of the communication controller.
template <class Recorder>
class Capturing : public Recorder {
public:
    using Recorder::Recorder;
    std::vector<unsigned int> takeReplayed() { return std::move(mReplayed); }
    const std::vector<Poco::File*>& files() const { return this->mFiles; }

protected:
    void forwardReplayedMessage(const ProtocolMessage* message) override {
        mReplayed.push_back(
            sequenceOf(std::string(reinterpret_cast<char*>(message->getPayloadData()), 8)));
        delete message;
    }

private:
    std::vector<unsigned int> mReplayed;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mConfig.mRecorderEnabled = true;
        mConfig.mFilePrefix = "rec";
        mConfig.mTargetDirPath = mDir.path() + "/";
        // The free-space floor has tests of its own, on a small file system: what these record
        // must not depend on how full the build machine's disk is.
        mConfig.mSettings.keepFreePercent = 0;
    }
    // Records sequence numbers [first, first + count) of `size` payload bytes each.
    template <class Recorder>
    static void record(Recorder& recorder, unsigned int first, unsigned int count, int size = 16) {
        for (unsigned int i = first; i < first + count; ++i) {
            auto message = sequenceRecord(i, size);
            recorder.recordMessage(message.get(), false);
        }
    }
    static std::vector<unsigned int> allInFiles(const std::vector<std::string>& paths) {
        std::vector<unsigned int> all;
        for (const auto& path : paths) {
            auto part = sequencesInFile(path);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    ScratchDir mDir;
    Configuration::ConfigProvider mConfig;
};

// Each row: messages before the first connection, while connected, after its loss; then
// what the first and the second replay send.
struct CycleCase {
    unsigned int before, during, after;
};

void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.before << "/" << c.during << "/" << c.after;
}

class OfflineCycles : public RecorderTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(OfflineCycles, EachReplaySendsWhatTheHostMissed) {
    const CycleCase& c = GetParam();
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, c.before);
    recorder.sendBufferedData();  // connected
    EXPECT_EQ(recorder.takeReplayed(), range(0, c.before));
    record(recorder, c.before, c.during);
    recorder.resumeBuffering();  // lost
    record(recorder, c.before + c.during, c.after);
    recorder.sendBufferedData();  // connected again
    EXPECT_EQ(recorder.takeReplayed(), range(c.before + c.during, c.after));
    recorder.stopRecording();
    // Everything stays on disk.
    EXPECT_EQ(allInFiles(recorder.filePaths()), range(0, c.before + c.during + c.after));
}

INSTANTIATE_TEST_SUITE_P(Table, OfflineCycles,
                         ::testing::Values(CycleCase{3, 0, 0}, CycleCase{3, 2, 4},
                                           CycleCase{0, 0, 5}, CycleCase{0, 3, 0}));

TEST_F(RecorderTest, RolloverSplitsBelowTheLimitWithoutLossOrDuplicate) {
    mConfig.mFileSizeLimit = 1;
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, 3000, 988);  // 1000-byte records
    recorder.stopRecording();
    const auto paths = recorder.filePaths();
    ASSERT_EQ(paths.size(), 3u);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_NE(paths[i].find("-part" + std::to_string(i) + ".bin"), std::string::npos);
        EXPECT_LT(Poco::File(paths[i]).getSize(), 1u << 20);
    }
    EXPECT_EQ(sequencesInFile(paths[0]), range(0, 1048));
    EXPECT_EQ(sequencesInFile(paths[1]), range(1048, 1048));
    EXPECT_EQ(allInFiles(paths), range(0, 3000));
}

TEST_F(RecorderTest, AReplayFromAMarkSurvivesRolloversWhileTheHostIsAway) {
    mConfig.mFileSizeLimit = 1;
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, 500, 988);
    recorder.sendBufferedData();
    EXPECT_EQ(recorder.takeReplayed(), range(0, 500));
    recorder.resumeBuffering();        // mark inside part 0
    record(recorder, 500, 2600, 988);  // two rollovers
    ASSERT_EQ(recorder.files().size(), 3u);
    recorder.sendBufferedData();
    EXPECT_EQ(recorder.takeReplayed(), range(500, 2600));
    record(recorder, 3100, 10, 988);  // resumed into the current file
    recorder.stopRecording();
    EXPECT_EQ(allInFiles(recorder.filePaths()), range(0, 3110));
}

TEST_F(RecorderTest, AMarkAtTheStartOfALaterFileExcludesTheFilesBeforeIt) {
    mConfig.mFileSizeLimit = 1;
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, 1, 988);
    recorder.sendBufferedData();
    recorder.takeReplayed();
    // A new part whose first record failed leaves an empty current file.
    recorder.stopRecording();
    recorder.startRecording();
    recorder.resumeBuffering();  // mark at offset 0 of part 1
    record(recorder, 1, 2, 988);
    recorder.sendBufferedData();
    EXPECT_EQ(recorder.takeReplayed(), range(1, 2));
}

TEST_F(RecorderTest, ARecordLargerThanTheLimitGetsAFileOfItsOwn) {
    mConfig.mFileSizeLimit = 1;
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, 2, 100);
    record(recorder, 2, 1, (1 << 20) + 500);
    record(recorder, 3, 2, 100);
    recorder.stopRecording();
    const auto paths = recorder.filePaths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(sequencesInFile(paths[0]), range(0, 2));
    EXPECT_EQ(sequencesInFile(paths[1]), range(2, 1));
    EXPECT_EQ(sequencesInFile(paths[2]), range(3, 2));
}

// Nothing is held back in the process: once recordMessage returns, its record is in the file
// (a crash right after loses nothing), small payloads and large ones alike.
template <class Recorder>
void expectEachRecordInTheFileAtOnce(Configuration::ConfigProvider* config) {
    Recorder recorder(config);
    recorder.startRecording();
    const std::vector<int> sizes = {16, 0, 4096, 4097, 70000, 1};
    size_t recorded = 0;
    for (unsigned int i = 0; i < sizes.size(); ++i) {
        auto message = sizes[i] == 0 ? std::unique_ptr<ProtocolMessage>(new ProtocolMessage(
                                           PluginInterface::MessageType(7), sizes[i], nullptr, 5))
                                     : sequenceRecord(i, sizes[i]);
        recorder.recordMessage(message.get(), false);
        recorded += PluginInterface::CRecordFrameCodec::frameSize(*message);
        const std::string bytes = fileBytes(recorder.filePaths().back());
        EXPECT_EQ(bytes.size(), recorded) << "after record " << i;
        Protocol::CFrameAssembler assembler;
        assembler.append(bytes.data(), bytes.size());
        Protocol::FrameRecord frame;
        unsigned int records = 0;
        while (assembler.next(frame) == Protocol::CFrameAssembler::kFrame) ++records;
        EXPECT_EQ(records, i + 1) << "after record " << i;
        EXPECT_EQ(frame.payload.size(), static_cast<size_t>(sizes[i]));
    }
    recorder.stopRecording();
}

TEST_F(RecorderTest, EachRecordIsInTheFileWhenRecordMessageReturns) {
    expectEachRecordInTheFileAtOnce<COfflineRecorder>(&mConfig);
    mConfig.mRecorderEnabled = false;
    expectEachRecordInTheFileAtOnce<CBufferingHandler>(&mConfig);
}

// A file removed under the recorder is noticed at the next file check; the records from then
// on go to a new file under the same name (no size limit), and the replay sends them.
TEST_F(RecorderTest, ARemovedFileIsReplacedAtTheNextCheck) {
    Capturing<COfflineRecorder> recorder(&mConfig);
    recorder.startRecording();
    record(recorder, 0, 2);
    const std::string path = recorder.filePaths().back();
    Poco::File(path).remove();
    unsigned int next = 2;
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_NO_THROW(record(recorder, next++, 1));
        return Poco::File(path).exists();
    }));
    record(recorder, next, 3);
    next += 3;
    const std::vector<unsigned int> written = sequencesInFile(path);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written, range(written.front(), next - written.front()));
    EXPECT_EQ(recorder.filePaths(), std::vector<std::string>{path});
    EXPECT_NO_THROW(recorder.sendBufferedData());
    EXPECT_EQ(recorder.takeReplayed(), written);
    EXPECT_NO_THROW(recorder.stopRecording());
}

TEST_F(RecorderTest, BufferReplaysInOrderAndIsDeletedAfterwards) {
    mConfig.mRecorderEnabled = false;
    mConfig.mFileSizeLimit = 1;  // applies only to the offline recorder
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    record(handler, 0, 5);
    record(handler, 5, 1200, 988);
    ASSERT_EQ(handler.files().size(), 1u);
    const std::string first = handler.filePaths().front();
    EXPECT_EQ(sequencesInFile(first), range(0, 1205));
    handler.sendBufferedData();
    EXPECT_EQ(handler.takeReplayed(), range(0, 1205));
    EXPECT_FALSE(Poco::File(first).exists());
    EXPECT_TRUE(handler.files().empty());

    record(handler, 2000, 3);  // connected: nothing to write to
    handler.resumeBuffering();
    record(handler, 3000, 2);
    const std::string second = handler.filePaths().back();
    EXPECT_EQ(second, first);  // one buffer path per run, holding only the new period
    EXPECT_EQ(sequencesInFile(second), range(3000, 2));
    handler.sendBufferedData();
    EXPECT_EQ(handler.takeReplayed(), range(3000, 2));
    EXPECT_FALSE(Poco::File(second).exists());
}

// A host lost or found while the agent shuts down (after the recorder's stop) opens no file
// again: nothing is recorded, and no buffer file is left behind.
TEST_F(RecorderTest, AfterTheStopAConnectionChangeOpensNoFile) {
    {
        mConfig.mRecorderEnabled = false;
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        handler.sendBufferedData();  // a host is connected
        handler.stopRecording();     // the shutdown begins
        handler.resumeBuffering();   // the host is lost while the plugins stop
        record(handler, 0, 2);
        EXPECT_TRUE(handler.filePaths().empty());
    }
    {
        mConfig.mRecorderEnabled = true;
        Capturing<COfflineRecorder> recorder(&mConfig);
        recorder.startRecording();
        record(recorder, 0, 2);
        recorder.stopRecording();
        recorder.sendBufferedData();  // a host connects during the shutdown
        recorder.resumeBuffering();
        record(recorder, 2, 2);
        EXPECT_EQ(recorder.takeReplayed(), (std::vector<unsigned int>{0, 1}));
        EXPECT_EQ(allInFiles(recorder.filePaths()), (std::vector<unsigned int>{0, 1}));
    }
}

// Temporary names are "tmp", the process id and a counter: an earlier process with the same id
// that was killed leaves its buffer under a name this run will take again.
TEST_F(RecorderTest, ABufferLeftByAnEarlierProcessIsNotReplayed) {
    mConfig.mRecorderEnabled = false;
    std::string staleBytes;
    {
        Capturing<CBufferingHandler> earlier(&mConfig);
        earlier.startRecording();
        record(earlier, 900, 3);
        staleBytes = fileBytes(earlier.filePaths().front());
    }
    ASSERT_FALSE(staleBytes.empty());
    const std::string probe = Poco::TemporaryFile::tempName();
    const std::string stem = probe.substr(0, probe.size() - 6);
    unsigned long counter = 0;
    for (int i = 5; i >= 0; --i) counter = counter * 26 + (probe[probe.size() - 6 + i] - 'a');
    std::vector<std::string> stale;
    for (unsigned long next = counter + 1; next <= counter + 4; ++next) {
        std::string name = stem;
        for (unsigned long n = next, i = 0; i < 6; ++i, n /= 26) name += char('a' + n % 26);
        stale.push_back(name);
        std::ofstream(name, std::ios::binary) << staleBytes;
    }
    Capturing<CBufferingHandler> handler(&mConfig);
    handler.startRecording();
    record(handler, 0, 2);
    handler.sendBufferedData();
    EXPECT_EQ(handler.takeReplayed(), range(0, 2));
    for (const std::string& name : stale) std::remove(name.c_str());
}

TEST_F(RecorderTest, StoppingTheBufferWithOrWithoutAFileCompletes) {
    mConfig.mRecorderEnabled = false;
    std::string path;
    {
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        record(handler, 0, 2);
        handler.sendBufferedData();
        EXPECT_NO_THROW(handler.stopRecording());  // a host is connected at shutdown
        EXPECT_NO_THROW(handler.stopRecording());
    }
    {
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        record(handler, 0, 2);
        path = handler.filePaths().back();
        EXPECT_TRUE(Poco::File(path).exists());
        EXPECT_NO_THROW(handler.stopRecording());  // no host at shutdown
        EXPECT_FALSE(Poco::File(path).exists());
    }
    {
        Capturing<CBufferingHandler> handler(&mConfig);
        handler.startRecording();
        record(handler, 0, 2);
        path = handler.filePaths().back();
    }  // released without a stop: the buffer goes too
    EXPECT_FALSE(Poco::File(path).exists());
}

}  // namespace
