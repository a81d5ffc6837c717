#ifndef TARGET_AGENT_PROTOCOL_C_FRAME_CODEC_H
#define TARGET_AGENT_PROTOCOL_C_FRAME_CODEC_H

#include <cstddef>
#include <cstdint>

#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Protocol {

// The frame layout shared by the host connection and the recording files:
// one length byte N, N bytes of serialised Frame::Header, then `length` payload bytes.
class CFrameCodec {
public:
    // Room for the length byte and any header the agent writes (at most 36 bytes).
    static constexpr int kHeaderBufferSize = 100;

    // Writes the length byte and the serialised header into `buffer`.
    // Returns the number of bytes written (1 + N), or -1 if the header does not fit or fails.
    static int encodeHeader(const Frame::Header& header, unsigned char* buffer, int capacity);
    // The same bytes for the header with these four fields, written straight into `buffer`
    // without a header object: the per-frame path of the agent's sender and recorder.
    static int encodeHeader(int32_t length, int32_t type, int64_t timestamp, uint32_t versionToken,
                            unsigned char* buffer, int capacity);

    // What encodeHeader writes for these fields (length byte included), without writing it.
    static int headerSize(int32_t length, int32_t type, int64_t timestamp, uint32_t versionToken);
    // The most that encodeHeader writes for four fields, length byte included: the tag bytes,
    // three 64-bit varints (a negative int32 or enum is written sign-extended to ten bytes) and
    // one of a uint32.
    static constexpr int kMaxEncodedHeaderSize = 1 + 4 + 3 * 10 + 5;
    // The bytes of a whole frame that encodeHeader began (length byte, header, payload), at
    // `frame`: the header's first field is the payload length, which a frame the agent made
    // never has negative. Read without checks: for the agent's own frames only.
    static size_t encodedFrameSize(const unsigned char* frame) {
        const unsigned char* at = frame + 2;
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            length |= static_cast<size_t>(*at & 0x7F) << shift;
            if ((*at++ & 0x80) == 0) break;
        }
        return 1 + static_cast<size_t>(frame[0]) + length;
    }

    // Parses N header bytes; false when they do not form a complete, valid header.
    static bool parseHeader(const unsigned char* data, int size, Frame::Header& header);

    // The fields of a header that holds all four as varints, whatever their values: what a
    // header whose type lies outside the enumeration (which does not parse) still tells, so
    // that its payload can be skipped. False when the bytes are no such header.
    struct HeaderFields {
        int32_t length = 0;
        int64_t type = 0;
        int64_t timestamp = 0;
        uint32_t versionToken = 0;
    };
    static bool readHeaderFields(const unsigned char* data, int size, HeaderFields& fields);

    // Number of payload bytes a parsed header announces (0 for a length of 0 or less).
    static int payloadLength(const Frame::Header& header);
};

}  // namespace Protocol
}  // namespace TargetAgent

#endif
