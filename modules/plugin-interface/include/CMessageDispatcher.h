#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_MESSAGE_DISPATCHER_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_MESSAGE_DISPATCHER_H

#include "target_agent_prot_common_definitions.pb.h"

namespace TargetAgent {
namespace PluginInterface {

using MessageType = TargetAgent::Protocol::CommonDefinitions::MessageType;

// The sink through which a plugin sends messages. The payload is copied before sendMessage
// returns; a timestamp of 0 asks the agent to stamp the message at the time of the call.
// The order of the virtual operations is part of the plugin binary interface.
class CMessageDispatcher {
public:
    virtual void sendMessage(MessageType type, int length, unsigned char* payload) const = 0;
    virtual void sendMessage(MessageType type, int length, unsigned char* payload,
                             unsigned long long timestamp) const = 0;
    virtual ~CMessageDispatcher() {}
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
