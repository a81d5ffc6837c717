#ifndef TARGET_AGENT_COMMUNICATOR_C_MESSAGE_H
#define TARGET_AGENT_COMMUNICATOR_C_MESSAGE_H

#include <Poco/Notification.h>

#include <cstdint>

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
    // An observer host fell further behind than its queue may hold (posted by the primary's
    // sender, which offers it the frames).
    EVT_OBSERVER_BEHIND = 5,
};

// An event of host communication, posted on the communication controller's queue.
// It does not own the carried record: the controller does from the moment it is posted.
class CMessage : public Poco::Notification {
public:
    CMessage(int eventId, const PluginInterface::ProtocolMessage* message = nullptr)
        : mEventId(eventId), mProtocolMessage(message) {}

    int mEventId;
    const PluginInterface::ProtocolMessage* mProtocolMessage;
    // The host connection it comes from; 0 for the primary host's events of old and for what
    // is not a host's (command-and-control requests).
    uint64_t mHostId = 0;
    bool mFromObserver = false;  // from an observer host (not the primary)

protected:
    ~CMessage() override {}
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
