#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "CSerializer.h"
#include "ConfigProvider.h"
#include "RecorderTestSupport.h"

using namespace TargetAgent;
using namespace TargetAgent::Testing;
using MessageRecorder::CSerializer;

namespace {

Configuration::ConfigProvider recorderConfig(bool recorderOn, int limitMiB) {
    Configuration::ConfigProvider config;
    config.mRecorderEnabled = recorderOn;
    config.mFileSizeLimit = limitMiB;
    return config;
}

// Reads every record of a file the way a replay does.
std::vector<std::unique_ptr<ProtocolMessage>> readAll(CSerializer& serializer,
                                                      const std::string& path) {
    std::ifstream input(path, std::ios::in | std::ios::binary);
    Poco::BinaryReader reader(input, Poco::BinaryReader::NATIVE_BYTE_ORDER);
    std::vector<std::unique_ptr<ProtocolMessage>> records;
    while (reader.good()) {
        ProtocolMessage* record = nullptr;
        if (serializer.deserialzeMessage(reader, &record)) records.emplace_back(record);
    }
    return records;
}

class SerializerTest : public ::testing::Test {
protected:
    ScratchDir mDir;
    std::string mFile = mDir / "records.bin";
};

TEST_F(SerializerTest, WritesTheFrameLayoutByteForByte) {
    CSerializer serializer(nullptr);
    serializer.openStream(mFile.c_str());
    unsigned char payload[] = {'a', 'b', 'c', 'd', 'e'};
    ProtocolMessage record(PluginInterface::MessageType(3), 5, payload, true, 1000);
    bool limitReached = false;
    ASSERT_TRUE(serializer.serializeMessage(&record, limitReached));
    EXPECT_FALSE(limitReached);
    EXPECT_EQ(serializer.bytesWritten(), 16u);
    // Flushed as written: visible before the file is closed.
    EXPECT_EQ(fileBytes(mFile), std::string("\x0A\x08\x05\x10\x03\x18\xE8\x07\x20\xFD\x22"
                                            "abcde",
                                            16));
    serializer.closeStream();

    auto records = readAll(serializer, mFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getMessageType(), 3);
    EXPECT_EQ(records[0]->getMessageLength(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records[0]->getPayloadData()), 5), "abcde");
    EXPECT_EQ(records[0]->getTimestamp(), 1000u);
    EXPECT_FALSE(records[0]->isUrgent());
    EXPECT_EQ(records[0]->getVersionToken(), 4477);
}

TEST_F(SerializerTest, RoundTripsEmptyAndGrowingPayloads) {
    CSerializer serializer(nullptr);
    serializer.openStream(mFile.c_str());
    // Small payloads are copied behind their header, large ones written beside it.
    const std::vector<int> sizes = {0, 9, 1, 70000, 10, 4096, 4097, 0};
    bool limitReached = false;
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto record = sizes[i] == 0 ? std::unique_ptr<ProtocolMessage>(new ProtocolMessage(
                                          PluginInterface::MessageType(5), 0, nullptr, 42 + i))
                                    : sequenceRecord(static_cast<unsigned>(i), sizes[i], 5, 42 + i);
        ASSERT_TRUE(serializer.serializeMessage(record.get(), limitReached));
    }
    serializer.closeStream();
    EXPECT_EQ(fileBytes(mFile).substr(0, 1), "\x09");  // empty payload: header of 9 bytes

    auto records = readAll(serializer, mFile);
    ASSERT_EQ(records.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(records[i]->getMessageLength(), sizes[i]);
        EXPECT_EQ(records[i]->getTimestamp(), 42 + i);
        if (sizes[i] >= 8) {
            EXPECT_EQ(sequenceOf(std::string(reinterpret_cast<char*>(records[i]->getPayloadData()),
                                             sizes[i])),
                      i);
        }
    }
}

TEST_F(SerializerTest, TheRecordThatReachesTheLimitIsRefused) {
    auto config = recorderConfig(true, 1);
    CSerializer serializer(&config);
    serializer.openStream(mFile.c_str());
    // 12 bytes of length byte and header (timestamp 1000) + 988 payload bytes = 1000 bytes.
    int written = 0;
    bool limitReached = false;
    for (unsigned int i = 0; i < 2000 && !limitReached; ++i) {
        auto record = sequenceRecord(i, 988);
        if (serializer.serializeMessage(record.get(), limitReached)) ++written;
    }
    EXPECT_TRUE(limitReached);
    EXPECT_EQ(written, 1048);  // the 1049th was the first refused
    EXPECT_EQ(serializer.bytesWritten(), 0u);
    EXPECT_EQ(fileBytes(mFile).size(), 1048000u);
}

// Limits of 4 GiB and more do not fit 32 bits: 4096 MiB once wrote one file per record, and
// 4097 behaved as 1 MiB.
TEST_F(SerializerTest, LimitsOfFourGiBAndMoreAreTakenAsGiven) {
    for (int limitMiB : {4095, 4096, 4097, 1 << 20}) {
        auto config = recorderConfig(true, limitMiB);
        CSerializer serializer(&config);
        EXPECT_EQ(serializer.fileSizeLimitBytes(), static_cast<uint64_t>(limitMiB) << 20);
        std::remove(mFile.c_str());
        serializer.openStream(mFile.c_str());
        bool limitReached = false;
        for (unsigned int i = 0; i < 1100; ++i) {
            auto record = sequenceRecord(i, 988);
            ASSERT_TRUE(serializer.serializeMessage(record.get(), limitReached)) << limitMiB;
        }
        EXPECT_FALSE(limitReached) << limitMiB;
        EXPECT_FALSE(serializer.isFileSizeLimitReached()) << limitMiB;
        serializer.closeStream();
    }
}

TEST_F(SerializerTest, NoLimitWithoutRecorderOrWithLimitZero) {
    for (auto config : {recorderConfig(false, 1), recorderConfig(true, 0)}) {
        CSerializer serializer(&config);
        serializer.openStream(mFile.c_str());
        bool limitReached = false;
        auto record = sequenceRecord(0, 100000);
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(serializer.serializeMessage(record.get(), limitReached));
        EXPECT_FALSE(limitReached);
        EXPECT_FALSE(serializer.isFileSizeLimitReached());
        serializer.closeStream();
        std::remove(mFile.c_str());
    }
}

TEST_F(SerializerTest, AnEmptyFileTakesARecordLargerThanTheLimit) {
    auto config = recorderConfig(true, 1);
    CSerializer serializer(&config);
    serializer.openStream(mFile.c_str());
    bool limitReached = false;
    auto big = sequenceRecord(1, 3 << 20);
    EXPECT_TRUE(serializer.serializeMessage(big.get(), limitReached));
    EXPECT_FALSE(limitReached);
    // The file is now full: the next record goes to the next file.
    auto small = sequenceRecord(2, 10);
    EXPECT_FALSE(serializer.serializeMessage(small.get(), limitReached));
    EXPECT_TRUE(limitReached);
    EXPECT_EQ(sequencesInFile(mFile), std::vector<unsigned int>{1});
}

// An invalid record (a negative length from a plugin) is not written: it would read back as a
// message of type 0.
TEST_F(SerializerTest, AnInvalidRecordIsNotWritten) {
    CSerializer serializer(nullptr);
    serializer.openStream(mFile.c_str());
    bool limitReached = false;
    unsigned char payload[] = {1, 2, 3};
    const ProtocolMessage invalid(static_cast<PluginInterface::MessageType>(7), -3, payload, 5);
    EXPECT_FALSE(serializer.serializeMessage(&invalid, limitReached));
    auto valid = sequenceRecord(4);
    EXPECT_TRUE(serializer.serializeMessage(valid.get(), limitReached));
    serializer.closeStream();
    EXPECT_EQ(sequencesInFile(mFile), (std::vector<unsigned int>{4}));
}

TEST_F(SerializerTest, RefusesToWriteWhileNoFileIsOpen) {
    CSerializer serializer(nullptr);
    bool limitReached = false;
    auto record = sequenceRecord(0);
    EXPECT_FALSE(serializer.serializeMessage(record.get(), limitReached));
    EXPECT_EQ(serializer.bytesWritten(), 0u);
    EXPECT_THROW(serializer.openStream((mDir / "missing/records.bin").c_str()),
                 std::ios_base::failure);
    // A close with nothing open fails once the stream raises failures.
    EXPECT_THROW(serializer.closeStream(), std::ios_base::failure);
}

TEST_F(SerializerTest, AnEmptyFileYieldsNoRecord) {
    std::ofstream(mFile).close();
    CSerializer serializer(nullptr);
    std::ifstream input(mFile, std::ios::binary);
    Poco::BinaryReader reader(input);
    ProtocolMessage* record = nullptr;
    EXPECT_FALSE(serializer.deserialzeMessage(reader, &record));
    EXPECT_EQ(record, nullptr);
}

// A record cut short anywhere (the agent was killed while writing) is dropped; the complete
// records before it are all read.
TEST_F(SerializerTest, DropsARecordCutShortAtTheEndOfTheFile) {
    {
        CSerializer serializer(nullptr);
        serializer.openStream(mFile.c_str());
        bool limitReached = false;
        for (unsigned int i = 0; i < 3; ++i) {
            auto record = sequenceRecord(i, 5000);
            serializer.serializeMessage(record.get(), limitReached);
        }
    }
    const std::string whole = fileBytes(mFile);
    const size_t recordSize = whole.size() / 3;
    const size_t lastStart = 2 * recordSize;
    // Cut after the length byte, inside the header, right after the header, inside the
    // payload, one byte short.
    for (size_t keep : {size_t(1), size_t(5), size_t(12), size_t(2000), recordSize - 1}) {
        SCOPED_TRACE(keep);
        std::ofstream(mFile, std::ios::binary | std::ios::trunc)
            .write(whole.data(), static_cast<std::streamsize>(lastStart + keep));
        CSerializer reader(nullptr);
        auto records = readAll(reader, mFile);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(sequenceOf(std::string(reinterpret_cast<char*>(records[1]->getPayloadData()), 8)),
                  1u);
    }
}

// The bytes of one record of `size` payload bytes, as the serializer writes it.
std::string recordBytes(const std::string& path, unsigned int sequence, int size) {
    {
        CSerializer serializer(nullptr);
        serializer.openStream(path.c_str());
        bool limitReached = false;
        auto record = sequenceRecord(sequence, size);
        serializer.serializeMessage(record.get(), limitReached);
    }
    const std::string bytes = fileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// A record that claims more bytes than the file holds ends the reading of the file: what
// follows its header is its own cut-short payload, even when those bytes look like a record.
TEST_F(SerializerTest, ARecordCutShortEndsTheFileEvenWhenItsPayloadHoldsARecord) {
    const std::string first = recordBytes(mFile, 1, 100);
    const std::string inner = recordBytes(mFile, 2, 100);
    const int claimed = static_cast<int>(inner.size()) + 50;
    const std::string claiming = recordBytes(mFile, 3, claimed);
    const std::string claimingHeader = claiming.substr(0, claiming.size() - claimed);
    std::ofstream(mFile, std::ios::binary | std::ios::trunc) << first << claimingHeader << inner;

    CSerializer reader(nullptr);
    auto records = readAll(reader, mFile);
    ASSERT_EQ(records.size(), 1u) << "the payload of the cut-short record was read as a record";
    EXPECT_EQ(sequenceOf(std::string(reinterpret_cast<char*>(records[0]->getPayloadData()), 8)),
              1u);
}

// A write that fails half-way (the disk is full) leaves no partial record behind, and once
// there is room again recording goes on in the same file: for a payload copied behind its
// header and for one written from where it lies, the size limit falling in the header or in
// the payload.
struct FailedWriteCase {
    const char* name;
    int payload;     // bytes of each record's payload
    int roomInNext;  // bytes of the second record that still fit
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteTest : public SerializerTest,
                        public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, LeavesTheFileReadable) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);

    CSerializer serializer(nullptr);
    serializer.openStream(mFile.c_str());
    bool limitReached = false;
    auto first = sequenceRecord(1, GetParam().payload);
    ASSERT_TRUE(serializer.serializeMessage(first.get(), limitReached));
    const uint64_t counted = serializer.bytesWritten();

    struct rlimit full = saved;
    full.rlim_cur = counted + static_cast<rlim_t>(GetParam().roomInNext);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    auto second = sequenceRecord(2, GetParam().payload);
    EXPECT_THROW(serializer.serializeMessage(second.get(), limitReached), std::ios_base::failure);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(serializer.bytesWritten(), counted);
    EXPECT_EQ(fileBytes(mFile).size(), counted) << "a part of the failed record is left";
    EXPECT_TRUE(serializer.isStreamOpen());
    auto third = sequenceRecord(3, GetParam().payload);
    EXPECT_TRUE(serializer.serializeMessage(third.get(), limitReached));
    serializer.closeStream();
    EXPECT_EQ(sequencesInFile(mFile), (std::vector<unsigned int>{1, 3}));
    EXPECT_EQ(fileBytes(mFile).size(), 2 * counted);
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, FailedWriteTest,
    ::testing::Values(FailedWriteCase{"CopiedPayload", 3000, 1000},
                      FailedWriteCase{"CopiedPayloadCutInTheHeader", 3000, 3},
                      FailedWriteCase{"PayloadBesideTheHeader", 20000, 7000},
                      FailedWriteCase{"PayloadBesideTheHeaderCutInTheHeader", 20000, 3},
                      FailedWriteCase{"NothingFits", 20000, 0}),
    [](const ::testing::TestParamInfo<FailedWriteCase>& info) { return info.param.name; });

TEST(SerializerBuffer, GrowsToExactlyTheSizeAskedAndNeverShrinks) {
    CSerializer serializer(nullptr);
    unsigned int capacity = 1;
    unsigned char* buffer = new unsigned char[1];
    serializer.adjustMessageBuffer(100, &capacity, &buffer);
    EXPECT_EQ(capacity, 100u);
    unsigned char* grown = buffer;
    serializer.adjustMessageBuffer(50, &capacity, &buffer);
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(buffer, grown);
    delete[] buffer;
}

}  // namespace
