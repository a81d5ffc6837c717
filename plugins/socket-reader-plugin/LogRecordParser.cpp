/*
 * Collects stream bytes in a buffer and cuts them into payloads as soon as a whole record is
 * there. The caller feeds each chunk and then calls next() until it returns false. An offset marks
 * what was already handed out, and the next feed removes it in one step. The first byte that
 * breaks the format ends parsing for good, since no later record start could be found reliably.
 */
#include "LogRecordParser.h"

#include <cstring>

namespace TargetAgent {
namespace Plugins {

namespace {
const char kLengthLabel[] = "payloadLength: ";
const char kTypeLabel[] = " messageType: TARGET_AGENT_MESSAGE";
const std::size_t kLengthLabelSize = sizeof kLengthLabel - 1;
const std::size_t kTypeLabelSize = sizeof kTypeLabel - 1;
const std::size_t kMaxDigits = 10;
const std::size_t kMaxPadding = 3;

// True when `have` bytes at `text` agree with the start of `expected`.
bool agreesSoFar(const char* text, std::size_t have, const char* expected, std::size_t size) {
    // Comparing only what has arrived exposes a wrong byte at once, while zero bytes still agree.
    return std::memcmp(text, expected, have < size ? have : size) == 0;
}
}  // namespace

void LogRecordParser::feed(const char* bytes, std::size_t length) {
    if (mFailed) return;
    // Drop what was consumed before growing, so the buffer holds one record at most.
    if (mOffset > 0) {
        mBuffer.erase(0, mOffset);
        mOffset = 0;
    }
    mBuffer.append(bytes, length);
}

LogRecordParser::Header LogRecordParser::parseHeader(std::size_t& headerLength,
                                                     std::size_t& payloadLength) const {
    const char* text = mBuffer.data() + mOffset;
    const std::size_t have = mBuffer.size() - mOffset;
    if (!agreesSoFar(text, have, kLengthLabel, kLengthLabelSize)) return Header::Broken;
    if (have < kLengthLabelSize) return Header::Incomplete;
    // The length is right-aligned in four characters, so at most three blanks precede it.
    std::size_t position = kLengthLabelSize;
    while (position < have && text[position] == ' ') {
        if (++position - kLengthLabelSize > kMaxPadding) return Header::Broken;
    }
    const std::size_t firstDigit = position;
    payloadLength = 0;
    while (position < have && text[position] >= '0' && text[position] <= '9') {
        // Stops at the eleventh digit, so a endless run of digits is not buffered.
        if (position - firstDigit == kMaxDigits) return Header::Broken;
        payloadLength = payloadLength * 10 + static_cast<std::size_t>(text[position] - '0');
        ++position;
    }
    // With the buffer ending here, more digits may follow: "12" could still become "123".
    if (position == have) return Header::Incomplete;
    if (position == firstDigit || payloadLength > kMaxPayloadLength) return Header::Broken;
    if (!agreesSoFar(text + position, have - position, kTypeLabel, kTypeLabelSize))
        return Header::Broken;
    if (have - position < kTypeLabelSize) return Header::Incomplete;
    headerLength = position + kTypeLabelSize;
    return Header::Complete;
}

bool LogRecordParser::next(std::string& payload) {
    if (mFailed) return false;
    std::size_t headerLength = 0;
    std::size_t payloadLength = 0;
    switch (parseHeader(headerLength, payloadLength)) {
        case Header::Broken:
            mFailed = true;
            mBuffer.clear();
            mOffset = 0;
            return false;
        case Header::Incomplete:
            return false;
        case Header::Complete:
            break;
    }
    // The offset has not moved, so the next call parses the same header again.
    if (mBuffer.size() - mOffset < headerLength + payloadLength) return false;
    payload.assign(mBuffer, mOffset + headerLength, payloadLength);
    mOffset += headerLength + payloadLength;
    return true;
}

}  // namespace Plugins
}  // namespace TargetAgent
