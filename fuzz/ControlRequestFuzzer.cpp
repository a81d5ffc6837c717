// The command-and-control request parser: one client connection handler reads the input from
// a local socket in pieces. With the first byte odd the rest of the input is arbitrary bytes;
// with it even the input describes requests that are encoded in the documented format, and
// every one of them must come out unchanged, however the stream is cut.
#include <Poco/AutoPtr.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/NotificationQueue.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CCommanControlServer.h"
#include "CControlRequestFormat.h"
#include "CMessage.h"
#include "FuzzSupport.h"
#include "target_agent_prot_common_definitions.pb.h"

using namespace TargetAgent;
using Communicator::CCommanControlServer;
using Communicator::CMessage;
using Protocol::CControlRequestFormat;

namespace {

struct Request {
    uint32_t type;
    std::string payload;
};

// Requests drawn from the input, and their encoding as one stream.
std::string encodeRequests(FuzzedDataProvider& input, std::vector<Request>& requests) {
    std::string stream;
    while (input.remaining_bytes() > 0 && requests.size() < 16) {
        Request request;
        // Types outside the enumeration are refused (the server's own tests cover that); the
        // requests built here must all come out.
        // The enumeration's values: 0..20 and the calibration's 99.
        const uint32_t plugin = input.ConsumeIntegralInRange<uint32_t>(0, 21);
        request.type =
            plugin < 21
                ? plugin
                : static_cast<uint32_t>(
                      TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION);
        request.payload = input.ConsumeRandomLengthString(1100);
        const std::string encoded = CControlRequestFormat::encode(
            request.type, request.payload, input.ConsumeIntegral<uint64_t>(),
            input.ConsumeIntegral<uint32_t>());
        if (encoded.empty()) continue;  // too long for one request
        stream += encoded;
        requests.push_back(request);
    }
    return stream;
}

// Feeds the pieces to the handler as the reactor would, one readable event per arrival,
// until the handler has ended itself. Returns whether it ended before the stream did.
bool feed(CCommanControlServer* handler, Fuzzing::SocketPair& sockets,
          Poco::Net::SocketReactor& reactor, const std::string& stream,
          const std::vector<size_t>& pieces) {
    // The handler is registered with the reactor exactly as long as it exists.
    auto readable = [&] {
        handler->onSocketReadable(new Poco::Net::ReadableNotification(&reactor));
    };
    size_t position = 0;
    for (size_t piece : pieces) {
        const size_t count = std::min(piece, stream.size() - position);
        if (count == 0) break;
        if (!sockets.write(stream.data() + position, count)) return true;
        position += count;
        // Everything written is read before the next piece, as far as the buffer takes it.
        while (reactor.has(sockets.agent()) && sockets.agent().available() > 0) readable();
        if (!reactor.has(sockets.agent())) return position < stream.size();
    }
    sockets.closeWrite();
    for (int reads = 0; reactor.has(sockets.agent()); ++reads) {
        Fuzzing::check(reads < 10000, "the handler does not end at the end of the stream");
        readable();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::installTimestampSource();
    if (size == 0) return 0;
    const bool structured = (data[0] & 1) == 0;
    std::vector<size_t> pieces;
    std::string stream = Fuzzing::splitStream(data, size, pieces);
    std::vector<Request> requests;
    if (structured) {
        FuzzedDataProvider input(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        stream = encodeRequests(input, requests);
        pieces.push_back(stream.size());  // the rest in one piece
    }

    Poco::NotificationQueue queue;
    Poco::Net::SocketReactor reactor;
    Fuzzing::SocketPair sockets;
    auto* handler = new CCommanControlServer(sockets.agent(), reactor);  // ends itself
    handler->setQueue(&queue);
    const bool endedEarly = feed(handler, sockets, reactor, stream, pieces);
    Fuzzing::check(!structured || !endedEarly, "a valid request stream was refused");

    size_t posted = 0;
    while (Poco::AutoPtr<Poco::Notification> event = queue.dequeueNotification()) {
        auto* message = dynamic_cast<CMessage*>(event.get());
        Fuzzing::check(message != nullptr &&
                           message->mEventId == Communicator::EVT_MESSAGE_RECEIVED &&
                           message->mProtocolMessage != nullptr,
                       "every event is a received message with its record");
        const PluginInterface::ProtocolMessage* record = message->mProtocolMessage;
        Fuzzing::check(record->isValid() && !record->isUrgent(), "record flags");
        Fuzzing::check(record->getTimestamp() == Fuzzing::kFuzzNow, "record not stamped now");
        const std::string payload =
            record->getPayloadData() == nullptr
                ? std::string()
                : std::string(reinterpret_cast<const char*>(record->getPayloadData()),
                              static_cast<size_t>(record->getMessageLength()));
        Fuzzing::check(payload.size() < CControlRequestFormat::kMaxRequestSize, "payload size");
        if (structured) {
            Fuzzing::check(posted < requests.size(), "more records than requests");
            Fuzzing::check(static_cast<uint32_t>(record->getMessageType()) == requests[posted].type,
                           "record type");
            Fuzzing::check(payload == requests[posted].payload, "record payload");
        } else {
            Fuzzing::check(stream.find(payload) != std::string::npos,
                           "a payload that is not part of the stream");
        }
        ++posted;
        delete record;
    }
    Fuzzing::check(!structured || posted == requests.size(), "requests were not posted");
    return 0;
}
