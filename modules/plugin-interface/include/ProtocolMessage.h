#ifndef TARGET_AGENT_PLUGIN_INTERFACE_PROTOCOL_MESSAGE_H
#define TARGET_AGENT_PLUGIN_INTERFACE_PROTOCOL_MESSAGE_H

#include <cstddef>

#include "ProtocolVersion.h"
#include "target_agent_prot_common_definitions.pb.h"

namespace TargetAgent {
namespace PluginInterface {

using MessageType = TargetAgent::Protocol::CommonDefinitions::MessageType;

// One message as the agent passes it around. The record always owns its payload exclusively.
// A zero timestamp stands for "now" in the agent's configured time reference.
class ProtocolMessage {
public:
    ProtocolMessage(MessageType type, int length, unsigned char* payload, bool urgent,
                    unsigned long long timestamp);
    ProtocolMessage(MessageType type, int length, unsigned char* payload,
                    unsigned long long timestamp);
    ProtocolMessage(const ProtocolMessage& other);
    // A record on the heap with its payload in the same allocation: what the agent makes for
    // every message it passes on. Stamps and validates like the constructors; freed by delete.
    static ProtocolMessage* create(MessageType type, int length, const unsigned char* payload,
                                   bool urgent, unsigned long long timestamp);
    // Copies type and payload; keeps this record's urgent flag and timestamp.
    ProtocolMessage& operator=(const ProtocolMessage& other);
    virtual ~ProtocolMessage();

    // Out of line on purpose: plugins resolve these against the agent executable.
    bool isValid() const;
    bool isUrgent() const;
    unsigned long long getTimestamp() const;
    int getMessageLength() const;
    MessageType getMessageType() const;
    unsigned char* getPayloadData() const;
    int getVersionToken() const;

    void setTimestamp(unsigned long long timestamp);
    // Allocates and fills the payload buffer of a record that has none yet.
    bool setupMessageBuffer(int size, void* source);

    // Replaces the payload allocator, so that allocation failure can be exercised in tests.
    // Pass null to restore the no-throw array new.
    typedef unsigned char* (*PayloadAllocator)(int size);
    static void setPayloadAllocator(PayloadAllocator allocator);

    // A record made by new and one made by create() are both freed by delete.
    static void* operator new(std::size_t size);
    static void operator delete(void* record);

private:
    // Places create()'s record at the start of its allocation.
    static void* operator new(std::size_t size, void* where) noexcept;
    struct PayloadInPlace {};
    // The record of create(): its payload bytes follow the object in the same allocation.
    ProtocolMessage(PayloadInPlace, MessageType type, int length, const unsigned char* payload,
                    bool urgent, unsigned long long stampedTime);
    void setupPayload(int length, const unsigned char* source);
    void releasePayload();
    static unsigned long long currentTimestamp();

    MessageType mMessageType;
    int mMessageLength;
    unsigned char* mPayload;
    bool mValid;
    bool mUrgent;
    unsigned long long mTimestamp;
    int mVersionToken;
    // False when the payload lives in the record's own allocation (create()).
    bool mPayloadAllocated;
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
