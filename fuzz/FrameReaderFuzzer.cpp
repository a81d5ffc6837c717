// The host connection's receive path: the frame reader takes the input from memory, piece by
// piece with a receive time-out between two pieces, and must deliver exactly the frames a
// straightforward reading of the stream finds, skip exactly its bad headers, consume all of it
// and then report the end of the connection.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CByteSource.h"
#include "CFrameCodec.h"
#include "CFrameReader.h"
#include "FuzzSupport.h"

using namespace TargetAgent;
using Communicator::CByteSource;
using Communicator::CFrameReader;
using Protocol::CFrameCodec;

namespace {

struct ExpectedFrame {
    int type;
    std::string payload;
};

struct ExpectedStream {
    std::vector<ExpectedFrame> frames;
    size_t skippedHeaders = 0;
    std::vector<size_t> frameStarts;  // stream offsets of the length bytes, ascending
};

// The payload a header that does not parse still announces: a whole header whose type is no
// message type is skipped with its payload; other bad headers announce none.
size_t unknownTypePayload(const unsigned char* header, size_t size) {
    CFrameCodec::HeaderFields fields;
    if (size > static_cast<size_t>(CFrameCodec::kHeaderBufferSize) ||
        !CFrameCodec::readHeaderFields(header, static_cast<int>(size), fields))
        return 0;
    const bool known =
        fields.type == static_cast<int>(fields.type) &&
        Protocol::CommonDefinitions::MessageType_IsValid(static_cast<int>(fields.type));
    return known || fields.length <= 0 ? 0 : static_cast<size_t>(fields.length);
}

// The frames of the stream: a length byte N, N header bytes, the payload the header
// announces. Headers longer than the reader's buffer, and headers that do not parse, are
// skipped (length byte and N bytes, and the payload of a header of an unknown type); a frame
// cut short by the end of the stream is not one.
ExpectedStream framesOf(const std::string& stream) {
    ExpectedStream expected;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    size_t position = 0;
    while (position < stream.size()) {
        expected.frameStarts.push_back(position);
        const size_t headerSize = bytes[position];
        if (position + 1 + headerSize > stream.size()) break;
        Protocol::Frame::Header header;
        if (headerSize > static_cast<size_t>(CFrameCodec::kHeaderBufferSize) ||
            !CFrameCodec::parseHeader(bytes + position + 1, static_cast<int>(headerSize), header)) {
            const size_t skipped =
                1 + headerSize + unknownTypePayload(bytes + position + 1, headerSize);
            if (position + skipped > stream.size()) break;
            ++expected.skippedHeaders;
            position += skipped;
            continue;
        }
        const size_t length = static_cast<size_t>(CFrameCodec::payloadLength(header));
        if (position + 1 + headerSize + length > stream.size()) break;
        expected.frames.push_back(
            {header.type(), stream.substr(position + 1 + headerSize, length)});
        position += 1 + headerSize + length;
    }
    return expected;
}

// Hands out the stream piece by piece, no receive crossing into the next piece, with a receive
// time-out between two pieces; after the last byte the connection is closed.
class PiecewiseSource : public CByteSource {
public:
    PiecewiseSource(const std::string& stream, const std::vector<size_t>& pieces)
        : mStream(stream), mPieces(pieces) {
        startPiece();
    }

    Result receive(unsigned char* buffer, int count) override {
        Fuzzing::check(buffer != nullptr && count > 0, "a receive of nothing");
        Fuzzing::check(!mClosedReported, "a receive after the end of the connection");
        if (mTimeoutDue) {
            mTimeoutDue = false;
            return {Outcome::kTimeout, 0};
        }
        if (mPosition == mStream.size()) {
            mClosedReported = true;
            return {Outcome::kClosed, 0};
        }
        const size_t size = std::min(static_cast<size_t>(count), mPieceEnd - mPosition);
        std::memcpy(buffer, mStream.data() + mPosition, size);
        mPosition += size;
        if (mPosition == mPieceEnd && mPosition < mStream.size()) {
            mTimeoutDue = true;
            startPiece();
        }
        return {Outcome::kBytes, static_cast<int>(size)};
    }

    bool allConsumed() const { return mPosition == mStream.size(); }

private:
    void startPiece() {
        const size_t piece = mNextPiece < mPieces.size() ? mPieces[mNextPiece++] : mStream.size();
        mPieceEnd = std::min(mStream.size(), mPosition + std::max<size_t>(piece, 1));
    }

    const std::string& mStream;
    const std::vector<size_t>& mPieces;
    size_t mNextPiece = 0;
    size_t mPosition = 0;
    size_t mPieceEnd = 0;
    bool mTimeoutDue = false;
    bool mClosedReported = false;
};

// A time-out between two pieces ends a read only where a frame starts: the time-outs the
// reader reports.
size_t timeoutsBetweenFrames(const ExpectedStream& expected, const std::vector<size_t>& pieces,
                             size_t streamSize) {
    size_t count = 0;
    size_t boundary = 0;
    for (size_t piece : pieces) {
        boundary += piece;
        if (boundary >= streamSize) break;
        if (std::binary_search(expected.frameStarts.begin(), expected.frameStarts.end(), boundary))
            ++count;
    }
    return count;
}

std::string payloadOf(const PluginInterface::ProtocolMessage& record) {
    if (record.getPayloadData() == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(record.getPayloadData()),
                       static_cast<size_t>(record.getMessageLength()));
}

void checkRecord(const PluginInterface::ProtocolMessage& record, const ExpectedFrame& frame) {
    Fuzzing::check(record.isValid() && !record.isUrgent(), "record flags");
    Fuzzing::check(record.getMessageType() == frame.type, "record type");
    Fuzzing::check(payloadOf(record) == frame.payload, "record payload");
    Fuzzing::check(record.getTimestamp() == Fuzzing::kFuzzNow, "record not stamped now");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::installTimestampSource();
    std::vector<size_t> pieces;
    const std::string stream = Fuzzing::splitStream(data, size, pieces);
    const ExpectedStream expected = framesOf(stream);

    PiecewiseSource source(stream, pieces);
    CFrameReader reader(source, [] { return false; });
    size_t delivered = 0;
    size_t skipped = 0;
    size_t timeouts = 0;
    for (bool closed = false; !closed;) {
        const CFrameReader::FrameResult result = reader.readFrame();
        std::unique_ptr<PluginInterface::ProtocolMessage> record(result.record);
        Fuzzing::check((record != nullptr) == (result.outcome == CFrameReader::Outcome::kRecord),
                       "a record with an outcome other than a frame, or none with a frame");
        switch (result.outcome) {
            case CFrameReader::Outcome::kRecord:
                Fuzzing::check(result.error == CFrameReader::ReadError::kNone, "record with error");
                Fuzzing::check(delivered < expected.frames.size(),
                               "more records than frames in the stream");
                checkRecord(*record, expected.frames[delivered++]);
                break;
            case CFrameReader::Outcome::kSkipped:
                Fuzzing::check(result.error == CFrameReader::ReadError::kNone, "skip with error");
                ++skipped;
                break;
            case CFrameReader::Outcome::kReadFailed:
                if (result.error == CFrameReader::ReadError::kConnectionClosed) {
                    closed = true;
                    break;
                }
                // Only a pause between two frames ends a read; one inside a frame does not.
                Fuzzing::check(result.error == CFrameReader::ReadError::kTimeout,
                               "a read failure the source never reported");
                ++timeouts;
                break;
            case CFrameReader::Outcome::kGiveUp:
                Fuzzing::fail("gave the connection up");
        }
    }
    Fuzzing::check(delivered == expected.frames.size(), "frames of the stream were not delivered");
    Fuzzing::check(skipped == expected.skippedHeaders, "bad headers not skipped one by one");
    Fuzzing::check(timeouts == timeoutsBetweenFrames(expected, pieces, stream.size()),
                   "a pause inside a frame ended it, or one between frames went unreported");
    Fuzzing::check(source.allConsumed(), "the connection ended before the stream did");
    return 0;
}
