#ifndef TARGET_AGENT_COMMUNICATOR_C_MESSAGE_H
#define TARGET_AGENT_COMMUNICATOR_C_MESSAGE_H

#include <Poco/Notification.h>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

enum CommunicatorEvent {
    EVT_CLIENT_CONNECTED = 1,
    EVT_MESSAGE_RECEIVED = 2,
    EVT_CONNECTION_CLOSED = 3,
    // The bytes waiting for the host fell below the resume mark after a drain signal was
    // asked for (posted by the dispatcher's sender, or by whoever asked when they were below).
    EVT_QUEUE_DRAINED = 4,
};

// An event of host communication, posted on the communication controller's queue.
// It does not own the carried record: the controller does from the moment it is posted.
class CMessage : public Poco::Notification {
public:
    CMessage(int eventId, const PluginInterface::ProtocolMessage* message = nullptr)
        : mEventId(eventId), mProtocolMessage(message) {}

    int mEventId;
    const PluginInterface::ProtocolMessage* mProtocolMessage;

protected:
    ~CMessage() override {}
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
