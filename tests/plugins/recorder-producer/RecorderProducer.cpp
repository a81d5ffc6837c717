// A test plugin that sends numbered messages on command. Payload: the sequence number as
// "%08u" (counting from 0 over the plugin's life), padded with 'x' to the requested size.
// Properties (all optional):
//   Type          message type it sends and takes commands of (default 7)
//   StartCount    messages sent from start(), before the host connection exists (default 0)
//   Size          payload size of the StartCount messages (default 16)
//   ProgressFile  rewritten with "sent <total>\n" after every batch
// Commands (messages of its type, from the host or a command-and-control client):
//   "send <count> <size>"  sends count messages of size bytes, at once, from the caller's thread
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "TargetAgentPluginInterface.h"

namespace {

using TargetAgent::PluginInterface::CMessageDispatcher;
using TargetAgent::PluginInterface::CTimestampProvider;
using TargetAgent::PluginInterface::MessageType;
using TargetAgent::PluginInterface::TargetAgentPluginInterface;

class RecorderProducer : public TargetAgentPluginInterface {
public:
    explicit RecorderProducer(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        mType = static_cast<MessageType>(number(properties, "Type", 7));
        mStartCount = number(properties, "StartCount", 0);
        mStartSize = number(properties, "Size", 16);
        auto file = properties.find("ProgressFile");
        if (file != properties.end()) mProgressFile = file->second;
    }

    void start() override { sendBatch(mStartCount, mStartSize); }
    void stop() override {}

    void onMessageReceived(int length, unsigned char* payload) override {
        const std::string text(reinterpret_cast<const char*>(payload),
                               length > 0 ? static_cast<size_t>(length) : 0);
        unsigned long count = 0, size = 0;
        if (std::sscanf(text.c_str(), "send %lu %lu", &count, &size) == 2) sendBatch(count, size);
    }

    void onHostConnectionEstablished() override {}
    void onHostConnectionLost() override {}
    MessageType getMessageType() override { return mType; }

private:
    static unsigned long number(const std::map<std::string, std::string>& properties,
                                const std::string& key, unsigned long fallback) {
        auto it = properties.find(key);
        return it == properties.end() ? fallback : std::strtoul(it->second.c_str(), nullptr, 10);
    }

    void sendBatch(unsigned long count, unsigned long size) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (size < 8) size = 8;
        std::string payload(size, 'x');
        char number[16];
        for (unsigned long i = 0; i < count; ++i) {
            std::snprintf(number, sizeof(number), "%08lu", mSent++);
            payload.replace(0, 8, number, 8);
            mDispatcher->sendMessage(mType, static_cast<int>(payload.size()),
                                     reinterpret_cast<unsigned char*>(&payload[0]));
        }
        reportProgress();
    }

    // Written beside and renamed, so that a reader never sees half a line.
    void reportProgress() const {
        if (mProgressFile.empty()) return;
        const std::string partial = mProgressFile + ".new";
        if (FILE* file = std::fopen(partial.c_str(), "w")) {
            std::fprintf(file, "sent %lu\n", mSent);
            std::fclose(file);
            std::rename(partial.c_str(), mProgressFile.c_str());
        }
    }

    CMessageDispatcher* mDispatcher;
    MessageType mType = static_cast<MessageType>(7);
    unsigned long mStartCount = 0;
    unsigned long mStartSize = 16;
    std::string mProgressFile;
    unsigned long mSent = 0;
    std::mutex mMutex;
};

}  // namespace

extern "C" TargetAgentPluginInterface* createPluginInstance(CMessageDispatcher* dispatcher,
                                                            CTimestampProvider*) {
    return new RecorderProducer(dispatcher);
}
