// The frame log and the send lanes on their own: the sender gets exactly the frames appended,
// byte for byte, each thread's in its order and all of them in the order of their keys.
#include <Poco/SharedPtr.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CAgentClock.h"
#include "CFrameCodec.h"
#include "CFrameLog.h"
#include "CSendLanes.h"
#include "CSenderSlots.h"

using TargetAgent::Communicator::CFrameLog;
using TargetAgent::Communicator::CSendLanes;
using TargetAgent::PluginInterface::CAgentClock;
using TargetAgent::PluginInterface::CSenderSlots;
using TargetAgent::PluginInterface::CTimestampProvider;
using TargetAgent::Protocol::CFrameCodec;

namespace {

// Given both to encodedFrame and to the appends, since the header carries it and the comparisons
// are byte for byte.
const uint32_t kToken = 4477;

// Builds the bytes a frame must have on the wire without using the log: the codec writes the
// length byte and the header, and the payload follows. The codec's returned size counts the length
// byte too, so nothing has to be added for it.
std::string encodedFrame(int32_t type, const std::string& payload, int64_t stamp) {
    unsigned char header[CFrameCodec::kHeaderBufferSize];
    const int size = CFrameCodec::encodeHeader(static_cast<int32_t>(payload.size()), type, stamp,
                                               kToken, header, sizeof header);
    return std::string(reinterpret_cast<char*>(header), static_cast<size_t>(size)) + payload;
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Peeks and consumes until nothing is left: the keys and the frames, one after the other.
std::string consumeEverything(CFrameLog& log, std::vector<uint64_t>& keys) {
    std::string frames;
    // One peek need not show everything that waits, so the loop peeks again until it gets an empty
    // result. Keys and bytes are copied into the test's own containers before consume gives the
    // stretch up.
    for (CFrameLog::Entries entries = log.peek(); !entries.empty(); entries = log.peek()) {
        // The step is the size of the entry, not of the frame: an entry holds its key besides the
        // frame, so stepping by frameBytesAt would land inside the next entry.
        for (size_t at = 0; at < entries.size; at += CFrameLog::entryBytesAt(entries.data + at)) {
            const unsigned char* frame = CFrameLog::frameAt(entries.data + at);
            keys.push_back(CFrameLog::keyAt(entries.data + at));
            frames.append(reinterpret_cast<const char*>(frame), CFrameLog::frameBytesAt(frame));
        }
        log.consume(entries.size);
    }
    return frames;
}

TEST(FrameLog, GivesTheFramesAppendedByteForByteWithTheirKeysAcrossBlocks) {
    // Sizes that leave a block's end unused, fill it exactly, and exceed a block.
    const std::vector<size_t> sizes = {0,
                                       1,
                                       63,
                                       CFrameLog::kBlockBytes - 200,
                                       500,
                                       4000,
                                       CFrameLog::kBlockBytes + 17,
                                       64,
                                       CFrameLog::kBlockBytes,
                                       3};
    // One log serves all three rounds, so the second and third begin wherever the blocks were left
    // by the round before, not at a fresh start.
    CFrameLog log;
    uint64_t key = 10;
    for (int round = 0; round < 3; ++round) {
        std::string expected;
        std::vector<uint64_t> expectedKeys, keys;
        for (size_t size : sizes) {
            // The fill letter follows the key, so neighbouring frames differ and a swapped or
            // shifted payload shows. The first frame has key 10, hence the letter 'k' and the
            // stamp 310.
            const std::string payload(size, static_cast<char>('a' + key % 26));
            const int64_t stamp = static_cast<int64_t>(key * 31);
            ASSERT_TRUE(
                log.append(key, 7, static_cast<int32_t>(size), bytesOf(payload), stamp, kToken));
            expected += encodedFrame(7, payload, stamp);
            expectedKeys.push_back(key++);
        }
        // At least, not equal: the waiting bytes count whole entries with their keys, while the
        // expected text holds the frames alone.
        EXPECT_GE(log.waitingBytes(), expected.size());
        EXPECT_EQ(consumeEverything(log, keys), expected) << "round " << round;
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(log.waitingBytes(), 0u);
    }
    // The count runs over the log's whole life and consuming does not lower it: three rounds of
    // ten sizes make 30.
    EXPECT_EQ(log.appendedFrames(), 3 * sizes.size());
    EXPECT_FALSE(log.append(1, 7, -1, nullptr, 1, kToken)) << "a negative length is no frame";
}

TEST(FrameLog, ConsumesInPartsAndClearsWhatIsLeft) {
    CFrameLog log;
    const std::string payload(100, 'x');
    for (uint64_t key = 1; key <= 3; ++key)
        ASSERT_TRUE(log.append(key, 5, 100, bytesOf(payload), 9, kToken));
    CFrameLog::Entries entries = log.peek();
    const size_t entry = CFrameLog::entryBytesAt(entries.data);
    // The three small entries come in a single peek and are of equal size, which lets the rest of
    // the test reckon in multiples of one entry.
    ASSERT_EQ(entries.size, 3 * entry);
    log.consume(entry);
    EXPECT_EQ(log.waitingBytes(), 2 * entry);
    entries = log.peek();
    EXPECT_EQ(CFrameLog::keyAt(entries.data), 2u);
    // clear returns the number of frames dropped, not their bytes: key 1 was consumed, so keys 2
    // and 3 are left.
    EXPECT_EQ(log.clear(), 2u);
    EXPECT_EQ(log.waitingBytes(), 0u);
    EXPECT_TRUE(log.peek().empty());
}

// A source whose stamps are the monotonic clock's milliseconds, so that the lanes stamp each
// frame from its key and the merged stamps show the merge's order.
class MonotonicStamps : public ::testing::Test {
protected:
    struct Source : CTimestampProvider {
        unsigned long long createTimestamp() const override { return 1; }
    };
    void SetUp() override { CAgentClock::install(new Source, true); }
    // The clock is shared by the whole process. An empty pointer takes the source out again, so
    // that later tests do not run on it.
    void TearDown() override { CAgentClock::install(Poco::SharedPtr<CTimestampProvider>()); }
};

struct Seen {
    int32_t type;
    uint32_t number;
    int64_t stamp;
};

// Merges until nothing is left and decodes the frames (type, the number in the payload, stamp);
// the frame ends the merge gives are the ends the frames' own headers tell.
void mergeAll(CSendLanes& lanes, std::vector<Seen>& seen) {
    // Both vectors are reused from merge to merge and never cleared here, so merge has to replace
    // their contents. If it added to them, frames of an earlier round would be decoded and counted
    // twice.
    std::vector<unsigned char> out;
    std::vector<size_t> frameEnds;
    // Zero frames means that nothing can be given now, not that nothing waits: a thread inside its
    // slot holds newer frames back. A caller that needs every frame must therefore call again once
    // the sending threads are done.
    while (lanes.merge(out, frameEnds, 64 * 1024) > 0) {
        std::vector<size_t> headerEnds;
        CFrameLog::visitFrames(out.data(), out.size(), [&](size_t start, size_t end) {
            headerEnds.push_back(end);
            CFrameCodec::HeaderFields fields;
            const unsigned char* frame = out.data() + start;
            // The frame's first byte is the header's size and the header starts right after it. A
            // failed ASSERT leaves only this lambda, so the comparison of the ends below still
            // runs.
            ASSERT_TRUE(CFrameCodec::readHeaderFields(frame + 1, frame[0], fields));
            ASSERT_EQ(end - start, 1u + frame[0] + static_cast<size_t>(fields.length));
            uint32_t number = 0;
            // The payload starts at an arbitrary address, so the number is copied out instead of
            // read through a pointer. Each payload given to the lanes in these tests must hold at
            // least these four bytes.
            std::memcpy(&number, frame + 1 + frame[0], sizeof number);
            seen.push_back(Seen{static_cast<int32_t>(fields.type), number, fields.timestamp});
        });
        ASSERT_EQ(frameEnds, headerEnds);
        // Until this call the merged bytes still count as waiting, so it comes after the frames
        // have been read from the buffer.
        lanes.finishMerge();
    }
}

TEST_F(MonotonicStamps, ConcurrentThreadsFramesArriveOnceInTheirOrderAndInStampOrder) {
    const int kThreads = 4;
    const uint32_t kFrames = 30000;
    CSendLanes lanes;
    // Each thread lowers this after its last append, so once it reads zero the final mergeAll is
    // sure to find whatever is left.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            std::string payload;
            for (uint32_t n = 0; n < kFrames; ++n) {
                // Now and then a frame larger than a block.
                const size_t size = n % 997 == 0 ? CFrameLog::kBlockBytes + 5 : 8 + n % 300;
                // Sizes run from 8 to 307 bytes, so the number always fits: n = 1 gives 9 bytes, n
                // = 300 gives 8. Multiples of 997, zero included, take the large size instead, 31
                // times per thread.
                payload.assign(size, static_cast<char>(n));
                std::memcpy(&payload[0], &n, sizeof n);
                // The type is the thread's number, which lets the check below tell whose frame it
                // is. The stamp 0 leaves the stamping to the lanes.
                lanes.append(thread, static_cast<int32_t>(size), bytesOf(payload), 0, kToken);
            }
            --running;
        });
    }
    std::vector<Seen> seen;
    while (running.load() > 0) mergeAll(lanes, seen);
    for (std::thread& thread : threads) thread.join();
    mergeAll(lanes, seen);
    ASSERT_EQ(seen.size(), kThreads * kFrames);
    std::vector<uint32_t> next(kThreads, 0);
    for (size_t index = 0; index < seen.size(); ++index) {
        const Seen& frame = seen[index];
        ASSERT_TRUE(frame.type >= 0 && frame.type < kThreads) << index;
        // One counter per thread catches a lost, a doubled and a reordered frame alike, as each of
        // them breaks the run 0, 1, 2 and so on.
        ASSERT_EQ(frame.number, next[frame.type]++) << "thread " << frame.type;
        // Equal stamps are allowed, because many frames fall into the same millisecond.
        if (index > 0) {
            ASSERT_GE(frame.stamp, seen[index - 1].stamp) << index;
        }
    }
    EXPECT_EQ(lanes.waitingBytes(), 0u);
}

TEST_F(MonotonicStamps, AFrameOfAThreadInsideIsNotOvertakenByLaterOnes) {
    CSendLanes lanes;
    // Steps the two threads through a fixed order: 1 says that the other thread is inside its
    // slot, 2 that the merge has been tried and it may append.
    std::atomic<int> step{0};
    // The other thread is inside its slot, as a send is before it reads its key.
    std::thread inside([&] {
        CSenderSlots::enter(*CSenderSlots::mine());
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        uint32_t number = 1;
        lanes.append(1, sizeof number, reinterpret_cast<const unsigned char*>(&number), 0, kToken);
        CSenderSlots::leave(*CSenderSlots::mine());
    });
    while (step.load() != 1) std::this_thread::yield();
    uint32_t number = 0;
    lanes.append(0, sizeof number, reinterpret_cast<const unsigned char*>(&number), 0, kToken);
    std::vector<unsigned char> out;
    std::vector<size_t> frameEnds;
    EXPECT_EQ(lanes.merge(out, frameEnds, 64 * 1024), 0u)
        << "a thread inside may still append an older key";
    lanes.finishMerge();
    step = 2;
    inside.join();
    // With the other thread gone, both frames can be merged. The one of type 0 was appended first,
    // has the older key and so comes first.
    std::vector<Seen> seen;
    mergeAll(lanes, seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 0);
    EXPECT_EQ(seen[1].type, 1);
}

TEST_F(MonotonicStamps, ThreadsBeyondTheSlotsShareALaneInTheSameOrder) {
    CSendLanes lanes;
    // Every slot still free is taken by a thread that waits; the next thread finds none.
    std::atomic<bool> release{false};
    std::atomic<int> holding{0};
    std::atomic<bool> full{false};
    std::vector<std::thread> holders;
    while (!full.load()) {
        // Lives for one round of the loop only. The holder writes it once and does not touch it
        // again, and the loop waits for that write, so the reference is not used after the
        // variable is gone.
        std::atomic<bool> decided{false};
        holders.emplace_back([&] {
            // Asking for the slot is what takes it. The thread that gets null sets full and ends
            // the loop; it is not counted in holding, but waits for the release like the others.
            if (CSenderSlots::mine() == nullptr)
                full = true;
            else
                ++holding;
            decided = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!decided.load()) std::this_thread::yield();
    }
    std::vector<Seen> seen;
    std::thread slotless([&] {
        ASSERT_EQ(CSenderSlots::mine(), nullptr);
        for (uint32_t number = 0; number < 3; ++number)
            lanes.append(9, sizeof number, reinterpret_cast<const unsigned char*>(&number), 0,
                         kToken);
    });
    // Joining before the next append fixes the order of the keys: numbers 0 to 2 from the slotless
    // thread, then 3 from this one.
    slotless.join();
    uint32_t number = 3;
    lanes.append(8, sizeof number, reinterpret_cast<const unsigned char*>(&number), 0, kToken);
    mergeAll(lanes, seen);
    // The holders are let go only after the merge, so the slots stay taken while the frames are
    // appended and merged.
    release = true;
    for (std::thread& holder : holders) holder.join();
    ASSERT_EQ(seen.size(), 4u);
    for (uint32_t index = 0; index < 4; ++index) EXPECT_EQ(seen[index].number, index);
    EXPECT_EQ(seen[0].type, 9);
    EXPECT_EQ(seen[3].type, 8);
    // Shows that slots were handed out before they ran out, so the null seen above came from
    // filling them.
    EXPECT_GT(holding.load(), 0);
}

TEST(SendLanes, RoomIsExactWhileOneThreadSends) {
    CSendLanes lanes;
    const std::string payload(40, 'r');
    ASSERT_TRUE(lanes.append(5, 40, bytesOf(payload), 77, kToken));
    // What this one frame costs in the log. The limits below are multiples of it, so the test does
    // not depend on the size of an entry.
    const size_t one = lanes.waitingBytes();
    // The limit itself is still allowed: one waiting and one more make exactly two. A single byte
    // more, whether asked for or held by urgent records, is refused.
    EXPECT_TRUE(lanes.hasRoom(one, 2 * one, 0));
    EXPECT_FALSE(lanes.hasRoom(one + 1, 2 * one, 0));
    EXPECT_FALSE(lanes.hasRoom(one, 2 * one, 1)) << "the urgent records' bytes count too";
    std::vector<unsigned char> out;
    std::vector<size_t> frameEnds;
    // Merged, not yet written: still waiting.
    EXPECT_EQ(lanes.merge(out, frameEnds, 64 * 1024), 1u);
    EXPECT_EQ(out.size(), encodedFrame(5, payload, 77).size());
    EXPECT_EQ(frameEnds, std::vector<size_t>{out.size()});
    EXPECT_FALSE(lanes.hasRoom(one + 1, 2 * one, 0));
    lanes.finishMerge();
    // Finishing the merge gives the frame's bytes back, so the whole limit is free again.
    EXPECT_TRUE(lanes.hasRoom(2 * one, 2 * one, 0));
}

}  // namespace
