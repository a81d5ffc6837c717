// A plugin that, on every host connection, sends Count messages of PayloadSize bytes as fast
// as it can. Each payload starts with its sequence number (8 bytes, little endian), so that the
// host can check that nothing was lost or reordered, followed (payloads of 12 bytes or more) by
// the burst it belongs to (4 bytes, little endian; it differs from one connection to the next).
// The producer of a burst checks before every message that its connection still lasts: one
// message of a burst may still come after the connection changed.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TargetAgentPluginInterface.h"

namespace {

using TargetAgent::PluginInterface::CMessageDispatcher;
using TargetAgent::PluginInterface::CTimestampProvider;
using TargetAgent::PluginInterface::MessageType;

const size_t kSequenceBytes = 8;
const size_t kBurstBytes = 4;

void putLittleEndian(std::vector<unsigned char>& payload, size_t at, uint64_t value, size_t bytes) {
    for (size_t byte = 0; byte < bytes; ++byte)
        payload[at + byte] = static_cast<unsigned char>(value >> (8 * byte));
}

long propertyOr(const std::map<std::string, std::string>& properties, const char* name,
                long fallback) {
    auto found = properties.find(name);
    return found == properties.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 10);
}

class HostProducerPlugin : public TargetAgent::PluginInterface::TargetAgentPluginInterface {
public:
    explicit HostProducerPlugin(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}
    ~HostProducerPlugin() { stopProducing(); }

    void start() override {}
    void stop() override { stopProducing(); }

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        mCount = propertyOr(properties, "Count", 100000);
        const long size = propertyOr(properties, "PayloadSize", 64);
        mPayloadSize =
            size < static_cast<long>(kSequenceBytes) ? kSequenceBytes : static_cast<size_t>(size);
        mType = static_cast<MessageType>(propertyOr(properties, "MessageType", 5));
    }

    void onMessageReceived(int, unsigned char*) override {}

    void onHostConnectionEstablished() override {
        // Called on the agent's event loop under the agent's plugin lock: the sending happens
        // on a thread of its own, and an older producer still waiting for that lock is told
        // to end instead of being joined here. The call may come after stop().
        std::lock_guard<std::mutex> lock(mProducersMutex);
        if (mStopping) return;
        const unsigned generation = ++mGeneration;
        mProducers.emplace_back(&HostProducerPlugin::produce, this, generation);
    }

    void onHostConnectionLost() override { ++mGeneration; }

    MessageType getMessageType() override { return mType; }

private:
    void produce(unsigned generation) {
        std::vector<unsigned char> payload(mPayloadSize, 0x5A);
        if (payload.size() >= kSequenceBytes + kBurstBytes)
            putLittleEndian(payload, kSequenceBytes, generation, kBurstBytes);
        for (uint64_t sequence = 0;
             sequence < static_cast<uint64_t>(mCount) && !mStopping && mGeneration == generation;
             ++sequence) {
            putLittleEndian(payload, 0, sequence, kSequenceBytes);
            mDispatcher->sendMessage(mType, static_cast<int>(payload.size()), payload.data());
        }
    }

    // Joins outside the lock: a producer may be waiting for the agent's plugin lock, which the
    // event loop holds while it waits for this one in onHostConnectionEstablished.
    void stopProducing() {
        std::vector<std::thread> producers;
        {
            std::lock_guard<std::mutex> lock(mProducersMutex);
            mStopping = true;
            producers.swap(mProducers);
        }
        for (std::thread& producer : producers)
            if (producer.joinable()) producer.join();
    }

    CMessageDispatcher* mDispatcher;
    long mCount = 100000;
    size_t mPayloadSize = 64;
    MessageType mType = static_cast<MessageType>(5);
    std::atomic<bool> mStopping{false};
    std::atomic<unsigned> mGeneration{0};
    std::mutex mProducersMutex;
    std::vector<std::thread> mProducers;
};

}  // namespace

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    CMessageDispatcher* dispatcher, CTimestampProvider*) {
    return new HostProducerPlugin(dispatcher);
}
