// Plugin threads send without the proxy's lock while the host comes and goes: every message
// reaches either the host or the backlog, once, each thread's in its order, and none reaches
// a host after the proxy has been told that the host is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

const uint32_t kThreads = 4;

struct Numbered {
    uint32_t thread;
    uint32_t number;
};

Numbered numberedOf(const ProtocolMessage& message) {
    Numbered numbered{};
    std::memcpy(&numbered, message.getPayloadData(), sizeof numbered);
    return numbered;
}

// Keeps what arrives, per sending thread, and counts what arrives while no host is there.
class Journal {
public:
    void keep(const ProtocolMessage& message) {
        const Numbered numbered = numberedOf(message);
        std::lock_guard<std::mutex> lock(mMutex);
        mNumbers[numbered.thread].push_back(numbered.number);
        ++total;
    }
    std::vector<uint32_t> numbersOf(uint32_t thread) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mNumbers[thread];
    }

    std::atomic<uint64_t> total{0};

private:
    std::mutex mMutex;
    std::vector<uint32_t> mNumbers[kThreads];
};

class GateSink : public CHostMessageSink {
public:
    void sendMessage(const ProtocolMessage* message) override {
        std::unique_ptr<const ProtocolMessage> owned(message);
        if (!connected.load()) ++late;
        journal.keep(*message);
    }
    std::atomic<bool> connected{false};
    std::atomic<int> late{0};
    Journal journal;
};

class GateRecorder : public TargetAgent::MessageRecorder::CMessageRecorder {
public:
    explicit GateRecorder(CHostMessageSink* sink) : CMessageRecorder(nullptr, sink) {}
    void recordMessage(const ProtocolMessage* message, bool) override { journal.keep(*message); }
    // The backlog stays: what was recorded is checked as recorded.
    bool replaySome(size_t) override { return false; }
    void resumeBuffering() override {}
    Poco::File* fileFactory() override { return nullptr; }
    Journal journal;
};

// Waits until `count` has grown by `more`; false after a generous bound (a send that hangs).
bool grows(const std::atomic<uint64_t>& count, uint64_t more) {
    const uint64_t target = count.load() + more;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count.load() < target)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

TEST(PluginProxyGate, NoSendReachesAHostAfterItIsGoneAndNoneIsLostOrRepeated) {
    TargetAgent::Testing::ScopedTimestampSource now{1000};
    GateSink sink;
    GateRecorder recorder(&sink);
    PluginProxy proxy;
    proxy.setHostSink(&sink);
    proxy.setMessageRecorder(&recorder);
    std::atomic<bool> stop{false};
    std::vector<uint32_t> sent(kThreads, 0);
    std::vector<std::thread> threads;
    for (uint32_t thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            uint32_t number = 0;
            for (; !stop.load(); ++number) {
                Numbered numbered{thread, number};
                proxy.sendMessage(static_cast<MessageType>(7), sizeof numbered,
                                  reinterpret_cast<unsigned char*>(&numbered));
            }
            sent[thread] = number;
        });
    }
    // Each window, with a host and without, lasts until messages have gone its way.
    for (int round = 0; round < 300; ++round) {
        sink.connected = true;
        proxy.onHostConnectionEstablished();
        ASSERT_TRUE(grows(sink.journal.total, 20)) << "round " << round;
        proxy.onHostConnectionLost();
        // Told: from now on nothing may reach this host.
        sink.connected = false;
        ASSERT_TRUE(grows(recorder.journal.total, 20)) << "round " << round;
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(sink.late.load(), 0);
    for (uint32_t thread = 0; thread < kThreads; ++thread) {
        // Each way keeps the thread's order, and the two together hold every message once.
        const std::vector<uint32_t> hosted = sink.journal.numbersOf(thread);
        const std::vector<uint32_t> recorded = recorder.journal.numbersOf(thread);
        EXPECT_TRUE(std::is_sorted(hosted.begin(), hosted.end())) << "thread " << thread;
        EXPECT_TRUE(std::is_sorted(recorded.begin(), recorded.end())) << "thread " << thread;
        std::vector<uint32_t> all(hosted);
        all.insert(all.end(), recorded.begin(), recorded.end());
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), sent[thread]) << "thread " << thread;
        for (uint32_t number = 0; number < sent[thread]; ++number)
            ASSERT_EQ(all[number], number) << "thread " << thread;
    }
}

}  // namespace
