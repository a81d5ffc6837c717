#ifndef TARGET_AGENT_COMMUNICATOR_C_FRAME_READER_H
#define TARGET_AGENT_COMMUNICATOR_C_FRAME_READER_H

#include <cstddef>
#include <functional>
#include <memory>

#include "CByteSource.h"
#include "CFrameCodec.h"
#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Communicator {

// Reads the frames the host sends (length byte, header, payload) from a byte source and turns
// each into a record. Once a frame has begun, a receive time-out does not abandon it: the
// bytes read so far are kept unless the receiver has been asked to stop. A header that does
// not parse, or is longer than the header buffer, is skipped by its length byte. A payload
// larger than the limit is read in pieces and discarded, never allocated, and the frame counts
// as skipped.
class CFrameReader {
public:
    // The same values as the dispatcher's socket_error_codes_t.
    enum class ReadError { kNone = 0, kConnectionClosed = 1, kTimeout = 2, kReadError = 3 };

    enum class Outcome {
        kRecord,      // a complete frame; `record` holds it
        kSkipped,     // the header did not parse; its bytes are consumed
        kReadFailed,  // a read failed; `error` tells why
        kGiveUp,      // the payload cannot be allocated; the connection cannot go on
    };

    struct FrameResult {
        Outcome outcome;
        ReadError error;
        PluginInterface::ProtocolMessage* record;  // owned by the caller; null unless kRecord
    };

    static constexpr int kInitialPayloadBufferSize = 128;
    static constexpr size_t kDefaultMaxPayloadSize = 64 * 1024 * 1024;

    // `stopRequested` tells whether the receiver has been asked to stop. The source is not
    // owned.
    CFrameReader(CByteSource& source, std::function<bool()> stopRequested);
    ~CFrameReader();

    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    FrameResult readFrame();

    // The largest payload a frame may announce; set before the first read.
    void setMaxPayloadSize(size_t bytes) { mMaxPayloadSize = bytes; }

    // Reads exactly `count` bytes as the first bytes of a frame: a time-out before the first
    // of them abandons the read. On failure `error` tells why; a null buffer fails without.
    bool readBytes(unsigned char* buffer, int count, ReadError& error);
    // Length byte and header. False when a read failed; otherwise `parsed` tells whether the
    // header is a valid one.
    bool readHeader(Protocol::Frame::Header& header, ReadError& error, bool& parsed);
    // The payload `header` announces as a new record stamped now, or null: after a failed
    // read, or with `allocationFailed` set when there is no memory for the payload.
    PluginInterface::ProtocolMessage* readPayload(const Protocol::Frame::Header& header,
                                                  ReadError& error, bool& allocationFailed);

    // Grows the payload buffer to exactly `size` bytes when it is smaller; it never shrinks.
    // The old buffer stays when the larger one cannot be had.
    void reservePayloadBuffer(int size);
    int payloadBufferSize() const { return mPayloadBufferSize; }

private:
    // `frameStarted`: bytes of this frame were read before this call.
    bool readFrameBytes(unsigned char* buffer, int count, ReadError& error, bool frameStarted);
    // Consumes a header too long for the buffer, without storing more than the buffer holds.
    bool skipHeader(int size, ReadError& error);
    // Consumes a payload over the limit in pieces of a fixed buffer.
    bool skipPayload(size_t size, ReadError& error);
    // After a header that did not parse: when it was a whole header of a type outside the
    // enumeration, its payload is skipped (logged) so that the stream stays in step.
    bool skipFrameOfUnknownType(ReadError& error);

    CByteSource& mSource;
    const std::function<bool()> mStopRequested;
    std::unique_ptr<unsigned char[]> mPayloadBuffer;
    int mPayloadBufferSize;
    size_t mMaxPayloadSize = kDefaultMaxPayloadSize;
    // The header read last, as bytes, for a header that did not parse.
    unsigned char mHeaderBytes[Protocol::CFrameCodec::kHeaderBufferSize];
    int mHeaderSize = 0;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
