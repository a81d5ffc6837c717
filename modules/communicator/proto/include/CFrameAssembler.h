#ifndef TARGET_AGENT_PROTOCOL_C_FRAME_ASSEMBLER_H
#define TARGET_AGENT_PROTOCOL_C_FRAME_ASSEMBLER_H

#include <cstdint>
#include <string>

#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Protocol {

// One complete frame as it was read from a stream or a file.
struct FrameRecord {
    Protocol::Frame::Header header;
    std::string payload;
    std::string raw;      // the frame's bytes exactly as they arrived
    uint64_t offset = 0;  // stream offset of the frame's length byte
};

// Cuts a byte stream into frames: feed bytes in any pieces, take complete frames out.
// Used by host-side tools and tests; the agent's own readers have their own error rules.
class CFrameAssembler {
public:
    enum Result { kNeedMore, kFrame, kBadHeader };

    void append(const void* data, size_t size);
    // kFrame: `frame` holds the next frame. kBadHeader: the length byte and the header bytes
    // that follow it do not parse; they are skipped, as the agent's receiver skips them, and
    // `frame` holds them in `raw` with their stream `offset` (its header and payload are empty).
    // The next byte is read as the next length byte. kNeedMore: nothing complete yet.
    // Any header length (1 to 255) is accepted, as recording files may hold up to 254.
    Result next(FrameRecord& frame);

    // Offset in the stream of the frame being assembled.
    uint64_t frameOffset() const { return mConsumed; }
    // Bytes held that do not yet form a complete frame.
    size_t pending() const { return mBuffer.size() - mStart; }

private:
    void consume(size_t count);

    std::string mBuffer;
    size_t mStart = 0;
    uint64_t mConsumed = 0;
};

}  // namespace Protocol
}  // namespace TargetAgent

#endif
