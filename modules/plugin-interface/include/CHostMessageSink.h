#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_HOST_MESSAGE_SINK_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_HOST_MESSAGE_SINK_H

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace PluginInterface {

// Agent-internal (not part of the plugin SDK): where records for the host go. The
// communication controller is one; the plugin proxy and the recorder's replay send through it.
class CHostMessageSink {
public:
    virtual ~CHostMessageSink() = default;
    // Takes ownership: the record is sent while a host is connected and deleted otherwise.
    virtual void sendMessage(const ProtocolMessage* message) = 0;
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
