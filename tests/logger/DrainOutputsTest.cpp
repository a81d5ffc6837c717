#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CLogger.h"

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

Poco::AutoPtr<SlowChannel> attachAsync(bool blocks) {
    Poco::AutoPtr<SlowChannel> output(new SlowChannel(blocks));
    Poco::Logger::root().setChannel(new Poco::AsyncChannel(output));
    return output;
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

TEST(DrainOutputs, ReturnsAtOnceWithoutAnyChain) {
    Poco::Logger::root().setChannel(nullptr);
    CLogger::drainOutputs(10000);
}

}  // namespace
