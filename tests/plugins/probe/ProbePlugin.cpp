// The probe: a test plugin that writes every call the agent makes into a call log and answers
// host messages, so tests can see what reached which plugin.
//
// Properties:
//   CallLog        file that gets one line per call (lines from before setConfiguration are
//                  written once the file is known)
//   Tag            name used in replies (default "probe")
//   MessageType    the declared type, a number (default 20)
//   SendOnConnect  payload sent from onHostConnectionEstablished
//   SendOnLost     payload sent from onHostConnectionLost
//   StopStallMs    stop() takes this long before it returns (default 0): a plugin that does
//                  not stop
//
// Call log lines: "factory <instance address, decimal>", "setConfiguration",
// "property <key>=<value>" (ascending keys), "start", "stop", "getMessageType",
// "onMessageReceived <length> <payload>", "onHostConnectionEstablished",
// "onHostConnectionLost".
//
// A host message "burst <threads> <count>" starts that many threads, each sending `count`
// messages burstPayload(tag, thread, sequence) at once; "stall <ms>" keeps the call (and so the
// agent's event loop, which delivers host messages) busy for that long, a handler that hangs;
// any other message is answered with "<tag> got <payload>". Both go out with the declared type.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BurstPayload.h"
#include "TargetAgentPluginInterface.h"

namespace {

using TargetAgent::PluginInterface::CMessageDispatcher;
using TargetAgent::PluginInterface::MessageType;

std::string property(const std::map<std::string, std::string>& properties, const char* key,
                     const std::string& fallback) {
    auto found = properties.find(key);
    return found != properties.end() ? found->second : fallback;
}

class ProbePlugin : public TargetAgent::PluginInterface::TargetAgentPluginInterface {
public:
    explicit ProbePlugin(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {
        note("factory " + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    }

    void start() override { note("start"); }

    void stop() override {
        note("stop");
        if (mStopStallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mStopStallMs));
        joinSenders();
    }

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        {
            std::lock_guard<std::mutex> lock(mLogMutex);
            mCallLogPath = property(properties, "CallLog", "");
        }
        mTag = property(properties, "Tag", "probe");
        mType =
            static_cast<MessageType>(std::atoi(property(properties, "MessageType", "20").c_str()));
        mSendOnConnect = property(properties, "SendOnConnect", "");
        mSendOnLost = property(properties, "SendOnLost", "");
        mStopStallMs = std::atol(property(properties, "StopStallMs", "0").c_str());
        note("setConfiguration");
        for (const auto& entry : properties) note("property " + entry.first + "=" + entry.second);
    }

    void onMessageReceived(int length, unsigned char* payload) override {
        const std::string text(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
        note("onMessageReceived " + std::to_string(length) + " " + text);
        int threads = 0, count = 0, stallMs = 0;
        if (std::sscanf(text.c_str(), "burst %d %d", &threads, &count) == 2) {
            startBurst(threads, count);
        } else if (std::sscanf(text.c_str(), "stall %d", &stallMs) == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            send(mTag + " stalled");
        } else {
            send(mTag + " got " + text);
        }
    }

    void onHostConnectionEstablished() override {
        note("onHostConnectionEstablished");
        if (!mSendOnConnect.empty()) send(mSendOnConnect);
    }

    void onHostConnectionLost() override {
        note("onHostConnectionLost");
        if (!mSendOnLost.empty()) send(mSendOnLost);
    }

    MessageType getMessageType() override {
        note("getMessageType");
        return mType;
    }

private:
    void send(const std::string& text) const {
        mDispatcher->sendMessage(mType, static_cast<int>(text.size()),
                                 reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())));
    }

    void startBurst(int threads, int count) {
        joinSenders();
        std::lock_guard<std::mutex> lock(mSendersMutex);
        for (int thread = 0; thread < threads; ++thread) {
            mSenders.emplace_back([this, thread, count] {
                for (int sequence = 0; sequence < count; ++sequence)
                    send(TargetAgent::Testing::burstPayload(mTag, thread, sequence));
            });
        }
    }

    void joinSenders() {
        std::lock_guard<std::mutex> lock(mSendersMutex);
        for (std::thread& sender : mSenders) sender.join();
        mSenders.clear();
    }

    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(mLogMutex);
        mPending.push_back(line);
        if (mCallLogPath.empty()) return;
        std::ofstream out(mCallLogPath, std::ios::app);
        for (const std::string& pending : mPending) out << pending << '\n';
        mPending.clear();
    }

    CMessageDispatcher* const mDispatcher;
    std::string mTag = "probe";
    MessageType mType = TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_20;
    std::string mSendOnConnect;
    std::string mSendOnLost;
    long mStopStallMs = 0;
    std::mutex mLogMutex;
    std::string mCallLogPath;
    std::vector<std::string> mPending;
    std::mutex mSendersMutex;
    std::vector<std::thread> mSenders;
};

}  // namespace

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    CMessageDispatcher* dispatcher, TargetAgent::PluginInterface::CTimestampProvider*) {
    return new ProbePlugin(dispatcher);
}
