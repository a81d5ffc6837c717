/*
 * Links the plugins to the host connection: initialization loads, configures and starts them, and
 * from then on connection changes go to all of them, while a received message goes to the first
 * one whose message type matches.
 */
#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_PLUGIN_PROXY_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_PLUGIN_PROXY_H

#include <Poco/Mutex.h>
#include <Poco/SharedLibrary.h>

#include <map>

#include "CMessageDispatcher.h"
#include "ConnectionStatusNotifier.h"
#include "PluginConfigItem.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Communicator {
class ComController;
}
namespace PluginManagement {

// Loads, configures, starts and stops the plugins and stands between them and the agent.
class PluginProxy : public PluginInterface::CMessageDispatcher, public ConnectionStatusNotifier {
public:
    PluginProxy();
    ~PluginProxy() override;

    void sendMessage(PluginInterface::MessageType type, int length,
                     unsigned char* payload) const override;
    // The overload without a timestamp passes 0 here, which means that the caller gave no stamp.
    void sendMessage(PluginInterface::MessageType type, int length, unsigned char* payload,
                     unsigned long long timestamp) const override;
    void onHostConnectionEstablished() override;
    void onHostConnectionLost() override;
    void onMessageReceived(const PluginInterface::ProtocolMessage* message) override;

    void initializePluginProvider();
    void deinitializePluginProvider();

private:
    bool mHostConnected;
    Communicator::ComController* mComController;
    // Ordered by plugin address, not by configuration order; the items are not owned and must
    // outlive their entries.
    std::map<PluginInterface::TargetAgentPluginInterface*, const Configuration::PluginConfigItem*>
        mPluginInstances;
    bool mPluginsStarted;
    // Mutable because the const sendMessage locks it.
    mutable Poco::Mutex mMutex;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
