#ifndef TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H
#define TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H

#include <Poco/NotificationQueue.h>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// Carries the traffic of one host connection: a receiver and a sender activity.
class CCommMsgDispatcher {
public:
    explicit CCommMsgDispatcher(Poco::NotificationQueue& queue);
    virtual ~CCommMsgDispatcher();

    // Takes ownership of the record in every case.
    void sendMessage(const PluginInterface::ProtocolMessage* message);
    void closeConnection();
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
