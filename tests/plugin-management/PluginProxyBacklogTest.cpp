// The proxy's way between plugins, host sink and backlog, with a fake sink that has a limit and
// a fake recorder that keeps its backlog in memory. The sink's queue stands for the bytes
// waiting for the host: the test's host takes from its front, and the test plays the
// controller that answers a drain request once the queue is below half the limit. Every
// message must reach the host once, in the order the plugin sent it, however divert and
// replay interleave.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CHostMessageSink.h"
#include "CMessageRecorder.h"
#include "PluginProxy.h"
#include "ScopedTimestampSource.h"

using TargetAgent::PluginInterface::CHostMessageSink;
using TargetAgent::PluginInterface::MessageType;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::PluginManagement::PluginProxy;

namespace {

std::string textOf(const ProtocolMessage& message) {
    return std::string(reinterpret_cast<const char*>(message.getPayloadData()),
                       static_cast<size_t>(message.getMessageLength()));
}

ProtocolMessage* recordOf(std::string text) {
    return new ProtocolMessage(static_cast<MessageType>(7), static_cast<int>(text.size()),
                               reinterpret_cast<unsigned char*>(&text[0]), 1);
}

// Counts a message as its payload bytes; a limit of `limit` bytes, resume mark at half.
class FakeSink : public CHostMessageSink {
public:
    explicit FakeSink(size_t limit) : mLimit(limit) {}

    void sendMessage(const ProtocolMessage* message) override {
        std::unique_ptr<const ProtocolMessage> owned(message);
        mQueue.push_back(textOf(*message));
        mWaiting += mQueue.back().size();
        mPeak = std::max(mPeak, mWaiting);
    }
    bool hasRoomFor(const ProtocolMessage& message) const override {
        return mWaiting + static_cast<size_t>(message.getMessageLength()) <= mLimit;
    }
    size_t replayAllowance() const override {
        return mWaiting >= mLimit / 2 ? 0 : mLimit / 2 - mWaiting;
    }
    bool requestDrainSignal() override {
        mDrainRequested = true;
        return true;
    }

    // The host takes up to `count` messages.
    void hostReads(size_t count) {
        for (; count > 0 && !mQueue.empty(); --count) {
            mWaiting -= mQueue.front().size();
            mDelivered.push_back(mQueue.front());
            mQueue.pop_front();
        }
    }
    // The controller's part: the drain signal, once the waiting bytes are below the mark.
    bool drainSignalDue() {
        if (!mDrainRequested || mWaiting >= mLimit / 2) return false;
        mDrainRequested = false;
        return true;
    }
    // The connection goes: what waited for the host is dropped with it.
    void loseConnection() {
        mDropped.insert(mDropped.end(), mQueue.begin(), mQueue.end());
        mQueue.clear();
        mWaiting = 0;
        mDrainRequested = false;
    }
    bool idle() const { return mQueue.empty(); }

    std::vector<std::string> mDelivered;
    std::vector<std::string> mDropped;
    size_t mPeak = 0;

private:
    const size_t mLimit;
    std::deque<std::string> mQueue;
    size_t mWaiting = 0;
    bool mDrainRequested = false;
};

// A backlog in memory with the recorder's contract: records join its end, replaySome hands
// the oldest on to the host sink.
class FakeRecorder : public TargetAgent::MessageRecorder::CMessageRecorder {
public:
    FakeRecorder(CHostMessageSink* sink, std::vector<std::string>& journal)
        : CMessageRecorder(nullptr, sink), mSink(sink), mJournal(journal) {}

    void recordMessage(const ProtocolMessage* message, bool) override {
        mBacklog.push_back(textOf(*message));
    }
    bool replaySome(size_t maxBytes) override {
        if (mFailReplay) throw std::runtime_error("replay failed");
        size_t handed = 0;
        do {
            if (mBacklog.empty()) break;
            handed += mBacklog.front().size();
            mSink->sendMessage(recordOf(mBacklog.front()));
            mBacklog.pop_front();
        } while (handed < maxBytes);
        mJournal.push_back("replaySome");
        return !mBacklog.empty();
    }
    void resumeBuffering() override { mJournal.push_back("resumeBuffering"); }
    Poco::File* fileFactory() override { return nullptr; }

    std::deque<std::string> mBacklog;
    bool mFailReplay = false;

private:
    CHostMessageSink* mSink;
    std::vector<std::string>& mJournal;
};

class PluginProxyBacklogTest : public ::testing::Test {
protected:
    static constexpr size_t kLimit = 40;  // bytes; each message is 4 ("m000")

    PluginProxyBacklogTest() : recorder(&sink, journal) {
        proxy.setHostSink(&sink);
        proxy.setMessageRecorder(&recorder);
    }

    static std::string name(int index) {
        std::string digits = std::to_string(index);
        return "m" + std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
    }
    void send(int index) {
        std::string text = name(index);
        proxy.sendMessage(static_cast<MessageType>(7), static_cast<int>(text.size()),
                          reinterpret_cast<unsigned char*>(&text[0]));
    }
    // What the controller does between plugin sends: the drain signals that are due.
    void pump() {
        while (sink.drainSignalDue()) proxy.onHostQueueDrained();
    }
    // The host reads everything until the proxy sends live again.
    void hostCatchesUp() {
        for (int turn = 0; turn < 10000 && (proxy.isBacklogPending() || !sink.idle()); ++turn) {
            sink.hostReads(3);
            pump();
        }
    }
    static std::vector<std::string> names(int first, int end) {
        std::vector<std::string> all;
        for (int index = first; index < end; ++index) all.push_back(name(index));
        return all;
    }

    TargetAgent::Testing::ScopedTimestampSource now{1000};
    std::vector<std::string> journal;
    FakeSink sink{kLimit};
    FakeRecorder recorder;
    PluginProxy proxy;
};

struct SlowHostCase {
    const char* name;
    int backlogAtConnection;  // messages recorded while no host was there
    int sends;
    int readsPerTenSends;  // how fast the host reads against the plugin's sending
};

void PrintTo(const SlowHostCase& param, std::ostream* out) { *out << param.name; }

class ProxySlowHostTest : public PluginProxyBacklogTest,
                          public ::testing::WithParamInterface<SlowHostCase> {};

TEST_P(ProxySlowHostTest, EveryMessageArrivesOnceInOrderAndTheQueueStaysBounded) {
    const SlowHostCase& param = GetParam();
    for (int index = 0; index < param.backlogAtConnection; ++index) send(index);
    proxy.onHostConnectionEstablished();
    for (int index = param.backlogAtConnection; index < param.backlogAtConnection + param.sends;
         ++index) {
        send(index);
        if (index % 10 < param.readsPerTenSends) sink.hostReads(1);
        pump();
    }
    hostCatchesUp();
    EXPECT_FALSE(proxy.isBacklogPending());
    EXPECT_EQ(sink.mDelivered, names(0, param.backlogAtConnection + param.sends));
    EXPECT_LE(sink.mPeak, kLimit);
    // Once caught up, messages go straight to the host again.
    send(999);
    EXPECT_EQ(recorder.mBacklog.size(), 0u);
    sink.hostReads(1);
    EXPECT_EQ(sink.mDelivered.back(), name(999));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySlowHostTest,
    ::testing::Values(SlowHostCase{"HostKeepsUp", 0, 200, 10},
                      SlowHostCase{"HostReadsHalfAsFast", 0, 300, 5},
                      SlowHostCase{"HostReadsATenth", 0, 300, 1},
                      SlowHostCase{"HostReadsNothingWhileThePluginSends", 0, 200, 0},
                      // Diverting starts while the connection's own replay is still going on.
                      SlowHostCase{"BacklogAtConnectionAndASlowHost", 50, 300, 3},
                      SlowHostCase{"BacklogAtConnectionAndAHostKeepingUp", 50, 100, 10}),
    [](const ::testing::TestParamInfo<SlowHostCase>& info) { return info.param.name; });

TEST_F(PluginProxyBacklogTest, TheBacklogBeginsWithTheMessageThatFoundNoRoom) {
    proxy.onHostConnectionEstablished();
    journal.clear();
    const int fits = static_cast<int>(kLimit / 4);
    for (int index = 0; index <= fits; ++index) send(index);
    EXPECT_TRUE(proxy.isBacklogPending());
    EXPECT_EQ(journal, std::vector<std::string>{"resumeBuffering"});
    EXPECT_EQ(recorder.mBacklog, std::deque<std::string>{name(fits)});
    // Diverting: no second mark however many follow.
    send(fits + 1);
    EXPECT_EQ(journal, std::vector<std::string>{"resumeBuffering"});
}

TEST_F(PluginProxyBacklogTest, AHostLostWhileDivertingLeavesTheBacklogToTheNextHost) {
    proxy.onHostConnectionEstablished();
    for (int index = 0; index < 30; ++index) send(index);
    ASSERT_TRUE(proxy.isBacklogPending());
    sink.hostReads(2);
    journal.clear();
    // The controller tells the proxy first, then drops what the connection had queued.
    proxy.onHostConnectionLost();
    sink.loseConnection();
    EXPECT_EQ(journal, std::vector<std::string>{}) << "the backlog must not get a new start";
    for (int index = 30; index < 40; ++index) send(index);

    proxy.onHostConnectionEstablished();
    hostCatchesUp();
    std::vector<std::string> arrived = sink.mDelivered;
    arrived.insert(arrived.begin() + 2, sink.mDropped.begin(), sink.mDropped.end());
    EXPECT_EQ(arrived, names(0, 40));
    EXPECT_EQ(std::vector<std::string>(sink.mDelivered.begin() + 2, sink.mDelivered.end()),
              names(10, 40))
        << "the second host gets the whole backlog";
}

TEST_F(PluginProxyBacklogTest, AReplayThatFailsLetsTheLiveStreamGoOn) {
    send(0);
    recorder.mFailReplay = true;
    proxy.onHostConnectionEstablished();
    EXPECT_FALSE(proxy.isBacklogPending());
    send(1);
    sink.hostReads(1);
    EXPECT_EQ(sink.mDelivered, std::vector<std::string>{name(1)});
}

// A sink that queues nothing (the default flow control) takes the whole replay at once.
TEST_F(PluginProxyBacklogTest, ASinkWithoutDrainSignalTakesTheReplayInOneGo) {
    struct PlainSink : CHostMessageSink {
        void sendMessage(const ProtocolMessage* message) override {
            texts.push_back(textOf(*message));
            delete message;
        }
        std::vector<std::string> texts;
    } plain;
    FakeRecorder plainRecorder(&plain, journal);
    PluginProxy plainProxy;
    plainProxy.setHostSink(&plain);
    plainProxy.setMessageRecorder(&plainRecorder);
    for (int index = 0; index < 5; ++index) plainRecorder.mBacklog.push_back(name(index));
    plainProxy.onHostConnectionEstablished();
    EXPECT_FALSE(plainProxy.isBacklogPending());
    EXPECT_EQ(plain.texts, names(0, 5));
}

}  // namespace
