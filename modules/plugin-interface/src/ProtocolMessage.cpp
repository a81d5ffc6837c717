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

// Keeps the bytes that follow a record in its allocation suitably aligned for the record.
constexpr size_t kRecordFootprint = (sizeof(ProtocolMessage) + alignof(ProtocolMessage) - 1) /
                                    alignof(ProtocolMessage) * alignof(ProtocolMessage);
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
      mVersionToken(PROTOCOL_VERSION_TOKEN),
      mPayloadAllocated(true) {
    // Stamp first: a missing timestamp source throws, and nothing must be allocated by then.
    setTimestamp(timestamp);
    setupPayload(length, payload);
}

ProtocolMessage::ProtocolMessage(MessageType type, int length, unsigned char* payload,
                                 unsigned long long timestamp)
    : ProtocolMessage(type, length, payload, false, timestamp) {}

ProtocolMessage::ProtocolMessage(PayloadInPlace, MessageType type, int length,
                                 const unsigned char* payload, bool urgent,
                                 unsigned long long stampedTime)
    : mMessageType(type),
      mMessageLength(length),
      mPayload(length > 0 ? reinterpret_cast<unsigned char*>(this) + kRecordFootprint : nullptr),
      mValid(true),
      mUrgent(urgent),
      mTimestamp(stampedTime),
      mVersionToken(PROTOCOL_VERSION_TOKEN),
      mPayloadAllocated(false) {
    if (length > 0) std::memcpy(mPayload, payload, static_cast<size_t>(length));
}

ProtocolMessage* ProtocolMessage::create(MessageType type, int length, const unsigned char* payload,
                                         bool urgent, unsigned long long timestamp) {
    // A record without a valid payload, and every record while a test replaces the payload
    // allocator, takes the constructors' road, so that such records behave the same however
    // they were made.
    if (length < 0 || gAllocator != &allocateWithNoThrowNew)
        return new ProtocolMessage(type, length, const_cast<unsigned char*>(payload), urgent,
                                   timestamp);
    // Stamp first, as the constructors do: a missing timestamp source throws before anything
    // is allocated.
    const unsigned long long stampedTime = timestamp != 0 ? timestamp : currentTimestamp();
    void* block = ::operator new(kRecordFootprint + static_cast<size_t>(length), std::nothrow);
    if (block == nullptr)
        return new ProtocolMessage(type, length, const_cast<unsigned char*>(payload), urgent,
                                   stampedTime);
    return new (block)
        ProtocolMessage(PayloadInPlace(), type, length, payload, urgent, stampedTime);
}

void* ProtocolMessage::operator new(std::size_t size) { return ::operator new(size); }

void* ProtocolMessage::operator new(std::size_t, void* where) noexcept { return where; }

void ProtocolMessage::operator delete(void* record) { ::operator delete(record); }

ProtocolMessage::ProtocolMessage(const ProtocolMessage& other)
    : mMessageType(other.mMessageType),
      mMessageLength(other.mMessageLength),
      mPayload(nullptr),
      mValid(false),
      mUrgent(other.mUrgent),
      mTimestamp(other.mTimestamp),
      mVersionToken(PROTOCOL_VERSION_TOKEN),
      mPayloadAllocated(true) {
    if (other.mValid) setupPayload(other.mMessageLength, other.mPayload);
}

ProtocolMessage& ProtocolMessage::operator=(const ProtocolMessage& other) {
    if (this == &other) return *this;
    mMessageType = other.mMessageType;
    mMessageLength = other.mMessageLength;
    releasePayload();
    mValid = false;
    if (other.mValid) setupPayload(other.mMessageLength, other.mPayload);
    return *this;
}

ProtocolMessage::~ProtocolMessage() { releasePayload(); }

void ProtocolMessage::releasePayload() {
    if (mPayloadAllocated) delete[] mPayload;
    mPayload = nullptr;
    mPayloadAllocated = true;
}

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
    releasePayload();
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
