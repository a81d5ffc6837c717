#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CAsyncChannel.h"
#include "CLogger.h"

using TargetAgent::logger::CAsyncChannel;
using TargetAgent::logger::CLogger;

namespace {

// An output that takes its time per line, or blocks until released.
class SlowChannel : public Poco::Channel {
public:
    explicit SlowChannel(bool blocks) : mBlocks(blocks) {}
    void log(const Poco::Message&) override {
        if (mBlocks)
            mRelease.wait();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++mWritten;
    }
    int written() const { return mWritten; }
    void release() { mRelease.set(); }

private:
    bool mBlocks;
    Poco::Event mRelease{Poco::Event::EVENT_MANUALRESET};
    std::atomic<int> mWritten{0};
};

Poco::AutoPtr<SlowChannel> attachAsync(bool blocks, size_t queueLimit = 1000) {
    Poco::AutoPtr<SlowChannel> output(new SlowChannel(blocks));
    Poco::Logger::root().setChannel(new CAsyncChannel(output, queueLimit));
    return output;
}

CAsyncChannel& rootAsync() {
    return dynamic_cast<CAsyncChannel&>(*Poco::Logger::root().getChannel());
}

void logLines(int count) {
    Poco::Logger& logger = Poco::Logger::get("DrainTest");
    logger.setChannel(Poco::Logger::root().getChannel());
    for (int i = 0; i < count; ++i) logger.information("line");
}

TEST(DrainOutputs, WritesEveryQueuedLineBeforeReturning) {
    Poco::AutoPtr<SlowChannel> output = attachAsync(false);
    logLines(200);
    ASSERT_LT(output->written(), 200);  // the asynchronous stage is still behind
    CLogger::drainOutputs(10000);
    EXPECT_EQ(output->written(), 200);
}

// A stuck output must not hold the process on its way out.
TEST(DrainOutputs, GivesUpAfterTheTimeOut) {
    Poco::AutoPtr<SlowChannel> output = attachAsync(true);
    logLines(3);
    const auto start = std::chrono::steady_clock::now();
    CLogger::drainOutputs(200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(output->written(), 0);
    output->release();
}

// A stuck output holds at most the queue's limit; the rest is counted, and reported once the
// writer has caught up.
TEST(DrainOutputs, AFullQueueDropsAndCountsWhatDoesNotFit) {
    Poco::AutoPtr<SlowChannel> output = attachAsync(true, 10);
    logLines(50);
    // The writer may have taken the first line before it blocked.
    const auto dropped = rootAsync().droppedMessages();
    EXPECT_GE(dropped, 39u);
    EXPECT_LE(dropped, 40u);
    output->release();
    // The report is queued while the last line is written: the second drain waits for it.
    CLogger::drainOutputs(10000);
    CLogger::drainOutputs(10000);
    // Every line that fitted, then the report of the dropped ones.
    EXPECT_EQ(output->written(), static_cast<int>(50 - dropped) + 1);
}

// Lines logged after the chain was closed still reach the output.
TEST(DrainOutputs, LinesAfterACloseAreStillWritten) {
    Poco::AutoPtr<SlowChannel> output = attachAsync(false);
    logLines(5);
    Poco::Logger::root().getChannel()->close();
    EXPECT_EQ(output->written(), 5);
    logLines(3);
    CLogger::drainOutputs(10000);
    EXPECT_EQ(output->written(), 8);
}

TEST(DrainOutputs, ReturnsAtOnceWithoutAnyChain) {
    Poco::Logger::root().setChannel(nullptr);
    CLogger::drainOutputs(10000);
}

}  // namespace
