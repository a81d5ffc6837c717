#include "CCommMsgDispatcher.h"

namespace TargetAgent {
namespace Communicator {

// Placeholder until the dispatcher lands.
CCommMsgDispatcher::CCommMsgDispatcher(Poco::NotificationQueue&) {}
CCommMsgDispatcher::~CCommMsgDispatcher() {}
void CCommMsgDispatcher::sendMessage(const PluginInterface::ProtocolMessage* message) {
    delete message;
}
void CCommMsgDispatcher::closeConnection() {}

}  // namespace Communicator
}  // namespace TargetAgent
