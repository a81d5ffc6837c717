/*
 * Tests reading a recording back from disk and the two consumers of its frames, the traffic
 * statistics and the timestamp order check. A recording is a plain run of encoded frames, so the
 * tests build one by joining strings, write it to a scratch file and collect what CRecordingReader
 * passes to its frame and problem handlers. Damage is expected to produce a problem with an
 * offset, after which reading goes on; only a path that can't be read ends in a CToolError. The
 * last two tests go beyond fixed cases: one flips every header bit of a record, the other checks
 * byte accounting on random input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "CHostConnection.h"
#include "CRecordingReader.h"
#include "CTimestampOrderChecker.h"
#include "CToolError.h"
#include "CTrafficStatistics.h"
#include "ScratchDir.h"

using namespace TargetAgent::HostTool;
using TargetAgent::Protocol::FrameRecord;

namespace {
// A recording file in a scratch directory, removed afterwards.
class RecordingFile {
public:
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it. Truncating lets one test write many inputs in turn, and binary
    // mode keeps newline bytes unchanged.
    void write(const std::string& bytes) const {
        std::ofstream(mPath, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string& path() const { return mPath; }

private:
    // mDir must stay declared before mPath: members are initialised in declaration order, and
    // mPath is built from mDir.
    const TargetAgent::Testing::ScratchDir mDir{"tahost-unit"};
    const std::string mPath = mDir / "rec.bin";
};

// Frames and problems are kept in separate lists, so their order relative to each other is lost;
// it can be rebuilt from the offsets.
struct ReadOutcome {
    std::vector<FrameRecord> frames;
    std::vector<CRecordingReader::Problem> problems;
};

// The handlers refer to the local outcome, so they are usable only during the read call. An error
// thrown by read passes on to the caller.
ReadOutcome readAll(const std::string& path) {
    ReadOutcome outcome;
    CRecordingReader::Handlers handlers;
    handlers.frame = [&](const FrameRecord& frame) { outcome.frames.push_back(frame); };
    handlers.problem = [&](const CRecordingReader::Problem& p) { outcome.problems.push_back(p); };
    CRecordingReader::read(path, handlers);
    return outcome;
}

std::string record(int type, const std::string& payload, int64_t timestamp) {
    return CHostConnection::encodeFrame(type, payload, timestamp);
}

// googletest creates a new fixture object for each test, so each one gets its own scratch
// directory.
class tahost_RecordingReader : public ::testing::Test {
protected:
    RecordingFile file;
};

TEST_F(tahost_RecordingReader, ReadsRecordsWithTheirOffsets) {
    const std::string first = record(2, "cpu=1.0", 1000);
    const std::string second = record(4, "", 1001);
    // A payload larger than one read chunk crosses the chunk boundary.
    const std::string third = record(5, std::string(CRecordingReader::kChunkSize + 17, 'z'), 1002);
    // The middle record has no payload, so its offset and the next one differ by just its length
    // byte and header.
    file.write(first + second + third);
    const ReadOutcome outcome = readAll(file.path());
    EXPECT_TRUE(outcome.problems.empty());
    ASSERT_EQ(outcome.frames.size(), 3u);
    EXPECT_EQ(outcome.frames[0].offset, 0u);
    EXPECT_EQ(outcome.frames[0].payload, "cpu=1.0");
    EXPECT_EQ(outcome.frames[1].offset, first.size());
    EXPECT_EQ(outcome.frames[2].offset, first.size() + second.size());
    EXPECT_EQ(outcome.frames[2].raw, third);
}

TEST_F(tahost_RecordingReader, ReportsEachDamageWithItsOffset) {
    // This record is 16 bytes long: 1 length byte, 10 header bytes and 5 payload bytes. The
    // numbers in the expected messages follow from that; cutting 2 bytes, for instance, leaves 3
    // of the 5 payload bytes.
    const std::string good = record(4, "hello", 1000);
    // Header with type 21: does not parse; its payload is then read as a record start.
    std::string badType = record(4, "", 1000);
    badType[4] = 21;  // 0a 08 00 10 <type> ...
    const std::string kText = "# not a record\n";
    std::string tooLong = good;
    tooLong[2] = 127;  // 0a 08 <length> ...
    // offset is where the damage begins, not where reading resumes. In the last case the text
    // starts with '#', which is 35, so it is taken as the length of a 35-byte header.
    const struct {
        const char* name;
        std::string bytes;
        size_t frames;
        uint64_t offset;
        std::string message;
    } cases[] = {
        {"payload cut", good + good.substr(0, good.size() - 2), 1, good.size(),
         "header announces 5 payload bytes, only 3 present"},
        {"header cut", good + good.substr(0, 4), 1, good.size(),
         "10-byte header, only 3 header bytes present"},
        {"length byte only", good + good.substr(0, 1), 1, good.size(),
         "10-byte header, only 0 header bytes present"},
        {"bad header", good + badType + good, 2, good.size(), "header of 10 bytes does not parse"},
        {"length byte 0", std::string(1, '\0') + good, 1, 0, "length byte 0"},
        {"text between records", good + kText + good, 2, good.size(),
         "; 15 bytes skipped up to the record at offset " + std::to_string(good.size() + 15)},
        {"length beyond the end", tooLong + good + good, 2, 0,
         "header announces 127 payload bytes, more than the rest of the file; 16 bytes skipped"},
        {"nothing but text", kText + kText + kText, 0, 0,
         "header of 35 bytes does not parse; 45 bytes skipped to the end of the file"},
    };
    for (const auto& c : cases) {
        file.write(c.bytes);
        const ReadOutcome outcome = readAll(file.path());
        EXPECT_EQ(outcome.frames.size(), c.frames) << c.name;
        // Each kind of damage must give exactly one problem, however many bytes are skipped. This
        // is an ASSERT because the next lines index the first element.
        ASSERT_EQ(outcome.problems.size(), 1u) << c.name;
        EXPECT_EQ(outcome.problems[0].offset, c.offset) << c.name;
        EXPECT_NE(outcome.problems[0].message.find(c.message), std::string::npos)
            << c.name << ": " << outcome.problems[0].message;
    }
}

TEST_F(tahost_RecordingReader, EmptyFileIsCleanAndMissingFileIsADataError) {
    file.write("");
    const ReadOutcome outcome = readAll(file.path());
    EXPECT_TRUE(outcome.frames.empty());
    EXPECT_TRUE(outcome.problems.empty());
    // The second path is a directory, which must be refused just like a missing file. The empty
    // handlers are enough because neither path should deliver a frame.
    for (const std::string& path : {file.path() + ".missing", std::string("/tmp")}) {
        try {
            CRecordingReader::read(path, {});
            ADD_FAILURE() << path;
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_DATA);
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        }
    }
}

TEST(tahost_Statistics, CountsBytesAndRatesPerType) {
    CTrafficStatistics statistics;
    FrameRecord frame;
    // Timestamps run from 1000 to 3000 in steps of 500. With 14 raw and 3 payload bytes per frame,
    // the totals are 70 and 15.
    for (int i = 0; i < 5; ++i) {
        frame.header.set_type(TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR);
        frame.header.set_timestamp(1000 + i * 500);
        frame.payload = "abc";
        frame.raw = std::string(14, 'x');
        statistics.add(frame);
    }
    // This frame is added last but has the earliest timestamp, so the overall first timestamp must
    // be the minimum over the types, 900, and not that of the first frame added.
    frame.header.set_type(TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION);
    frame.header.set_timestamp(900);
    frame.payload.clear();
    frame.raw = std::string(11, 'x');
    statistics.add(frame);

    const auto& monitor = statistics.types().at(2);
    EXPECT_EQ(monitor.count, 5u);
    EXPECT_EQ(monitor.bytes, 70u);
    EXPECT_EQ(monitor.payloadBytes, 15u);
    EXPECT_EQ(monitor.firstTimestamp, 1000);
    EXPECT_EQ(monitor.lastTimestamp, 3000);
    EXPECT_DOUBLE_EQ(CTrafficStatistics::rate(monitor), 2.0);           // 4 intervals in 2 s
    // A rate needs at least two messages to span an interval; a negative value marks that there is
    // none.
    EXPECT_LT(CTrafficStatistics::rate(statistics.types().at(99)), 0);  // one message
    const auto total = statistics.total();
    EXPECT_EQ(total.count, 6u);
    EXPECT_EQ(total.bytes, 81u);
    EXPECT_EQ(total.firstTimestamp, 900);
    EXPECT_EQ(total.lastTimestamp, 3000);
    EXPECT_NE(statistics.textReport().find("MSG_TYPE_RESOURCE_MONITOR(2)"), std::string::npos);
    EXPECT_NE(statistics.jsonReport().find("\"typeName\":\"MSG_TYPE_CHRONO_CALIBRATION\""),
              std::string::npos);
}

TEST(tahost_TimestampOrder, ReportsEveryRepeatAndStepBack) {
    CTimestampOrderChecker checker;
    // Each timestamp is compared with the one just before it, even if that one was itself a
    // violation. So 15 is measured against the repeated 20 at offset 200, and 30 passes because it
    // follows 15, across the change of file.
    const int64_t timestamps[] = {10, 20, 20, 15, 30, 31};
    std::vector<std::string> violations;
    for (size_t i = 0; i < sizeof timestamps / sizeof timestamps[0]; ++i) {
        std::string violation;
        if (checker.check({i < 4 ? "a.bin" : "b.bin", i * 100, timestamps[i]}, violation))
            violations.push_back(violation);
    }
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[0],
              "a.bin: offset 200: timestamp 20 repeats the previous one 20 (offset 100)");
    EXPECT_EQ(violations[1],
              "a.bin: offset 300: timestamp 15 goes back from the previous one 20 (offset 200)");
    EXPECT_EQ(checker.violations(), 2u);
}

// Every single-bit flip in one record's length byte or header costs that record at most:
// reading resumes at the next record instead of stepping through payload bytes.
TEST_F(tahost_RecordingReader, AFlippedHeaderBitLosesOnlyTheDamagedRecord) {
    std::vector<std::string> records;
    std::string recording;
    for (int i = 0; i < 161; ++i) {
        records.push_back(record(2, "cpu=" + std::to_string(i % 100) + ".5 mem_total_kb=2048000",
                                 1700000000000 + i * 250));
        recording += records.back();
    }
    // The cpu values repeat after 100 records, but the timestamps differ, so all 161 encoded
    // records are distinct and the set can identify each one.
    const std::set<std::string> originals(records.begin(), records.end());
    const size_t damagedIndex = 80;
    size_t damagedAt = 0;
    for (size_t i = 0; i < damagedIndex; ++i) damagedAt += records[i].size();
    // The first byte of a record holds the header length, so the loop covers that byte and the
    // header but leaves the payload alone.
    const size_t headerBytes = 1 + static_cast<unsigned char>(records[damagedIndex][0]);
    for (size_t byte = 0; byte < headerBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            std::string damaged = recording;
            // Each round starts from a fresh copy of the recording, so exactly one bit differs.
            damaged[damagedAt + byte] = static_cast<char>(damaged[damagedAt + byte] ^ (1 << bit));
            file.write(damaged);
            const ReadOutcome outcome = readAll(file.path());
            // A flipped bit can still leave a header that parses, for example with another
            // timestamp. Such a frame is delivered but isn't among the originals, so it doesn't
            // count as intact, and no problem need be reported for it.
            const size_t intact = static_cast<size_t>(std::count_if(
                outcome.frames.begin(), outcome.frames.end(),
                [&](const FrameRecord& frame) { return originals.count(frame.raw); }));
            EXPECT_GE(intact, records.size() - 1);
            EXPECT_LE(outcome.problems.size(), 1u);
        }
}

// Whatever a file holds, every byte is either part of a record delivered as it stands in the
// file or counted as skipped, in file order.
TEST_F(tahost_RecordingReader, AccountsForEveryByteOfAnyInput) {
    // The fixed seed makes a failing round repeatable with the same build. The order in which the
    // random() calls among one function's arguments run is up to the compiler, so another one may
    // produce different input.
    std::mt19937 random(20261218);
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        while (bytes.size() < 3000) {
            switch (random() % 4) {
                case 0:
                    bytes += record(static_cast<int>(random() % 21),
                                    std::string(random() % 40, static_cast<char>(random())),
                                    static_cast<int64_t>(random()));
                    break;
                case 1:
                    bytes += std::string(1 + random() % 20, static_cast<char>(random()));
                    break;
                case 2:  // a header cut short, or a token without a record around it
                    bytes += random() % 2 ? record(2, "cpu=1", 7).substr(0, 1 + random() % 10)
                                          : std::string("\x20\xfd\x22", 3);
                    break;
                default:
                    // The check avoids a modulo by zero while nothing has been generated yet. A
                    // flip adds no bytes, so the loop ends through the other three cases.
                    if (!bytes.empty())
                        bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
            }
        }
        file.write(bytes);
        const ReadOutcome outcome = readAll(file.path());
        std::vector<std::pair<uint64_t, uint64_t>> pieces;  // offset, size
        for (const FrameRecord& frame : outcome.frames) {
            ASSERT_EQ(bytes.compare(frame.offset, frame.raw.size(), frame.raw), 0);
            pieces.emplace_back(frame.offset, frame.raw.size());
        }
        for (const CRecordingReader::Problem& problem : outcome.problems)
            pieces.emplace_back(problem.offset, problem.skipped);
        std::sort(pieces.begin(), pieces.end());
        uint64_t covered = 0;
        // Sorted by offset, the pieces must join without gap or overlap: 16 bytes at 0 and 15 at
        // 16 require the next piece at 31. The comparison after the loop catches bytes left over
        // at the end of the file.
        for (const auto& piece : pieces) {
            ASSERT_EQ(piece.first, covered) << "round " << round;
            covered += piece.second;
        }
        EXPECT_EQ(covered, bytes.size()) << "round " << round;
    }
}

}  // namespace
