#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_HOST_MESSAGE_SINK_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_HOST_MESSAGE_SINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "DeliveryCounters.h"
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
    // Sends a record that is not urgent made of these fields and a copy of `payload` (`length`
    // bytes, at least 0), as sendMessage() would, without the caller making a record for it.
    // With `needsRoom`, false and nothing sent when it does not fit below the limit
    // (hasRoomFor()). The default makes the record and hands it to sendMessage().
    virtual bool sendRecord(MessageType type, int length, const unsigned char* payload,
                            unsigned long long timestamp, bool needsRoom) {
        ProtocolMessage* record = ProtocolMessage::create(type, length, payload, false, timestamp);
        if (needsRoom && !hasRoomFor(*record)) {
            delete record;
            return false;
        }
        sendMessage(record);
        return true;
    }

    // Flow control of the way to the host. The defaults are those of a sink that queues
    // nothing: it always has room and takes a replay in one go.
    static constexpr size_t kUnboundedStep = static_cast<size_t>(-1);

    // Whether the record still fits below the sink's limit of bytes waiting for the host.
    virtual bool hasRoomFor(const ProtocolMessage&) const { return true; }
    // How many bytes a replay of the backlog may hand over now: 0 while the bytes waiting for
    // the host are at or above the resume mark (half the limit).
    virtual size_t replayAllowance() const { return kUnboundedStep; }
    // Asks for one ConnectionStatusNotifier::onHostQueueDrained() on the controller's event
    // thread once the bytes waiting are below the resume mark (at once when they are already).
    // False when the sink has no such signal: the caller goes on without waiting.
    virtual bool requestDrainSignal() { return false; }

    // What became of the records that are not urgent, on the current host connection: they
    // leave in the order they were handed over, and each is either finished (written, or lost
    // to a failed write) or, when the connection closes first, dropped unsent. A replay that
    // must know which of its records reached the host (to keep the others at a stop) counts
    // its own hand-overs against these. `connection` 0: the sink keeps no such count, and
    // everything handed over counts as finished.
    struct DeliveryProgress {
        uint64_t connection = 0;  // rises with every host connection
        uint64_t handedOver = 0;
        uint64_t finished = 0;
    };
    virtual DeliveryProgress deliveryProgress() const { return DeliveryProgress(); }
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
