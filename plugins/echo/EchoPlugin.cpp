// echo: sends every host message of its type back to the host, payload unchanged, with the
// agent's timestamp of the moment it was received.
//
// Properties: MessageType, the type to declare and answer with: a number 0 to 20 or an
// enumerator name such as MSG_TYPE_7 (see MessageTypeProperty.h). Type 3 (control) and other
// values are refused on standard error; the plugin then stays inert and answers nothing.

#include <cstdio>
#include <mutex>
#include <string>

#include "MessageTypeProperty.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Plugins {

using PluginInterface::CMessageDispatcher;
using PluginInterface::MessageType;

class EchoPlugin : public PluginInterface::TargetAgentPluginInterface {
public:
    explicit EchoPlugin(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}

    void start() override {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = mConfigured;
    }

    // Host messages may still arrive after stop(); the lock makes sure that none is being
    // answered once stop() has returned.
    void stop() override {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
    }

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        auto property = properties.find("MessageType");
        std::string error = "no MessageType property";
        mConfigured = property != properties.end() &&
                      parseMessageTypeProperty(property->second, mType, error);
        if (!mConfigured) {
            std::fprintf(stderr, "echo: MessageType \"%s\" refused (%s); the plugin stays inert\n",
                         property != properties.end() ? property->second.c_str() : "",
                         error.c_str());
        }
    }

    void onMessageReceived(int length, unsigned char* payload) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRunning) mDispatcher->sendMessage(mType, length, payload);
    }

    void onHostConnectionEstablished() override {}
    void onHostConnectionLost() override {}

    // An inert echo declares the control type: the agent answers control messages itself and
    // never routes them to a plugin, so it receives nothing.
    MessageType getMessageType() override { return mType; }

private:
    CMessageDispatcher* const mDispatcher;
    MessageType mType = Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL;
    bool mConfigured = false;
    std::mutex mMutex;
    bool mRunning = false;
};

}  // namespace Plugins
}  // namespace TargetAgent

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    TargetAgent::PluginInterface::CMessageDispatcher* dispatcher,
    TargetAgent::PluginInterface::CTimestampProvider*) {
    return new TargetAgent::Plugins::EchoPlugin(dispatcher);
}
