// An example plugin for the target agent.
//
// It greets every host that connects with one message, and answers every host message of its
// type with "example-plugin received <n> bytes". Properties (in conf.xml, as attr values):
//
//   MessageType  the type it declares and sends with, 0 to 20 except 3 (default 10)
//   Greeting     the text of the greeting (default "hello from the example plugin")
//
// The agent calls the factory, then setConfiguration, then start on its main thread; host
// messages and connection changes arrive on its communication thread; stop comes last, on the
// main thread. A plugin that runs threads of its own ends them in stop(): the dispatcher may
// not be used once stop() has returned.

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>

#include "TargetAgentPluginInterface.h"

namespace {

using TargetAgent::PluginInterface::CMessageDispatcher;
using TargetAgent::PluginInterface::CTimestampProvider;
using TargetAgent::PluginInterface::MessageType;
using TargetAgent::PluginInterface::TargetAgentPluginInterface;

class ExamplePlugin : public TargetAgentPluginInterface {
public:
    explicit ExamplePlugin(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        // Every property map also holds "Path", the library's own path.
        auto type = properties.find("MessageType");
        if (type != properties.end()) {
            const int value = std::atoi(type->second.c_str());
            if (value >= 0 && value <= 20 && value != 3) mType = static_cast<MessageType>(value);
        }
        auto greeting = properties.find("Greeting");
        if (greeting != properties.end()) mGreeting = greeting->second;
    }

    void start() override { mRunning = true; }

    // Host messages can still arrive after stop(); the flag keeps the plugin quiet then.
    void stop() override { mRunning = false; }

    // The payload pointer is valid only during this call: copy what you need later.
    void onMessageReceived(int length, unsigned char*) override {
        send("example-plugin received " + std::to_string(length) + " bytes");
    }

    // Sending from here is fine: the greeting goes out after what was buffered while no host
    // was connected.
    void onHostConnectionEstablished() override { send(mGreeting); }
    void onHostConnectionLost() override {}

    MessageType getMessageType() override { return mType; }

private:
    // Never hold a lock of your own while calling sendMessage: the agent calls the connection
    // callbacks with its send lock held, so a plugin lock taken in both places would invert
    // the lock order and can deadlock. This plugin sends only from the agent's callbacks.
    void send(const std::string& text) {
        if (!mRunning) return;
        // sendMessage copies the bytes before it returns; timestamp 0 means "stamp it now".
        mDispatcher->sendMessage(mType, static_cast<int>(text.size()),
                                 reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())));
    }

    CMessageDispatcher* const mDispatcher;
    MessageType mType = TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_10;
    std::string mGreeting = "hello from the example plugin";
    std::atomic<bool> mRunning{false};
};

}  // namespace

// The one symbol the agent looks for. Return null to decline (the library is then unloaded).
extern "C" TargetAgentPluginInterface* createPluginInstance(CMessageDispatcher* dispatcher,
                                                            CTimestampProvider*) {
    return new ExamplePlugin(dispatcher);
}
