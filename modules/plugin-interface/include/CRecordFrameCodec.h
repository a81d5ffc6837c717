#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_RECORD_FRAME_CODEC_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_RECORD_FRAME_CODEC_H

#include <cstddef>

#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace PluginInterface {

// The frame header of a record: the wire layer's codec fed from a ProtocolMessage.
class CRecordFrameCodec {
public:
    // Fills all four header fields from the record.
    static void fillHeader(const ProtocolMessage& message, Protocol::Frame::Header& header);
    // Writes the record's length byte and serialised header into `buffer`; the number of
    // bytes written (1 + N), or -1 if the header does not fit.
    static int encodeHeader(const ProtocolMessage& message, unsigned char* buffer, int capacity);
    // The bytes of the record's whole frame: length byte, header and payload.
    static size_t frameSize(const ProtocolMessage& message);
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
