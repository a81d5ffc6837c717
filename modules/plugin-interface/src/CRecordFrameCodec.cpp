/*
 * Turns a record into its frame header, as a protobuf message or as bytes, and computes the
 * frame's size. The values come from the record's getters, so an invalid record is framed with
 * length 0 and type 0 but keeps its timestamp and version token.
 */
#include "CRecordFrameCodec.h"

#include "CFrameCodec.h"

namespace TargetAgent {
namespace PluginInterface {

void CRecordFrameCodec::fillHeader(const ProtocolMessage& message,
                                   Protocol::Frame::Header& header) {
    header.set_length(message.getMessageLength());
    header.set_type(message.getMessageType());
    header.set_timestamp(static_cast<int64_t>(message.getTimestamp()));
    header.set_versiontoken(static_cast<uint32_t>(message.getVersionToken()));
}

int CRecordFrameCodec::encodeHeader(const ProtocolMessage& message, unsigned char* buffer,
                                    int capacity) {
    return Protocol::CFrameCodec::encodeHeader(
        message.getMessageLength(), static_cast<int32_t>(message.getMessageType()),
        static_cast<int64_t>(message.getTimestamp()),
        static_cast<uint32_t>(message.getVersionToken()), buffer, capacity);
}

// Takes the same four values as encodeHeader(), so the size matches what that writes. With a
// header size of 12, a payload of 5 bytes gives 17 and an empty one 12.
size_t CRecordFrameCodec::frameSize(const ProtocolMessage& message) {
    const int length = message.getMessageLength();
    const int header =
        Protocol::CFrameCodec::headerSize(length, static_cast<int32_t>(message.getMessageType()),
                                          static_cast<int64_t>(message.getTimestamp()),
                                          static_cast<uint32_t>(message.getVersionToken()));
    return static_cast<size_t>(header) + (length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace PluginInterface
}  // namespace TargetAgent
