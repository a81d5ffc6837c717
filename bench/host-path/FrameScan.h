#ifndef TARGET_AGENT_BENCH_FRAME_SCAN_H
#define TARGET_AGENT_BENCH_FRAME_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ReadPace.h"
#include "TcpConnection.h"

// The host side's reading, as a lean host tool does it: 1 MiB reads into a buffer of its own,
// every frame's header varints decoded by hand, each whole frame handed to the caller where it
// lies in the buffer. Every reader of the benchmark (the primary's, the observers') scans with
// this, so that their figures compare.
namespace FrameScan {

const size_t kReadChunk = 1 << 20;

struct Frame {
    int type = -1;
    const unsigned char* payload = nullptr;
    size_t length = 0;     // the payload's
    size_t wireBytes = 0;  // the whole frame's, header included
};

struct Fields {
    int64_t length = -1;
    int64_t type = -1;
};

// The header fields the reader needs: every field of the agent's headers is a varint.
inline bool decodeHeader(const unsigned char* at, size_t size, Fields& fields) {
    const unsigned char* end = at + size;
    auto varint = [&](uint64_t& value) {
        value = 0;
        for (int shift = 0; at < end && shift < 64; shift += 7) {
            const unsigned char byte = *at++;
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    fields = Fields();
    while (at < end) {
        uint64_t tag = 0, value = 0;
        if (!varint(tag) || (tag & 7) != 0 || !varint(value)) return false;
        if (tag >> 3 == 1) fields.length = static_cast<int32_t>(value);
        if (tag >> 3 == 2) fields.type = static_cast<int32_t>(value);
    }
    return fields.length >= 0 && fields.type >= 0;
}

// What the frame handler tells the scan.
enum class Step { More, Done, Fail };
// How a scan ended: the handler said Done or Fail, nothing came for the wait (and the quiet
// handler gave up), the peer closed, or a header did not decode.
enum class End { Done, Failed, Quiet, Closed, BadHeader };

// Reads `connection` until `onFrame(const Frame&)` says Done or Fail. `onQuiet()` is asked
// whenever nothing came for `waitMs`: true waits on.
template <typename OnFrame, typename OnQuiet>
End scanFrames(TargetAgent::Testing::TcpConnection& connection,
               TargetAgent::Testing::ReadPace& pace, int waitMs, OnFrame&& onFrame,
               OnQuiet&& onQuiet) {
    std::vector<char> buffer(4 * kReadChunk);
    size_t start = 0, end = 0;
    while (true) {
        if (buffer.size() - end < kReadChunk) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        const long n = connection.receive(buffer.data() + end, pace.readSize(kReadChunk), waitMs);
        if (n == 0) {
            if (onQuiet()) continue;
            return End::Quiet;
        }
        if (n < 0) return End::Closed;
        end += static_cast<size_t>(n);
        pace.read(static_cast<size_t>(n));
        while (end - start >= 1) {
            const unsigned char* at = reinterpret_cast<unsigned char*>(buffer.data()) + start;
            const size_t headerSize = at[0];
            if (end - start < 1 + headerSize) break;
            Fields header;
            if (!decodeHeader(at + 1, headerSize, header)) return End::BadHeader;
            Frame frame;
            frame.length = static_cast<size_t>(header.length);
            frame.wireBytes = 1 + headerSize + frame.length;
            if (end - start < frame.wireBytes) break;
            frame.type = static_cast<int>(header.type);
            frame.payload = at + 1 + headerSize;
            start += frame.wireBytes;
            const Step step = onFrame(static_cast<const Frame&>(frame));
            if (step == Step::Done) return End::Done;
            if (step == Step::Fail) return End::Failed;
        }
        if (start == end) start = end = 0;
    }
}

// Why a scan with a wait of `waitMs` ended short, after `frames` frames, as a reader reports it;
// empty when it is done, or failed (the frame handler says why).
inline std::string shortEnd(End end, uint64_t frames, int waitMs) {
    const std::string after = " after " + std::to_string(frames) + " frames";
    if (end == End::Quiet) return "no data for " + std::to_string(waitMs / 1000) + " s" + after;
    if (end == End::Closed) return "connection closed" + after;
    if (end == End::BadHeader) return "bad header" + after;
    return "";
}

// The agent's control messages, heartbeat answers among them.
const int kControlType = 3;

inline bool isHeartbeatAnswer(const Frame& frame) {
    return frame.type == kControlType && frame.length == 2 && frame.payload[0] == 0x08 &&
           frame.payload[1] == 0x0B;
}

// The little-endian number of `bytes` bytes at `at` (the producer's sequence and burst).
inline uint64_t littleEndian(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int byte = 0; byte < bytes; ++byte) value |= static_cast<uint64_t>(at[byte]) << (8 * byte);
    return value;
}

}  // namespace FrameScan

#endif
