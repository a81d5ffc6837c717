// A test plugin that sends a numbered sequence at a steady rate: payload "seq=<n>" (n from 0),
// optionally padded with '.' to PadTo bytes. Properties (all optional):
//   Type          message type of the sequence and of the host messages it takes (default 7)
//   Rate          messages per second; 0 sends as fast as the agent takes them (default 100)
//   Count         messages to send before stopping; 0 never stops by itself (default 0)
//   PadTo         payload size in bytes (default 0: no padding)
//   ProgressFile  where to report what was sent (ProducerProgress format; default none)
// Host messages of its type: "stop" ends the sequence; anything else is answered with
// "echo:" followed by the payload.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "ProducerProgress.h"
#include "SequencePayload.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Testing {

using PluginInterface::CMessageDispatcher;
using PluginInterface::CTimestampProvider;
using PluginInterface::MessageType;
using PluginInterface::TargetAgentPluginInterface;

class SequenceProducer : public TargetAgentPluginInterface {
public:
    explicit SequenceProducer(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}
    ~SequenceProducer() { stop(); }

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        mType = static_cast<MessageType>(number(properties, "Type", 7));
        mRate = number(properties, "Rate", 100);
        mCount = number(properties, "Count", 0);
        mPadTo = static_cast<size_t>(number(properties, "PadTo", 0));
        auto file = properties.find("ProgressFile");
        if (file != properties.end()) mProgressFile = file->second;
    }

    void start() override {
        if (mThread.joinable()) return;
        mStopRequested = false;
        mThread = std::thread([this] { run(); });
    }

    void stop() override {
        mStopRequested = true;
        if (mThread.joinable()) mThread.join();
    }

    void onMessageReceived(int length, unsigned char* payload) override {
        const std::string text(reinterpret_cast<const char*>(payload),
                               length > 0 ? static_cast<size_t>(length) : 0);
        if (text == "stop") {
            mStopRequested = true;
            return;
        }
        send("echo:" + text);
    }

    void onHostConnectionEstablished() override { mOnline = true; }
    void onHostConnectionLost() override { mOnline = false; }
    MessageType getMessageType() override { return mType; }

private:
    using Clock = std::chrono::steady_clock;

    static unsigned long long number(const std::map<std::string, std::string>& properties,
                                     const std::string& key, unsigned long long fallback) {
        auto it = properties.find(key);
        return it == properties.end() ? fallback : std::strtoull(it->second.c_str(), nullptr, 10);
    }

    void send(const std::string& payload) const {
        mDispatcher->sendMessage(
            mType, static_cast<int>(payload.size()),
            reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data())));
    }

    void report(bool done) const {
        if (mProgressFile.empty()) return;
        ProducerProgress progress;
        progress.sent = mSent;
        progress.offline = mSentOffline;
        progress.done = done;
        progress.write(mProgressFile);
    }

    bool finished() const { return mStopRequested || (mCount != 0 && mSent >= mCount); }

    void sendNext() {
        // The connection state is read before the send: the count of offline sends is a
        // statistic, exact only while the state does not change during the call.
        const bool offline = !mOnline;
        send(SequencePayload::format(mSent, mPadTo));
        ++mSent;
        if (offline) ++mSentOffline;
    }

    void run() {
        pthread_setname_np(pthread_self(), "faults-producer");
        const auto begin = Clock::now();
        auto lastReport = begin;
        report(false);
        while (!finished()) {
            if (mRate == 0) {
                sendNext();
            } else {
                // Catch up with the schedule: a send blocked by a replay is made up at once.
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin);
                const unsigned long long due =
                    static_cast<unsigned long long>(elapsed.count()) * mRate / 1000000ULL;
                while (mSent < due && !finished()) sendNext();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (Clock::now() - lastReport >= std::chrono::milliseconds(50)) {
                report(false);
                lastReport = Clock::now();
            }
        }
        report(true);
    }

    CMessageDispatcher* mDispatcher;
    MessageType mType = static_cast<MessageType>(7);
    unsigned long long mRate = 100;
    unsigned long long mCount = 0;
    size_t mPadTo = 0;
    std::string mProgressFile;
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mOnline{false};
    std::atomic<unsigned long long> mSent{0};
    std::atomic<unsigned long long> mSentOffline{0};
    std::thread mThread;
};

}  // namespace Testing
}  // namespace TargetAgent

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    TargetAgent::PluginInterface::CMessageDispatcher* dispatcher,
    TargetAgent::PluginInterface::CTimestampProvider* /*timestampProvider*/) {
    return new TargetAgent::Testing::SequenceProducer(dispatcher);
}
