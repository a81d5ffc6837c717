#ifndef TARGET_AGENT_PLUGIN_INTERFACE_TARGET_AGENT_PLUGIN_INTERFACE_H
#define TARGET_AGENT_PLUGIN_INTERFACE_TARGET_AGENT_PLUGIN_INTERFACE_H

#include <map>
#include <string>

#include "CMessageDispatcher.h"
#include "CTimestampProvider.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace PluginInterface {

// Implemented by every plugin. The order of the virtual operations is part of the plugin
// binary interface: plugins compiled against these declarations must keep working.
class TargetAgentPluginInterface {
public:
    // Once, after setConfiguration, on the agent's main thread.
    virtual void start() = 0;
    // Once, on the main thread at shutdown; the plugin stops sending before it returns.
    virtual void stop() = 0;
    // Once, right after creation; the map always holds "Path" with the library path.
    virtual void setConfiguration(const std::map<std::string, std::string>& properties) = 0;
    // A host message of this plugin's type; the payload is valid only during the call.
    virtual void onMessageReceived(int length, unsigned char* payload) = 0;
    virtual void onHostConnectionEstablished() = 0;
    virtual void onHostConnectionLost() = 0;
    virtual MessageType getMessageType() = 0;
};

}  // namespace PluginInterface
}  // namespace TargetAgent

// Every plugin library exports this factory with C linkage. Return null to decline.
extern "C" {
typedef TargetAgent::PluginInterface::TargetAgentPluginInterface* (*TargetAgentPluginFactory)(
    TargetAgent::PluginInterface::CMessageDispatcher* dispatcher,
    TargetAgent::PluginInterface::CTimestampProvider* timestampProvider);
}
#define TARGET_AGENT_PLUGIN_FACTORY_NAME "createPluginInstance"

#endif
