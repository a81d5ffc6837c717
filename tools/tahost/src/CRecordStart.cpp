/*
 * Reads what stands at an offset of a recording: a length byte, a header of that many bytes, then
 * the payload the header announces. at() sorts the result into a kind and computes where the
 * record ends. On top of that, plausible() and canonical() apply stricter tests for telling real
 * records from chance matches, and describe() puts damage into words.
 */
#include "CRecordStart.h"

#include <cstring>

#include "CFrameCodec.h"
#include "ProtocolVersion.h"

namespace TargetAgent {
namespace HostTool {

CRecordStart CRecordStart::at(CFileWindow& file, uint64_t offset) {
    CRecordStart start;
    start.mOffset = offset;
    size_t available = 0;
    // The length byte can announce at most 255 bytes, so 256 bytes cover it and any header in one
    // view.
    const unsigned char* bytes = file.view(offset, 256, available);
    if (available == 0) return start;
    start.mHeaderLength = bytes[0];
    // For now the end of the header; the payload is added once the header parses. At offset 100
    // with a 12-byte header this is 113, and a payload of 50 bytes moves it to 163.
    start.mEnd = offset + 1 + start.mHeaderLength;
    if (start.mHeaderLength == 0) {
        start.mKind = kNoHeader;
    } else if (available < 1 + start.mHeaderLength) {
        start.mKind = kHeaderCut;
    } else if (!Protocol::CFrameCodec::parseHeader(bytes + 1, static_cast<int>(start.mHeaderLength),
                                                   start.mHeader)) {
        start.mKind = kBadHeader;
    } else {
        start.mEnd += static_cast<uint64_t>(Protocol::CFrameCodec::payloadLength(start.mHeader));
        // A record that ends exactly at the file size is whole.
        start.mKind = start.mEnd <= file.size() ? kRecord : kPayloadCut;
    }
    return start;
}

// Arbitrary bytes can parse as a protobuf header by chance, so the header's size, version token
// and length must fit too.
bool CRecordStart::plausible() const {
    return mKind == kRecord && mHeaderLength <= kMaxPlausibleHeader &&
           mHeader.versiontoken() == PROTOCOL_VERSION_TOKEN && mHeader.length() >= 0;
}

// Encodes the parsed values afresh and compares the bytes, so a header with unknown fields,
// another field order or overlong varints fails. `file` must be the one given to at(), since the
// header is read again.
bool CRecordStart::canonical(CFileWindow& file) const {
    if (mKind != kRecord) return false;
    Protocol::Frame::Header fresh;
    fresh.set_length(mHeader.length());
    fresh.set_type(mHeader.type());
    fresh.set_timestamp(mHeader.timestamp());
    fresh.set_versiontoken(mHeader.versiontoken());
    unsigned char encoded[Protocol::CFrameCodec::kHeaderBufferSize];
    const int size = Protocol::CFrameCodec::encodeHeader(fresh, encoded, sizeof encoded);
    size_t available = 0;
    const unsigned char* bytes = file.view(mOffset, 1 + mHeaderLength, available);
    // The sizes are compared first, which keeps memcmp within both buffers.
    return size == static_cast<int>(1 + mHeaderLength) && available == 1 + mHeaderLength &&
           std::memcmp(bytes, encoded, available) == 0;
}

// When records follow, the file was not simply cut short, so the announced length is blamed
// instead of a truncation. `fileSize` must be that of the file read by at(), or the subtractions
// can wrap. For the record at 100 with a 12-byte header in a file of 140 bytes, 140 - 100 - 1 - 12
// = 27 payload bytes are present.
std::string CRecordStart::describe(uint64_t fileSize, bool recordFollows) const {
    const std::string header = std::to_string(mHeaderLength) + "-byte header";
    switch (mKind) {
        case kNoHeader:
            return "length byte 0 (no header)";
        case kBadHeader:
            return "header of " + std::to_string(mHeaderLength) + " bytes does not parse";
        case kHeaderCut:
            return recordFollows
                       ? "length byte " + std::to_string(mHeaderLength) +
                             " announces a header longer than the rest of the file"
                       : "truncated record: " + header + ", only " +
                             std::to_string(fileSize - mOffset - 1) + " header bytes present";
        case kPayloadCut: {
            const std::string announced =
                "header announces " +
                std::to_string(Protocol::CFrameCodec::payloadLength(mHeader)) + " payload bytes";
            return recordFollows
                       ? announced + ", more than the rest of the file"
                       : "truncated record: " + announced + ", only " +
                             std::to_string(fileSize - mOffset - 1 - mHeaderLength) + " present";
        }
        case kRecord:
        case kEndOfFile:
            break;
    }
    return "no damage";
}

}  // namespace HostTool
}  // namespace TargetAgent
