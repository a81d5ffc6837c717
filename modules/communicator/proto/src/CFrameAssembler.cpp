/*
 * Cuts frames out of a byte stream kept in one buffer. append() adds bytes at the end. next()
 * reads at mStart and steps past each frame or bad header, with mConsumed counting the same steps
 * over the whole stream to give offsets.
 */
#include "CFrameAssembler.h"

#include "CFrameCodec.h"

namespace TargetAgent {
namespace Protocol {

void CFrameAssembler::append(const void* data, size_t size) {
    if (mStart > 0 && mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    } else if (mStart > (1u << 20) && mStart > mBuffer.size() / 2) {
        // Erasing moves the unread rest down, so it waits until more than 1 MiB has been read and
        // outweighs that rest.
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
    mBuffer.append(static_cast<const char*>(data), size);
}

void CFrameAssembler::consume(size_t count) {
    mStart += count;
    mConsumed += count;
}

CFrameAssembler::Result CFrameAssembler::next(FrameRecord& frame) {
    const size_t available = mBuffer.size() - mStart;
    if (available < 1) return kNeedMore;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(mBuffer.data()) + mStart;
    const size_t headerLength = data[0];
    if (available < 1 + headerLength) return kNeedMore;
    Protocol::Frame::Header header;
    // A length byte of 0 also ends here, and then just that one byte is skipped.
    if (!CFrameCodec::parseHeader(data + 1, static_cast<int>(headerLength), header)) {
        // Describe what is skipped, so that a reader can say where the stream went wrong.
        frame.header.Clear();
        frame.payload.clear();
        frame.raw.assign(reinterpret_cast<const char*>(data), 1 + headerLength);
        frame.offset = mConsumed;
        consume(1 + headerLength);
        return kBadHeader;
    }
    const size_t payloadLength = static_cast<size_t>(CFrameCodec::payloadLength(header));
    const size_t total = 1 + headerLength + payloadLength;
    // Nothing is consumed yet, so the next call parses this header again.
    if (available < total) return kNeedMore;
    frame.header = header;
    frame.payload.assign(reinterpret_cast<const char*>(data) + 1 + headerLength, payloadLength);
    frame.raw.assign(reinterpret_cast<const char*>(data), total);
    frame.offset = mConsumed;
    consume(total);
    return kFrame;
}

}  // namespace Protocol
}  // namespace TargetAgent
