/*
 * Converts a protocol message's fields into the protobuf header sent ahead of its payload, behind
 * a single length byte, and parses such headers back.
 */
#include "CFrameCodec.h"

namespace TargetAgent {
namespace Protocol {

void CFrameCodec::fillHeader(const PluginInterface::ProtocolMessage& message,
                             Frame::Header& header) {
    header.set_length(message.getMessageLength());
    header.set_type(message.getMessageType());
    header.set_timestamp(static_cast<int64_t>(message.getTimestamp()));
    header.set_versiontoken(static_cast<uint32_t>(message.getVersionToken()));
}

int CFrameCodec::encodeHeader(const Frame::Header& header, unsigned char* buffer, int capacity) {
    const size_t size = header.ByteSizeLong();
    // One byte holds the header's size, so 255 is the limit; a 20-byte header needs a capacity of
    // 21 and returns 21.
    if (size > 255 || static_cast<int>(size) + 1 > capacity) return -1;
    buffer[0] = static_cast<unsigned char>(size);
    if (!header.SerializeToArray(buffer + 1, static_cast<int>(size))) return -1;
    return static_cast<int>(size) + 1;
}

int CFrameCodec::encodeHeader(const PluginInterface::ProtocolMessage& message,
                              unsigned char* buffer, int capacity) {
    Frame::Header header;
    fillHeader(message, header);
    return encodeHeader(header, buffer, capacity);
}

bool CFrameCodec::parseHeader(const unsigned char* data, int size, Frame::Header& header) {
    // Cleared even if size is 0 and nothing gets parsed, so a reused header shows no fields of an
    // earlier frame.
    header.Clear();
    // ParseFromArray with the required-field check done here: the library would otherwise
    // write an error line to stderr for every damaged header a peer sends.
    return size > 0 && header.ParsePartialFromArray(data, size) && header.IsInitialized();
}

// Treats a negative announced length as no payload; callers cast the result to size_t, where -1
// would become a huge count.
int CFrameCodec::payloadLength(const Frame::Header& header) {
    return header.length() > 0 ? header.length() : 0;
}

}  // namespace Protocol
}  // namespace TargetAgent
