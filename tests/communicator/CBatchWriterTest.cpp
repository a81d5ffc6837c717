// The batch writer against a fake sink: the fake decides, per send, how many of the pending
// bytes go out or whether the send fails, and keeps what went out, so that each case can check
// the bytes the host would see, the verdict on the connection and the failure count.
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CBatchWriter.h"
#include "CByteSink.h"
#include "CFrameAssembler.h"
#include "CFrameCodec.h"
#include "CRecordFrameCodec.h"
#include "CountedRecord.h"

using TargetAgent::Communicator::CBatchWriter;
using TargetAgent::Communicator::CByteSink;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::Protocol::CFrameCodec;
using TargetAgent::Testing::CountedRecord;

namespace {

const int kMaxFailures = 100;

// What one send does with the bytes it is given.
struct Decision {
    enum Kind { kWrite, kError, kThrow } kind;
    size_t bytes;  // for kWrite: how many of the pending bytes go out
};
// Decides a send from the pending bytes and the number of sends before it.
using Policy = std::function<Decision(const std::string& pending, int call)>;

class FakeSink : public CByteSink {
public:
    explicit FakeSink(Policy policy) : mPolicy(std::move(policy)) {}

    int send(const Poco::Net::SocketBufVec& pieces) override {
        std::string pending;
        for (const Poco::Net::SocketBuf& piece : pieces)
            pending.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
        return apply(pending);
    }
    int send(const unsigned char* data, int count) override {
        return apply(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count)));
    }

    std::string wire;
    int calls = 0;

private:
    int apply(const std::string& pending) {
        const Decision decision = mPolicy(pending, calls++);
        if (decision.kind == Decision::kThrow)
            throw Poco::Net::ConnectionResetException("fake reset");
        if (decision.kind == Decision::kError) return -1;
        const size_t bytes = std::min(decision.bytes, pending.size());
        wire += pending.substr(0, bytes);
        return static_cast<int>(bytes);
    }

    Policy mPolicy;
};

// Sizes and markers of the complete frames at the start of `bytes`; `rest` is what follows.
struct Frames {
    std::vector<size_t> sizes;
    std::string markers;
    size_t rest = 0;
};
Frames framesIn(const std::string& bytes) {
    Frames frames;
    TargetAgent::Protocol::CFrameAssembler assembler;
    assembler.append(bytes.data(), bytes.size());
    TargetAgent::Protocol::FrameRecord frame;
    size_t complete = 0;
    while (assembler.next(frame) == TargetAgent::Protocol::CFrameAssembler::kFrame) {
        frames.sizes.push_back(frame.raw.size());
        frames.markers += frame.payload.empty() ? '\0' : frame.payload[0];
        complete += frame.raw.size();
    }
    frames.rest = bytes.size() - complete;
    return frames;
}

// The wire as the cases write it: the markers of the complete frames, then "+n" for n bytes
// of a frame cut short.
std::string describeWire(const std::string& wire) {
    const Frames frames = framesIn(wire);
    return frames.markers + (frames.rest > 0 ? "+" + std::to_string(frames.rest) : "");
}

Decision writeAll(const std::string& pending, int) { return {Decision::kWrite, pending.size()}; }

Policy writeAtMost(size_t bytes) {
    return [bytes](const std::string&, int) { return Decision{Decision::kWrite, bytes}; };
}

// Frames with the marker 'E' fail by an error result and 'F' by an exception, before any of
// their bytes went out; the good frames in front of them are written.
Decision failMarked(const std::string& pending, int) {
    const Frames frames = framesIn(pending);
    size_t good = 0;
    for (size_t i = 0; i < frames.sizes.size(); ++i) {
        const char marker = frames.markers[i];
        if (marker == 'E' || marker == 'F') {
            if (good > 0) break;
            return {marker == 'E' ? Decision::kError : Decision::kThrow, 0};
        }
        good += frames.sizes[i];
    }
    return {Decision::kWrite, good};
}

// The first send writes `cut` bytes, every later one fails in the given way.
Policy cutThenFail(size_t cut, Decision::Kind failure) {
    return [cut, failure](const std::string&, int call) {
        return call == 0 ? Decision{Decision::kWrite, cut} : Decision{failure, 0};
    };
}

// One frame of a record made by makeBatch with `size` payload bytes.
size_t frameSize(int size) {
    CountedRecord record('x', false, size);
    unsigned char buffer[CFrameCodec::kHeaderBufferSize];
    return static_cast<size_t>(TargetAgent::PluginInterface::CRecordFrameCodec::encodeHeader(
                                   record, buffer, sizeof buffer) +
                               size);
}

std::vector<const ProtocolMessage*> makeBatch(const std::string& markers, int size) {
    std::vector<const ProtocolMessage*> batch;
    for (char marker : markers) batch.push_back(new CountedRecord(marker, false, size));
    return batch;
}

struct WriterCase {
    const char* name;
    std::string records;  // one record per marker
    int size;             // payload bytes of each record
    Policy policy;
    std::string wire;  // see describeWire
    bool usable;       // the connection can go on
    int failures;      // failures in a row afterwards
    int calls;         // sends made; -1: not checked
};

void PrintTo(const WriterCase& param, std::ostream* out) { *out << param.name; }

const size_t kSmallFrame = frameSize(8);

class BatchWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(BatchWriterTest, WritesTheBatch) {
    const WriterCase& param = GetParam();
    FakeSink sink(param.policy);
    CBatchWriter writer(sink, kMaxFailures);
    std::vector<const ProtocolMessage*> batch = makeBatch(param.records, param.size);
    EXPECT_EQ(writer.transmit(batch), param.usable);
    EXPECT_EQ(describeWire(sink.wire), param.wire);
    EXPECT_EQ(writer.failuresInARow(), param.failures);
    if (param.calls >= 0) {
        EXPECT_EQ(sink.calls, param.calls);
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(CountedRecord::alive(), 0) << "every record of the batch is deleted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchWriterTest,
    ::testing::Values(
        WriterCase{"WaitingFramesGoOutInOneSend", "abc", 8, writeAll, "abc", true, 0, 1},
        WriterCase{"PartialWritesAreContinued", "abcd", 40, writeAtMost(7), "abcd", true, 0, -1},
        WriterCase{"LargePayloadsGoOutWhole", "ab", 5000, writeAtMost(4000), "ab", true, 0, 3},
        WriterCase{"AFailingFrameIsDroppedAndTheOthersGoOut", "aEbFc", 8, failMarked, "abc", true,
                   0, 5},
        WriterCase{"FailuresAtTheEndStayCounted", "aEF", 8, failMarked, "a", true, 2, 3},
        WriterCase{"NinetyNineFailuresInARowDoNotGiveUp", std::string(99, 'E') + "z", 8, failMarked,
                   "z", true, 0, 100},
        WriterCase{"AHundredFailuresInARowGiveUp", std::string(100, 'E') + "z", 8, failMarked, "",
                   false, 100, 100},
        WriterCase{"AFrameCutInItsHeaderGivesUp", "ab", 8, cutThenFail(3, Decision::kError), "+3",
                   false, 0, 2},
        WriterCase{"AFrameCutInItsPayloadGivesUp", "abc", 8,
                   cutThenFail(kSmallFrame + 14, Decision::kThrow), "a+14", false, 0, 2},
        WriterCase{"AFrameCutAtItsEndIsWritten", "ab", 8,
                   cutThenFail(kSmallFrame, Decision::kError), "a", true, 1, 2},
        WriterCase{"ASendThatNeverProgressesFailsOnThe102ndCall", "a", 8, writeAtMost(0), "", true,
                   1, 102},
        // 71 sends for each frame, 710 in all: the limit holds for one frame, not the batch.
        WriterCase{"TheSendLimitCountsPerFrame", "abcdefghij", 60, writeAtMost(1), "abcdefghij",
                   true, 0, static_cast<int>(10 * frameSize(60))},
        WriterCase{"AFrameNeedingMoreThan101SendsGivesUp", "a", 200, writeAtMost(1), "+102", false,
                   0, 102}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return info.param.name; });

TEST(BatchWriterFailureCount, EmptyBatchSetsItBackAndItCarriesOverBatches) {
    FakeSink sink(failMarked);
    CBatchWriter writer(sink, kMaxFailures);
    std::vector<const ProtocolMessage*> batch = makeBatch(std::string(60, 'E'), 8);
    EXPECT_TRUE(writer.transmit(batch));
    batch = makeBatch(std::string(40, 'F'), 8);
    EXPECT_FALSE(writer.transmit(batch)) << "the count goes on from the batch before";
    EXPECT_EQ(writer.failuresInARow(), 100);
    batch.clear();
    EXPECT_TRUE(writer.transmit(batch));
    EXPECT_EQ(writer.failuresInARow(), 0) << "nothing was waiting: counts like a success";
    EXPECT_EQ(CountedRecord::alive(), 0);
}

TEST(BatchWriterSingleBuffer, WritesExactlyTheBytesOrFails) {
    const std::string bytes = "0123456789";
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const struct {
        const char* name;
        Policy policy;
        bool written;
        int calls;
    } cases[] = {
        {"in pieces", writeAtMost(3), true, 4},
        {"error result", cutThenFail(4, Decision::kError), false, 2},
        {"exception", cutThenFail(4, Decision::kThrow), false, 2},
        {"no progress", writeAtMost(0), false, 102},
    };
    for (const auto& step : cases) {
        FakeSink sink(step.policy);
        CBatchWriter writer(sink, kMaxFailures);
        EXPECT_EQ(writer.writeAll(data, static_cast<int>(bytes.size())), step.written) << step.name;
        EXPECT_EQ(sink.calls, step.calls) << step.name;
        if (step.written) {
            EXPECT_EQ(sink.wire, bytes) << step.name;
        }
    }
}

}  // namespace
