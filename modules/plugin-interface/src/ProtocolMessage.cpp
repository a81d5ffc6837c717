#include "ProtocolMessage.h"

#include <Poco/Exception.h>
#include <Poco/SharedPtr.h>

#include <cstring>
#include <new>

#include "CAgentClock.h"
#include "CTimestampProvider.h"

namespace TargetAgent {
namespace PluginInterface {

namespace {
unsigned char* allocateWithNoThrowNew(int size) { return new (std::nothrow) unsigned char[size]; }
ProtocolMessage::PayloadAllocator gAllocator = &allocateWithNoThrowNew;
}  // namespace

void ProtocolMessage::setPayloadAllocator(PayloadAllocator allocator) {
    gAllocator = allocator ? allocator : &allocateWithNoThrowNew;
}

ProtocolMessage::ProtocolMessage(MessageType type, int length, unsigned char* payload, bool urgent,
                                 unsigned long long timestamp)
    : mMessageType(type),
      mMessageLength(length),
      mPayload(nullptr),
      mValid(false),
      mUrgent(urgent),
      mTimestamp(0),
      mVersionToken(PROTOCOL_VERSION_TOKEN) {
    // Stamp first: a missing timestamp source throws, and nothing must be allocated by then.
    setTimestamp(timestamp);
    setupPayload(length, payload);
}

ProtocolMessage::ProtocolMessage(MessageType type, int length, unsigned char* payload,
                                 unsigned long long timestamp)
    : ProtocolMessage(type, length, payload, false, timestamp) {}

ProtocolMessage::ProtocolMessage(const ProtocolMessage& other)
    : mMessageType(other.mMessageType),
      mMessageLength(other.mMessageLength),
      mPayload(nullptr),
      mValid(false),
      mUrgent(other.mUrgent),
      mTimestamp(other.mTimestamp),
      mVersionToken(PROTOCOL_VERSION_TOKEN) {
    if (other.mValid) setupPayload(other.mMessageLength, other.mPayload);
}

ProtocolMessage& ProtocolMessage::operator=(const ProtocolMessage& other) {
    if (this == &other) return *this;
    mMessageType = other.mMessageType;
    mMessageLength = other.mMessageLength;
    delete[] mPayload;
    mPayload = nullptr;
    mValid = false;
    if (other.mValid) setupPayload(other.mMessageLength, other.mPayload);
    return *this;
}

ProtocolMessage::~ProtocolMessage() { delete[] mPayload; }

bool ProtocolMessage::isValid() const { return mValid; }
bool ProtocolMessage::isUrgent() const { return mUrgent; }
unsigned long long ProtocolMessage::getTimestamp() const { return mTimestamp; }
int ProtocolMessage::getMessageLength() const { return mValid ? mMessageLength : 0; }
MessageType ProtocolMessage::getMessageType() const {
    return mValid ? mMessageType : MessageType(0);
}
unsigned char* ProtocolMessage::getPayloadData() const { return mValid ? mPayload : nullptr; }
int ProtocolMessage::getVersionToken() const { return mVersionToken; }

void ProtocolMessage::setTimestamp(unsigned long long timestamp) {
    mTimestamp = timestamp != 0 ? timestamp : currentTimestamp();
}

bool ProtocolMessage::setupMessageBuffer(int size, void* source) {
    unsigned char* buffer = nullptr;
    if (size > 0) {
        buffer = gAllocator(size);
        if (buffer == nullptr) return false;
        std::memcpy(buffer, source, static_cast<size_t>(size));
    }
    // A plugin may call this on a record that already has a payload: release it, never leak it.
    delete[] mPayload;
    mPayload = buffer;
    return true;
}

void ProtocolMessage::setupPayload(int length, const unsigned char* source) {
    // A negative length describes no payload at all: such a record is treated like one whose
    // payload could not be allocated, instead of going out or into a file with length 0.
    mValid = length >= 0 && setupMessageBuffer(length, const_cast<unsigned char*>(source));
}

unsigned long long ProtocolMessage::currentTimestamp() { return CAgentClock::now(); }

}  // namespace PluginInterface
}  // namespace TargetAgent
