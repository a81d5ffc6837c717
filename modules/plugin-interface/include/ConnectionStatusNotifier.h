#ifndef TARGET_AGENT_PLUGIN_INTERFACE_CONNECTION_STATUS_NOTIFIER_H
#define TARGET_AGENT_PLUGIN_INTERFACE_CONNECTION_STATUS_NOTIFIER_H

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace PluginManagement {

// Agent-internal (not part of the plugin SDK): how the communication controller informs the
// plugin proxy of connection changes and hands it the host messages for the plugins.
class ConnectionStatusNotifier {
public:
    virtual ~ConnectionStatusNotifier() {}
    virtual void onHostConnectionEstablished() = 0;
    virtual void onHostConnectionLost() = 0;
    // The message is borrowed; the caller destroys it after the call.
    virtual void onMessageReceived(const PluginInterface::ProtocolMessage* message) = 0;
    // The host has taken enough of what was waiting for it that a replay of the backlog may go
    // on: the answer to CHostMessageSink::requestDrainSignal().
    virtual void onHostQueueDrained() {}
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
