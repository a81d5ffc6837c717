#include "CFrameCodec.h"

namespace TargetAgent {
namespace Protocol {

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
