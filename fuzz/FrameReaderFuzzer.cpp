// The host connection's receive path: the real dispatcher reads the input from a local socket,
// fed in pieces, and must deliver exactly the frames a straightforward reading of the stream
// finds, then report the end of the connection once.
#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CCommMsgDispatcher.h"
#include "CFrameCodec.h"
#include "CMessage.h"
#include "FuzzSupport.h"

using namespace TargetAgent;
using Communicator::CCommMsgDispatcher;
using Communicator::CMessage;
using Protocol::CFrameCodec;

namespace {

struct ExpectedFrame {
    int type;
    std::string payload;
};

// The frames of the stream: a length byte N, N header bytes, the payload the header
// announces. Headers longer than the receiver's buffer, and headers that do not parse, are
// skipped (length byte and N bytes); a frame cut short by the end of the stream is not one.
std::vector<ExpectedFrame> framesOf(const std::string& stream) {
    std::vector<ExpectedFrame> frames;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    size_t position = 0;
    while (position < stream.size()) {
        const size_t headerSize = bytes[position];
        if (position + 1 + headerSize > stream.size()) break;
        Protocol::Frame::Header header;
        if (headerSize > static_cast<size_t>(CFrameCodec::kHeaderBufferSize) ||
            !CFrameCodec::parseHeader(bytes + position + 1, static_cast<int>(headerSize), header)) {
            position += 1 + headerSize;
            continue;
        }
        const size_t length = static_cast<size_t>(CFrameCodec::payloadLength(header));
        if (position + 1 + headerSize + length > stream.size()) break;
        frames.push_back({header.type(), stream.substr(position + 1 + headerSize, length)});
        position += 1 + headerSize + length;
    }
    return frames;
}

std::string payloadOf(const PluginInterface::ProtocolMessage& record) {
    if (record.getPayloadData() == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(record.getPayloadData()),
                       static_cast<size_t>(record.getMessageLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::installTimestampSource();
    std::vector<size_t> pieces;
    const std::string stream = Fuzzing::splitStream(data, size, pieces);
    const std::vector<ExpectedFrame> expected = framesOf(stream);

    Poco::NotificationQueue queue;
    Fuzzing::SocketPair sockets;
    auto* dispatcher = new CCommMsgDispatcher(queue, &sockets.agent());
    size_t position = 0;
    for (size_t piece : pieces) {
        const size_t count = std::min(piece, stream.size() - position);
        if (!sockets.write(stream.data() + position, count)) break;
        position += count;
    }
    sockets.closeWrite();

    size_t delivered = 0;
    bool closed = false;
    while (!closed) {
        Poco::AutoPtr<Poco::Notification> event(queue.waitDequeueNotification(20000));
        Fuzzing::check(!event.isNull(), "no event within 20 s");
        auto* message = dynamic_cast<CMessage*>(event.get());
        Fuzzing::check(message != nullptr, "an event that is not a CMessage");
        if (message->mEventId == Communicator::EVT_CONNECTION_CLOSED) {
            Fuzzing::check(message->mProtocolMessage == nullptr, "close event with a record");
            closed = true;
            continue;
        }
        Fuzzing::check(message->mEventId == Communicator::EVT_MESSAGE_RECEIVED, "unknown event");
        const PluginInterface::ProtocolMessage* record = message->mProtocolMessage;
        Fuzzing::check(record != nullptr, "received event without a record");
        Fuzzing::check(delivered < expected.size(), "more records than frames in the stream");
        const ExpectedFrame& frame = expected[delivered++];
        Fuzzing::check(record->isValid() && !record->isUrgent(), "record flags");
        Fuzzing::check(record->getMessageType() == frame.type, "record type");
        Fuzzing::check(payloadOf(*record) == frame.payload, "record payload");
        Fuzzing::check(record->getTimestamp() == Fuzzing::kFuzzNow, "record not stamped now");
        delete record;
    }
    Fuzzing::check(delivered == expected.size(), "frames of the stream were not delivered");
    dispatcher->closeConnection();
    delete dispatcher;
    Fuzzing::check(queue.empty(), "events after the end of the connection");
    return 0;
}
