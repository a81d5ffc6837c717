// The frame log on its own: what the sender takes is exactly the frames appended, byte for
// byte and in order, across blocks and from several producers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CFrameCodec.h"
#include "CFrameLog.h"

using TargetAgent::Communicator::CFrameLog;
using TargetAgent::Protocol::CFrameCodec;

namespace {

const uint32_t kToken = 4477;

std::string encodedFrame(int32_t type, const std::string& payload, int64_t stamp) {
    unsigned char header[CFrameCodec::kHeaderBufferSize];
    const int size = CFrameCodec::encodeHeader(static_cast<int32_t>(payload.size()), type, stamp,
                                               kToken, header, sizeof header);
    return std::string(reinterpret_cast<char*>(header), static_cast<size_t>(size)) + payload;
}

bool append(CFrameLog& log, int32_t type, const std::string& payload, int64_t stamp) {
    return log.append(type, static_cast<int32_t>(payload.size()),
                      reinterpret_cast<const unsigned char*>(payload.data()), stamp, kToken);
}

// Takes and releases runs until none is left; their bytes one after the other.
std::string takeEverything(CFrameLog& log) {
    std::string bytes;
    for (CFrameLog::Run run = log.take(); !run.empty(); run = log.take()) {
        bytes.append(reinterpret_cast<const char*>(run.data), run.size);
        log.release();
    }
    return bytes;
}

TEST(FrameLog, GivesTheFramesAppendedByteForByteAcrossBlocks) {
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
    CFrameLog log;
    std::string expected;
    int64_t stamp = 1;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t size : sizes) {
            const std::string payload(size, static_cast<char>('a' + stamp % 26));
            ASSERT_TRUE(append(log, 7, payload, stamp));
            expected += encodedFrame(7, payload, stamp);
            stamp = stamp * 31 + 1;
        }
        EXPECT_EQ(log.waitingBytes(), expected.size());
        EXPECT_EQ(takeEverything(log), expected) << "round " << round;
        EXPECT_EQ(log.waitingBytes(), 0u);
        expected.clear();
    }
    EXPECT_EQ(log.appendedFrames(), 3 * sizes.size());
    EXPECT_FALSE(log.append(7, -1, nullptr, 1, kToken)) << "a negative length is no frame";
}

TEST(FrameLog, RunsHoldWholeFramesAndWaitUntilReleased) {
    CFrameLog log;
    ASSERT_TRUE(append(log, 5, std::string(100, 'x'), 9));
    CFrameLog::Run first = log.take();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(append(log, 5, std::string(100, 'y'), 9));
    // Taken but not released: it still waits, and the next take gives only the new frame.
    EXPECT_EQ(log.waitingBytes(), 2 * first.size);
    EXPECT_EQ(log.untakenBytes(), first.size);
    CFrameLog::Run second = log.take();
    EXPECT_EQ(second.size, first.size);
    EXPECT_EQ(second.data, first.data + first.size);
    EXPECT_TRUE(log.take().empty());
    log.release();
    EXPECT_EQ(log.waitingBytes(), 0u);
    // A clear drops what was taken and not released as well as what was not taken.
    ASSERT_TRUE(append(log, 5, "a", 1));
    log.take();
    ASSERT_TRUE(append(log, 5, "b", 1));
    ASSERT_TRUE(append(log, 5, "c", 1));
    EXPECT_EQ(log.clear(), 2u) << "frames not taken";
    EXPECT_EQ(log.waitingBytes(), 0u);
    EXPECT_TRUE(log.take().empty());
}

// Producers append numbered frames of many sizes while one sender takes and releases: every
// frame arrives once, whole, and each producer's frames in the order it appended them.
TEST(FrameLog, FramesOfConcurrentProducersArriveOnceAndInEachProducersOrder) {
    const int kProducers = 4;
    const uint32_t kFrames = 40000;
    CFrameLog log;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back([&, producer] {
            std::string payload;
            for (uint32_t n = 0; n < kFrames; ++n) {
                // Now and then a frame larger than a block.
                const size_t size = n % 997 == 0 ? CFrameLog::kBlockBytes + 5 : 8 + n % 300;
                payload.assign(size, static_cast<char>(n));
                std::memcpy(&payload[0], &n, sizeof n);
                append(log, producer, payload, n);
            }
            --running;
        });
    }
    std::vector<uint32_t> next(kProducers, 0);
    bool wrong = false;
    auto consume = [&] {
        for (CFrameLog::Run run = log.take(); !run.empty(); run = log.take()) {
            CFrameLog::visitFrames(run.data, run.size, [&](size_t start, size_t end) {
                CFrameCodec::HeaderFields fields;
                const unsigned char* frame = run.data + start;
                if (end > run.size || !CFrameCodec::readHeaderFields(frame + 1, frame[0], fields))
                    return void(wrong = true);
                uint32_t n = 0;
                std::memcpy(&n, frame + 1 + frame[0], sizeof n);
                const int producer = static_cast<int>(fields.type);
                if (producer < 0 || producer >= kProducers || n != next[producer] ||
                    fields.timestamp != n || end - start != 1u + frame[0] + fields.length)
                    wrong = true;
                else
                    ++next[producer];
            });
            log.release();
        }
    };
    while (running.load() > 0 && !wrong) consume();
    for (std::thread& thread : producers) thread.join();
    consume();
    EXPECT_FALSE(wrong);
    for (int producer = 0; producer < kProducers; ++producer)
        EXPECT_EQ(next[producer], kFrames) << "producer " << producer;
    EXPECT_EQ(log.waitingBytes(), 0u);
}

}  // namespace
