#include "PluginProxy.h"

namespace TargetAgent {
namespace PluginManagement {

// Placeholder until the plugin proxy lands.
PluginProxy::PluginProxy() : mHostConnected(false), mComController(nullptr), mPluginsStarted(false) {}
PluginProxy::~PluginProxy() {}
void PluginProxy::sendMessage(PluginInterface::MessageType type, int length,
                              unsigned char* payload) const {
    sendMessage(type, length, payload, 0);
}
void PluginProxy::sendMessage(PluginInterface::MessageType, int, unsigned char*,
                              unsigned long long) const {}
void PluginProxy::onHostConnectionEstablished() {}
void PluginProxy::onHostConnectionLost() {}
void PluginProxy::onMessageReceived(const PluginInterface::ProtocolMessage*) {}
void PluginProxy::initializePluginProvider() {}
void PluginProxy::deinitializePluginProvider() {}

}  // namespace PluginManagement
}  // namespace TargetAgent
