/*
 * Turns text into length-prefixed records and writes them to the log reader's socket. The
 * configuration lines and version records go out when the connector asks for them, before the
 * handler sees its first writable event. From that event on, onWritable stays in its loop on the
 * reactor thread and empties the queue filled by the channel. Every record takes the same path
 * through buildMessage and sendAll, which swallows network errors.
 */
#include "CLoggerServiceHandler.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/NObserver.h>
#include <sys/socket.h>

#include <fstream>

#include "CLogNotification.h"
#include "ProtocolVersion.h"
#include "TargetAgentVersion.h"

namespace TargetAgent {
namespace logger {

namespace {
using WritableObserver = Poco::NObserver<CLoggerServiceHandler, Poco::Net::WritableNotification>;
using ErrorObserver = Poco::NObserver<CLoggerServiceHandler, Poco::Net::ErrorNotification>;
}  // namespace

const char* const CLoggerServiceHandler::kConfigurationFile = "conf.xml";

CLoggerServiceHandler::CLoggerServiceHandler(Poco::Net::StreamSocket& socket,
                                             Poco::Net::SocketReactor& reactor)
    : mSocket(socket), mReactor(&reactor), mQueue(nullptr) {
    // From here the reactor holds callbacks into this object, so the destructor has to remove
    // both.
    mReactor->addEventHandler(mSocket, WritableObserver(*this, &CLoggerServiceHandler::onWritable));
    mReactor->addEventHandler(mSocket, ErrorObserver(*this, &CLoggerServiceHandler::onError));
}

CLoggerServiceHandler::~CLoggerServiceHandler() {
    try {
        // The reactor finds the entry by comparing target object and method, so a newly built,
        // equal observer removes the registered one.
        mReactor->removeEventHandler(mSocket,
                                     WritableObserver(*this, &CLoggerServiceHandler::onWritable));
        mReactor->removeEventHandler(mSocket,
                                     ErrorObserver(*this, &CLoggerServiceHandler::onError));
    } catch (...) {
        // A destructor must not throw.
    }
}

// The queue is borrowed: it must outlive this handler, which never deletes it.
void CLoggerServiceHandler::setQueue(Poco::NotificationQueue* queue) { mQueue = queue; }

void CLoggerServiceHandler::onWritable(const Poco::AutoPtr<Poco::Net::WritableNotification>&) {
    if (mQueue == nullptr) return;
    while (true) {
        // Blocks the reactor thread while the queue is empty, so the reactor dispatches no other
        // event until this loop returns.
        Poco::AutoPtr<Poco::Notification> next(mQueue->waitDequeueNotification());
        if (next.isNull()) return;  // the queue was woken up as a whole
        if (dynamic_cast<StopNotification*>(next.get()) != nullptr) return;
        if (const auto* log = dynamic_cast<const CLogNotification*>(next.get())) {
            const std::string& text = log->mMessage.getText();
            buildMessage(text.data(), static_cast<unsigned int>(text.size()));
        }
    }
}

void CLoggerServiceHandler::onError(const Poco::AutoPtr<Poco::Net::ErrorNotification>&) {}

// The width of 4 is a minimum: 57 gives "payloadLength:   57 messageType: ...", while 12345 takes
// five characters and makes the header longer.
std::string CLoggerServiceHandler::recordHeader(unsigned int length) {
    return "payloadLength: " + Poco::format("%4u", length) + " messageType: TARGET_AGENT_MESSAGE";
}

void CLoggerServiceHandler::buildMessage(const char* data, unsigned int length) {
    // One buffer, one send: the reader never sees a header without its payload behind it.
    std::string record = recordHeader(length);
    record.append(data, length);
    sendAll(record.data(), record.size());
}

void CLoggerServiceHandler::sendAll(const char* data, std::size_t length) {
    std::size_t sent = 0;
    try {
        while (sent < length) {
            // MSG_NOSIGNAL: a reader that went away must not end the agent with SIGPIPE.
            const int n =
                mSocket.sendBytes(data + sent, static_cast<int>(length - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            // A send may take only part: if 60 of 100 bytes went, the next round starts at offset
            // 60 with 40 left.
            sent += static_cast<std::size_t>(n);
        }
    } catch (const Poco::Exception&) {
        // The connection is broken; later records fail the same way, silently.
    }
}

void CLoggerServiceHandler::sendXMLConfiguration(const std::string& path) {
    std::ifstream file(path.c_str());
    std::string line;
    // Each line becomes a record without its newline, and an empty line a header with length 0. If
    // the file cannot be opened, only the version records are sent.
    while (file && std::getline(file, line, '\n'))
        buildMessage(line.data(), static_cast<unsigned int>(line.size()));
    sendVersionInformation();
}

void CLoggerServiceHandler::sendVersionInformation() {
    const std::string agentVersion = std::string("Target Agent Version:\t") + AGENT_VERSION_STRING;
    buildMessage(agentVersion.data(), static_cast<unsigned int>(agentVersion.size()));
    const std::string protocolVersion =
        "ZELK->TA Protocol Version:\t" + std::to_string(PROTOCOL_VERSION_TOKEN);
    buildMessage(protocolVersion.data(), static_cast<unsigned int>(protocolVersion.size()));
}

}  // namespace logger
}  // namespace TargetAgent
