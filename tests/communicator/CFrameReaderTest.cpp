// The frame reader fed from memory: each case scripts what the receives of the connection
// return (bytes in pieces, time-outs, the end of the connection, failures) and lists the
// outcomes the reader reports, frame after frame, until the connection is found closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CByteSource.h"
#include "CFrameCodec.h"
#include "CFrameReader.h"
#include "HostClient.h"
#include "ProtocolMessage.h"
#include "ScopedTimestampSource.h"

using TargetAgent::Communicator::CByteSource;
using TargetAgent::Communicator::CFrameReader;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::Protocol::CFrameCodec;
using TargetAgent::Testing::HostClient;
using TargetAgent::Testing::ScopedTimestampSource;

namespace {

// The receive time the reader's records must bear. headerOnly puts 1000 in its headers, so a
// record that took over the sender's stamp would be noticed.
const unsigned long long kNow = 777000;

using Outcome = CByteSource::Outcome;

// One scripted answer of the connection. Only a bytes step can be spread over several receives;
// the other outcomes are reported once each.
struct Step {
    Outcome outcome;
    std::string bytes;  // for kBytes
};

Step data(const std::string& bytes) { return {Outcome::kBytes, bytes}; }
const Step kTimeout{Outcome::kTimeout, ""};
const Step kClosed{Outcome::kClosed, ""};
const Step kReset{Outcome::kReset, ""};
const Step kFailed{Outcome::kFailed, ""};
const Step kReadError{Outcome::kReadError, ""};

// The bytes in steps of `size` bytes each.
std::vector<Step> pieces(const std::string& bytes, size_t size) {
    // The last piece may be shorter, as substr stops at the end: 130 bytes in steps of 60 give 60,
    // 60 and 10. Empty input gives no step at all.
    std::vector<Step> steps;
    for (size_t at = 0; at < bytes.size(); at += size)
        steps.push_back(data(bytes.substr(at, size)));
    return steps;
}

// Takes the first list by value and extends that copy, so a script can be put together in the case
// table from several parts.
std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Answers the receives from the script; a bytes step may take several receives when the
// reader asks for less. After the script the connection is closed.
class ScriptedByteSource : public CByteSource {
public:
    explicit ScriptedByteSource(std::vector<Step> steps) : mSteps(std::move(steps)) {}

    Result receive(unsigned char* buffer, int count) override {
        // Repeats for as long as the reader asks, so a script need not end with a step for the
        // closed connection.
        if (mNext == mSteps.size()) return {Outcome::kClosed, 0};
        const Step& step = mSteps[mNext];
        if (step.outcome != Outcome::kBytes) {
            ++mNext;
            // A read error is reported with the count -1, the other outcomes without bytes with 0.
            return {step.outcome, step.outcome == Outcome::kReadError ? -1 : 0};
        }
        // Gives no more than is asked for and no more than the step still holds. With the step
        // "cdef" a request for two bytes gets "cd" and leaves the offset at 2; the next one gets
        // "ef" and moves on to the following step. Bytes of two steps are never joined in one
        // receive, which is how a script splits a frame.
        const size_t size = std::min(static_cast<size_t>(count), step.bytes.size() - mOffset);
        std::memcpy(buffer, step.bytes.data() + mOffset, size);
        mOffset += size;
        if (mOffset == step.bytes.size()) {
            ++mNext;
            mOffset = 0;
        }
        return {Outcome::kBytes, static_cast<int>(size)};
    }

private:
    std::vector<Step> mSteps;
    size_t mNext = 0;
    size_t mOffset = 0;
};

std::string frame(int type, const std::string& payload) {
    return HostClient::encodeFrame(type, payload);
}

// Length byte and a header announcing `length` payload bytes, which do not follow.
std::string headerOnly(int type, int length) {
    // The length and the type are written as given, even a negative length or a type outside the
    // valid set, so that the cases can feed the reader headers it has to turn down.
    TargetAgent::Protocol::Frame::Header header;
    header.set_length(length);
    header.set_type(static_cast<TargetAgent::PluginInterface::MessageType>(type));
    header.set_timestamp(1000);
    header.set_versiontoken(4477);
    unsigned char buffer[CFrameCodec::kHeaderBufferSize];
    const int size = CFrameCodec::encodeHeader(header, buffer, sizeof buffer);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
}

// Length byte and a valid header of exactly `size` bytes: the four fields, padded with a
// field the schema does not know, which the parser keeps aside.
std::string paddedHeader(int type, int length, size_t size) {
    // Drops the length byte of the short header, because the padded one needs its own, larger one.
    const std::string fields = headerOnly(type, length).substr(1);
    // The 2 stands for the padding field's tag byte and its length byte. If the four fields took
    // 14 bytes, a size of 100 would leave 84 for the padding: 14 + 2 + 84. The size must be at
    // least the fields plus 2, or the subtraction wraps around, and the padding must stay below
    // 128 to have its length in one byte.
    const size_t padding = size - fields.size() - 2;
    return std::string(1, static_cast<char>(size)) + fields + "\x7a" +
           std::string(1, static_cast<char>(padding)) + std::string(padding, 'p');
}

// The outcome as the expectations of the cases write it.
std::string describe(const CFrameReader::FrameResult& result) {
    // Errors are written as their numbers, so the expected texts "failed 1" to "failed 3" depend
    // on the order of the reader's error values.
    const int error = static_cast<int>(result.error);
    switch (result.outcome) {
        case CFrameReader::Outcome::kRecord: {
            const ProtocolMessage& record = *result.record;
            std::string text = "record " + std::to_string(record.getMessageType()) + " '";
            // The payload is touched only when there is one, so an empty record reads as ''
            // whatever its data pointer is.
            if (record.getMessageLength() > 0)
                text.append(reinterpret_cast<const char*>(record.getPayloadData()),
                            static_cast<size_t>(record.getMessageLength()));
            text += "'";
            // No case expects this addition, so a wrong stamp, an urgent record or an invalid one
            // fails the comparison in every case without a check of its own.
            if (record.getTimestamp() != kNow || record.isUrgent() || !record.isValid())
                text += " not a fresh record stamped now";
            return error == 0 ? text : text + " with error " + std::to_string(error);
        }
        case CFrameReader::Outcome::kSkipped:
            return "skipped" +
                   (error == 0 ? std::string() : " with error " + std::to_string(error));
        case CFrameReader::Outcome::kReadFailed:
            return "failed " + std::to_string(error);
        case CFrameReader::Outcome::kGiveUp:
            return "give up";
    }
    return "unknown outcome";
}

// Also stands for a reset connection. The test loop stops at this text, so a case can have it only
// as its last outcome.
const std::string kClosedOutcome = "failed 1";
// A receive that fails in another way is reported with this same error; only a negative count has
// an error of its own.
const std::string kTimeoutOutcome = "failed 2";

struct ReaderCase {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> outcomes;  // up to the first one that ends the connection
    // Holds for the whole case. It decides whether a time-out inside a frame waits for the rest or
    // abandons the frame.
    bool stopRequested;
    // Makes each payload allocation return null. Cases that still get their record or skip the
    // frame prove that no allocation was tried.
    bool payloadAllocationFails;
    // Comes last and has a default, so only the cases about the limit need to name it.
    size_t maxPayload = CFrameReader::kDefaultMaxPayloadSize;
};

// Found by GoogleTest when it prints a parameter. Without it a failure would show the struct's raw
// bytes instead of the case's name.
void PrintTo(const ReaderCase& param, std::ostream* out) { *out << param.name; }

// A frame whose payload is itself a whole frame: when the outer frame is abandoned in its
// payload, the rest reads as the inner frame.
const std::string kInner = frame(6, "in");
const std::string kOuter = frame(5, kInner);
// Counts the length byte as well as the header. These constants are built from one another and
// used by the case table, so they must stay defined in this order, above the table.
const size_t kOuterHeaderSize = kOuter.size() - kInner.size();

// The longest header a length byte announces.
const std::string kLongHeader = std::string(1, '\xff') + std::string(255, 'h');

// A frame of 40000 payload bytes ending in a whole frame.
const std::string kOverLimit = frame(5, std::string(40000, 'x') + kInner);

// Cuts exactly between header and payload, so both ways of handling the gap leave a clear trace: a
// reader that keeps the frame reports one record of type 5 holding the inner frame's bytes, one
// that abandons it reports the gap's error and then a record of type 6 with 'in'.
std::vector<Step> outerCutInPayload(const Step& gap) {
    return {data(kOuter.substr(0, kOuterHeaderSize)), gap, data(kInner)};
}

// A header of up to 100 bytes is read and a longer one is skipped by its length byte alone. At 101
// bytes its payload is therefore not skipped with it and reads as the next frame, hence "record 6
// 'in'". The length byte 0xf0 announces 240 bytes, which the filler and two inner frames make up
// exactly. The long header has 256 bytes with its length byte: 130 come as 60, 60 and 10, and 126
// follow after the time-out. Payloads over the limit are skipped whole, while a payload as long as
// the limit is read.
const std::vector<ReaderCase> kCases = {
    {"WholeFrame", {data(frame(5, "abc"))}, {"record 5 'abc'", kClosedOutcome}, false, false},
    {"FramesInOnePiece",
     {data(frame(5, "abc") + frame(7, "") + frame(3, "xy"))},
     {"record 5 'abc'", "record 7 ''", "record 3 'xy'", kClosedOutcome},
     false,
     false},
    {"FrameByteByByte",
     pieces(frame(5, "split") + frame(8, "next"), 1),
     {"record 5 'split'", "record 8 'next'", kClosedOutcome},
     false,
     false},
    {"TimeOutBetweenFramesIsReported",
     {kTimeout, data(frame(5, "a")), kTimeout, kTimeout, data(frame(5, "b"))},
     {kTimeoutOutcome, "record 5 'a'", kTimeoutOutcome, kTimeoutOutcome, "record 5 'b'",
      kClosedOutcome},
     false,
     false},
    {"TimeOutsInsideTheHeaderKeepThePartialFrame",
     {data(kOuter.substr(0, 1)), kTimeout, data(kOuter.substr(1, 2)), kTimeout, kTimeout,
      data(kOuter.substr(3))},
     {"record 5 '" + kInner + "'", kClosedOutcome},
     false,
     false},
    {"TimeOutInsideThePayloadKeepsThePartialFrame",
     outerCutInPayload(kTimeout),
     {"record 5 '" + kInner + "'", kClosedOutcome},
     false,
     false},
    {"TimeOutInsideAFrameAbandonsItOnceStopIsRequested",
     outerCutInPayload(kTimeout),
     {kTimeoutOutcome, "record 6 'in'", kClosedOutcome},
     true,
     false},
    {"OtherReceiveFailureAbandonsTheFrame",
     outerCutInPayload(kFailed),
     {kTimeoutOutcome, "record 6 'in'", kClosedOutcome},
     false,
     false},
    {"NegativeReceiveCountAbandonsTheFrame",
     outerCutInPayload(kReadError),
     {"failed 3", "record 6 'in'", kClosedOutcome},
     false,
     false},
    {"HeaderThatDoesNotParseIsSkippedByItsLengthByte",
     {data(std::string("\x03\xff\xff\xff", 4) + frame(5, "ok"))},
     {"skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    {"LengthByteZeroIsSkipped",
     {data(std::string(1, '\0') + frame(5, "ok"))},
     {"skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    // Its payload holds a valid frame: reading any of it as a frame would show.
    {"TypeOutsideTheValidSetIsSkippedWithItsPayload",
     {data(headerOnly(21, static_cast<int>(kInner.size())) + kInner + frame(5, "ok"))},
     {"skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    // The skipped bytes hold a valid frame: storing or parsing any of them would show.
    {"HeaderLongerThanTheBufferIsSkippedWhole",
     {data(std::string(1, '\xf0') + std::string(240 - 2 * kInner.size(), 'h') + kInner + kInner +
           frame(5, "ok"))},
     {"skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    // The over-long header announces no payload: the unknown type's length before it must
    // not be taken for its own.
    {"HeaderLongerThanTheBufferAfterAnUnknownTypeSkipsNoPayload",
     {data(headerOnly(21, 2) + "xx" + std::string(1, '\xf0') + std::string(240, 'h') +
           frame(5, "ok"))},
     {"skipped", "skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    {"LongHeaderKeepsGoingAcrossTimeOuts",
     pieces(kLongHeader.substr(0, 130), 60) +
         std::vector<Step>{kTimeout, data(kLongHeader.substr(130) + frame(5, "ok"))},
     {"skipped", "record 5 'ok'", kClosedOutcome},
     false,
     false},
    {"HeaderOf100BytesIsRead",
     {data(paddedHeader(5, 2, 100) + "ok")},
     {"record 5 'ok'", kClosedOutcome},
     false,
     false},
    {"ValidHeaderOf101BytesIsSkipped",
     {data(paddedHeader(5, static_cast<int>(kInner.size()), 101) + kInner)},
     {"skipped", "record 6 'in'", kClosedOutcome},
     false,
     false},
    {"ZeroLengthPayloadReadsNoPayloadBytes",
     {data(headerOnly(5, 0) + frame(6, "next"))},
     {"record 5 ''", "record 6 'next'", kClosedOutcome},
     false,
     false},
    {"NegativeLengthReadsNoPayloadBytes",
     {data(headerOnly(5, -7) + frame(6, "next"))},
     {"record 5 ''", "record 6 'next'", kClosedOutcome},
     false,
     false},
    {"ConnectionClosedInTheHeader", {data(kOuter.substr(0, 3))}, {kClosedOutcome}, false, false},
    {"ConnectionClosedInThePayload",
     {data(kOuter.substr(0, kOuterHeaderSize + 2)), kTimeout, kClosed},
     {kClosedOutcome},
     false,
     false},
    {"ConnectionResetInAFrame",
     {data(kOuter.substr(0, 2)), kReset},
     {kClosedOutcome},
     false,
     false},
    {"PayloadThatCannotBeAllocatedGivesUp",
     {data(frame(5, "abc") + frame(6, "next"))},
     {"give up"},
     false,
     true},
    // With allocation failing, a payload that was allocated would give the connection up.
    {"PayloadOverTheLimitIsSkippedWithoutAllocation",
     {data(frame(5, "toolong") + frame(6, "ok"))},
     {"skipped", "give up"},
     false,
     true,
     6},
    {"PayloadOverTheLimitIsSkippedAcrossTimeOutsAndTheNextFrameRead",
     pieces(kOverLimit.substr(0, 20000), 7000) + std::vector<Step>{kTimeout} +
         pieces(kOverLimit.substr(20000) + frame(6, "ok"), 7000),
     {"skipped", "record 6 'ok'", kClosedOutcome},
     false,
     false,
     1000},
    {"PayloadAtTheLimitIsRead",
     {data(frame(5, "abc"))},
     {"record 5 'abc'", kClosedOutcome},
     false,
     false,
     3},
    {"ConnectionClosedInAPayloadOverTheLimit",
     {data(frame(5, "toolong").substr(0, 9))},
     {kClosedOutcome},
     false,
     false,
     3},
    {"EmptyPayloadNeedsNoAllocation",
     {data(headerOnly(5, 0))},
     {"record 5 ''", kClosedOutcome},
     false,
     true},
};

class FrameReaderTest : public ::testing::TestWithParam<ReaderCase> {
protected:
    // The allocator is set for the whole process, so a case that makes it fail must not leave it
    // to the next one. Null puts the default back.
    void TearDown() override { ProtocolMessage::setPayloadAllocator(nullptr); }

    // Lives as long as the test object, so it covers each record the reader creates while the case
    // runs.
    ScopedTimestampSource mNow{kNow};
};

TEST_P(FrameReaderTest, ReportsTheFramesOfTheStream) {
    const ReaderCase& param = GetParam();
    if (param.payloadAllocationFails)
        ProtocolMessage::setPayloadAllocator([](int) -> unsigned char* { return nullptr; });
    ScriptedByteSource source(param.script);
    const bool stopRequested = param.stopRequested;
    // The reader asks this function whether to stop; here the answer stays the same for the whole
    // case.
    CFrameReader reader(source, [stopRequested] { return stopRequested; });
    reader.setMaxPayloadSize(param.maxPayload);
    std::vector<std::string> outcomes;
    // Reads at most one outcome more than expected. That is enough to show a surplus one, and it
    // keeps a reader that never reports the end from looping for ever.
    while (outcomes.size() < param.outcomes.size() + 1) {
        const CFrameReader::FrameResult result = reader.readFrame();
        // The result hands over a raw pointer that the caller must delete, so it is taken into
        // ownership before anything else happens to it.
        std::unique_ptr<ProtocolMessage> record(result.record);
        EXPECT_EQ(record != nullptr, result.outcome == CFrameReader::Outcome::kRecord);
        outcomes.push_back(describe(result));
        // Only a closed connection and giving up end the reading. After a skipped frame, a
        // time-out or a read error the reader must be able to go on, and the cases check what it
        // reads next.
        if (outcomes.back() == kClosedOutcome || outcomes.back() == "give up") break;
    }
    EXPECT_EQ(outcomes, param.outcomes);
}

// The case's name becomes the end of the test's name, so it must be unique in the table and
// consist of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, FrameReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             return info.param.name;
                         });

TEST(FrameReaderPayloadBuffer, GrowsToExactlyTheLargestPayloadAndIsReused) {
    ScopedTimestampSource now(kNow);
    ScriptedByteSource source(
        {data(frame(5, std::string(100, 'a')) + frame(5, std::string(1000, 'b')) +
              frame(5, std::string(200, 'c')))});
    CFrameReader reader(source, [] { return false; });
    // The first payload of 100 bytes fits the initial buffer and leaves its size alone, the second
    // makes it grow to just 1000, and the third of 200 neither shrinks nor replaces it.
    const int expectedSizes[] = {CFrameReader::kInitialPayloadBufferSize, 1000, 1000};
    const char expectedBytes[] = {'a', 'b', 'c'};
    for (int i = 0; i < 3; ++i) {
        const CFrameReader::FrameResult result = reader.readFrame();
        std::unique_ptr<ProtocolMessage> record(result.record);
        ASSERT_NE(record, nullptr) << "frame " << i;
        // The last byte is checked because it is the one that would be missing or stale if the
        // buffer had been too small or only partly filled. None of the payloads is empty, so the
        // index is valid.
        EXPECT_EQ(record->getPayloadData()[record->getMessageLength() - 1], expectedBytes[i]);
        EXPECT_EQ(reader.payloadBufferSize(), expectedSizes[i]) << "after frame " << i;
    }
}

TEST(FrameReaderSingleReads, ReadExactlyTheBytesAskedForAndReportFailures) {
    // The first read of four bytes takes "ab", rides out the time-out and takes "cd" from the next
    // step. That leaves "ef" for the later read and the second time-out for the last one.
    ScriptedByteSource source({data("ab"), kTimeout, data("cdef"), kTimeout});
    CFrameReader reader(source, [] { return false; });
    unsigned char buffer[4] = {};
    CFrameReader::ReadError error = CFrameReader::ReadError::kNone;
    // A time-out after some bytes of the read keeps them.
    ASSERT_TRUE(reader.readBytes(buffer, 4, error));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    // The refused read takes nothing from the source, and neither does the read of zero bytes
    // after it, which succeeds: "ef" is still there for the read that follows them.
    EXPECT_FALSE(reader.readBytes(nullptr, 1, error));
    EXPECT_EQ(error, CFrameReader::ReadError::kNone) << "a null buffer reports no error";
    EXPECT_TRUE(reader.readBytes(buffer, 0, error));
    ASSERT_TRUE(reader.readBytes(buffer, 2, error));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ef");
    // A time-out before the first byte of a read abandons it.
    EXPECT_FALSE(reader.readBytes(buffer, 1, error));
    // Unlike in the first read, no byte had arrived yet, so the caller learns of the time-out and
    // can decide for itself whether to try again.
    EXPECT_EQ(error, CFrameReader::ReadError::kTimeout);
}

}  // namespace
