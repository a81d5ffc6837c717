#include "CFrameCodec.h"

#include <cstring>

namespace TargetAgent {
namespace Protocol {

namespace {

// The wire tags (field number << 3, varint) of the header's fields, in field order, which is
// the order the schema's serialiser writes them in.
const unsigned char kLengthTag = 0x08;
const unsigned char kTypeTag = 0x10;
const unsigned char kTimestampTag = 0x18;
const unsigned char kVersionTokenTag = 0x20;
// The longest header, without its length byte.
const int kMaxHeaderSize = CFrameCodec::kMaxEncodedHeaderSize - 1;

unsigned char* putVarint(uint64_t value, unsigned char* out) {
    while (value >= 0x80) {
        *out++ = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<unsigned char>(value);
    return out;
}

// int32 and enum fields go out as the 64-bit two's complement of their value.
uint64_t signExtended(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

int varintSize(uint64_t value) {
    int size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Reads one varint at `at`; false when it runs past `end` or beyond 64 bits.
bool getVarint(const unsigned char*& at, const unsigned char* end, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
        const unsigned char byte = *at++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

bool CFrameCodec::readHeaderFields(const unsigned char* data, int size, HeaderFields& fields) {
    if (data == nullptr || size <= 0) return false;
    const unsigned char* at = data;
    const unsigned char* end = data + size;
    unsigned seen = 0;
    while (at < end) {
        uint64_t tag = 0, value = 0;
        if (!getVarint(at, end, tag) || !getVarint(at, end, value)) return false;
        switch (tag) {
            case kLengthTag:
                fields.length = static_cast<int32_t>(value);
                break;
            case kTypeTag:
                fields.type = static_cast<int64_t>(value);
                break;
            case kTimestampTag:
                fields.timestamp = static_cast<int64_t>(value);
                break;
            case kVersionTokenTag:
                fields.versionToken = static_cast<uint32_t>(value);
                break;
            default:
                return false;  // no field of a header, or not a varint
        }
        seen |= 1u << (tag >> 3);
    }
    return seen == 0x1E;
}

int CFrameCodec::encodeHeader(int32_t length, int32_t type, int64_t timestamp,
                              uint32_t versionToken, unsigned char* buffer, int capacity) {
    unsigned char bytes[kMaxHeaderSize];
    unsigned char* out = bytes;
    *out++ = kLengthTag;
    out = putVarint(signExtended(length), out);
    *out++ = kTypeTag;
    out = putVarint(signExtended(type), out);
    *out++ = kTimestampTag;
    out = putVarint(static_cast<uint64_t>(timestamp), out);
    *out++ = kVersionTokenTag;
    out = putVarint(versionToken, out);
    const int size = static_cast<int>(out - bytes);
    if (size + 1 > capacity) return -1;
    buffer[0] = static_cast<unsigned char>(size);
    std::memcpy(buffer + 1, bytes, static_cast<size_t>(size));
    return size + 1;
}

int CFrameCodec::headerSize(int32_t length, int32_t type, int64_t timestamp,
                            uint32_t versionToken) {
    // The four tag bytes, the varints and the length byte in front.
    return 4 + varintSize(signExtended(length)) + varintSize(signExtended(type)) +
           varintSize(static_cast<uint64_t>(timestamp)) + varintSize(versionToken) + 1;
}

int CFrameCodec::encodeHeader(const Frame::Header& header, unsigned char* buffer, int capacity) {
    const size_t size = header.ByteSizeLong();
    if (size > 255 || static_cast<int>(size) + 1 > capacity) return -1;
    buffer[0] = static_cast<unsigned char>(size);
    if (!header.SerializeToArray(buffer + 1, static_cast<int>(size))) return -1;
    return static_cast<int>(size) + 1;
}

bool CFrameCodec::parseHeader(const unsigned char* data, int size, Frame::Header& header) {
    header.Clear();
    // ParseFromArray with the required-field check done here: the library would otherwise
    // write an error line to stderr for every damaged header a peer sends.
    return size > 0 && header.ParsePartialFromArray(data, size) && header.IsInitialized();
}

int CFrameCodec::payloadLength(const Frame::Header& header) {
    return header.length() > 0 ? header.length() : 0;
}

}  // namespace Protocol
}  // namespace TargetAgent
