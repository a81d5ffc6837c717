// resource-monitor: samples CPU load and memory from /proc every SampleRate milliseconds on
// its own thread and sends each sample as one MSG_TYPE_RESOURCE_MONITOR (2) message.
//
// Payload (ASCII, no terminator, fields separated by one blank, always in this order):
//
//   cpu=<load> mem_total_kb=<total> mem_available_kb=<available>
//
//   cpu               CPU load of all cores over the last period, in percent with exactly one
//                     decimal ("0.0" to "100.0"; the point is always '.')
//   mem_total_kb      MemTotal of /proc/meminfo, in kB
//   mem_available_kb  MemAvailable of /proc/meminfo, in kB (estimated from MemFree + Buffers +
//                     Cached on kernels without it)
//
//   e.g. "cpu=12.5 mem_total_kb=16303412 mem_available_kb=9876543"
//
// Timestamps come from the agent's timestamp source and rise strictly from one message to the
// next. Properties: SampleRate, the period in milliseconds (1 to 3600000, default 1000).
// Host messages are ignored.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ResourceSampler.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Plugins {

using PluginInterface::CMessageDispatcher;
using PluginInterface::CTimestampProvider;
using PluginInterface::MessageType;

namespace {

const unsigned kDefaultSampleRateMs = 1000;
const unsigned kMaxSampleRateMs = 3600000;

// A whole number of milliseconds in range, or the default (reported on standard error).
unsigned parseSampleRate(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && text[0] != '-' && value >= 1 && value <= kMaxSampleRateMs)
        return static_cast<unsigned>(value);
    std::fprintf(stderr, "resource-monitor: invalid SampleRate \"%s\", using %u ms\n", text.c_str(),
                 kDefaultSampleRateMs);
    return kDefaultSampleRateMs;
}

}  // namespace

class ResourceMonitorPlugin : public PluginInterface::TargetAgentPluginInterface {
public:
    ResourceMonitorPlugin(CMessageDispatcher* dispatcher, CTimestampProvider* timestampProvider)
        : mDispatcher(dispatcher), mTimestampProvider(timestampProvider) {}

    void start() override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mThread.joinable()) return;
        mStopping = false;
        mThread = std::thread(&ResourceMonitorPlugin::run, this);
    }

    // Joins the sampling thread, so nothing is sent once stop() has returned.
    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        if (mThread.joinable()) mThread.join();
    }

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        auto rate = properties.find("SampleRate");
        if (rate != properties.end()) mSampleRateMs = parseSampleRate(rate->second);
    }

    void onMessageReceived(int, unsigned char*) override {}
    // Samples taken while no host is connected are kept by the agent and sent later.
    void onHostConnectionEstablished() override {}
    void onHostConnectionLost() override {}
    MessageType getMessageType() override {
        return Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "res-monitor");
        ResourceSampler sampler;
        const std::chrono::milliseconds period(mSampleRateMs);
        auto due = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mWake.wait_until(lock, due, [this] { return mStopping; })) {
            lock.unlock();
            std::string payload;
            if (sampler.sample(payload)) send(payload);
            lock.lock();
            // Keeps the period without drift; after a stall it restarts from now.
            const auto now = std::chrono::steady_clock::now();
            due = due + period > now ? due + period : now + period;
        }
    }

    void send(const std::string& payload) {
        unsigned long long timestamp = mTimestampProvider->createTimestamp();
        // Strictly rising, and never 0 (which would ask the agent for its own time).
        if (timestamp <= mLastTimestamp) timestamp = mLastTimestamp + 1;
        mLastTimestamp = timestamp;
        mDispatcher->sendMessage(
            getMessageType(), static_cast<int>(payload.size()),
            reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data())), timestamp);
    }

    CMessageDispatcher* const mDispatcher;
    CTimestampProvider* const mTimestampProvider;
    unsigned mSampleRateMs = kDefaultSampleRateMs;
    unsigned long long mLastTimestamp = 0;  // sampling thread only
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace Plugins
}  // namespace TargetAgent

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    TargetAgent::PluginInterface::CMessageDispatcher* dispatcher,
    TargetAgent::PluginInterface::CTimestampProvider* timestampProvider) {
    return new TargetAgent::Plugins::ResourceMonitorPlugin(dispatcher, timestampProvider);
}
