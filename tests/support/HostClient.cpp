/*
 * Test clients for the agent's two ports. HostClient turns a byte stream into frames: readSome()
 * moves received bytes into the assembler, and readFrame() takes complete frames out, on which
 * readFrames() and drain() build. mPeerClosed remembers the end of the stream until the next
 * connect(). ControlClient only sends requests and watches for the connection to close.
 */
#include "HostClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CControlRequestFormat.h"
#include "CFrameCodec.h"
#include "Deadline.h"

namespace TargetAgent {
namespace Testing {

HostClient::~HostClient() { close(); }

bool HostClient::connect(unsigned short port, int timeoutMs, const std::string& host) {
    close();
    // A fresh assembler, as half a frame left from the last connection would otherwise be joined
    // to the new stream. The counters for bad headers and received bytes carry on across
    // connections.
    mAssembler = Protocol::CFrameAssembler();
    mPeerClosed = false;
    mConnection = TcpConnection::connect(host, port, timeoutMs);
    return mConnection.isOpen();
}

void HostClient::close() { mConnection.close(); }

std::string HostClient::localAddress() const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (!isOpen() || ::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "";
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // IPv6 addresses get brackets to set their colons apart from the port, as in
        // "[::1]:40112".
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

void HostClient::closeWithReset() { mConnection.reset(); }

bool HostClient::sendRaw(const std::string& bytes) { return mConnection.sendAll(bytes); }

std::string HostClient::encodeFrame(int type, const std::string& payload, uint64_t timestamp,
                                    uint32_t versionToken) {
    Protocol::Frame::Header header;
    // The length is taken from the payload, so a frame with a wrong length has to be built by hand
    // and sent with sendRaw().
    header.set_length(static_cast<int32_t>(payload.size()));
    header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(type));
    header.set_timestamp(static_cast<int64_t>(timestamp));
    header.set_versiontoken(versionToken);
    unsigned char buffer[Protocol::CFrameCodec::kHeaderBufferSize];
    const int size = Protocol::CFrameCodec::encodeHeader(header, buffer, sizeof buffer);
    std::string frame(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
    frame += payload;
    return frame;
}

bool HostClient::sendFrame(int type, const std::string& payload, uint64_t timestamp,
                           uint32_t versionToken) {
    return sendRaw(encodeFrame(type, payload, timestamp, versionToken));
}

const std::string& HostClient::heartbeatRequestPayload() {
    static const std::string payload("\x08\x03", 2);
    return payload;
}

bool HostClient::sendHeartbeatRequest() { return sendFrame(3, heartbeatRequestPayload()); }

bool HostClient::isHeartbeatResponse(const Frame& frame) {
    return frame.header.type() == 3 && frame.payload == std::string("\x08\x0B", 2);
}

int HostClient::readSome(int timeoutMs) {
    // Once the end was seen, later calls report it without touching the connection.
    if (mPeerClosed) return -1;
    char buffer[65536];
    const long n = mConnection.receive(buffer, sizeof buffer, timeoutMs);
    if (n == 0) return 0;
    if (n < 0) {
        mPeerClosed = true;
        return -1;
    }
    mBytesReceived += static_cast<uint64_t>(n);
    mAssembler.append(buffer, static_cast<size_t>(n));
    return 1;
}

bool HostClient::readFrame(Frame& frame, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (true) {
        // The assembler is asked before the socket, since one read can bring several frames.
        // Frames already received are thus still returned after the peer has closed, or with a
        // time-out of 0.
        Protocol::CFrameAssembler::Result result = mAssembler.next(frame);
        if (result == Protocol::CFrameAssembler::kFrame) return true;
        if (result == Protocol::CFrameAssembler::kBadHeader) {
            ++mBadHeaders;
            // Goes round without a read or a look at the deadline, so it relies on next() having
            // moved past the bad header.
            continue;
        }
        const int left = deadline.remainingMs();
        if (left == 0) return false;
        // A time-out of the read (0) is not handled here: the loop looks for a frame once more and
        // then finds no time left.
        if (readSome(left) < 0) return false;
    }
}

std::vector<Frame> HostClient::readFrames(size_t count, int timeoutMs) {
    // One deadline covers all frames; when it passes, the result holds fewer than `count`.
    const Deadline deadline(timeoutMs);
    std::vector<Frame> frames;
    Frame frame;
    while (frames.size() < count && readFrame(frame, deadline.remainingMs()))
        frames.push_back(frame);
    return frames;
}

// The quiet time starts anew with each frame, so this does not return while frames keep arriving
// closer together than `quietMs`.
std::vector<Frame> HostClient::drain(int quietMs) {
    std::vector<Frame> frames;
    Frame frame;
    while (readFrame(frame, quietMs)) frames.push_back(frame);
    return frames;
}

bool HostClient::waitClosed(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (!mPeerClosed) {
        const int left = deadline.remainingMs();
        if (left == 0) return false;
        // Data that arrives meanwhile goes into the assembler and counts in bytesReceived(); only
        // the end of the stream or an error ends the wait early.
        if (readSome(left) < 0) return true;
    }
    return true;
}

bool ControlClient::connect(int timeoutMs, const std::string& host) {
    mConnection = TcpConnection::connect(host, Protocol::CControlRequestFormat::kPort, timeoutMs);
    return mConnection.isOpen();
}

bool ControlClient::sendRaw(const std::string& bytes) { return mConnection.sendAll(bytes); }

bool ControlClient::sendRequest(uint32_t type, const std::string& payload) {
    const std::string request = Protocol::CControlRequestFormat::encode(type, payload);
    // An empty encoding counts as a failure, and nothing is sent.
    return !request.empty() && sendRaw(request);
}

bool ControlClient::waitClosed(int timeoutMs) {
    // A connection that is not open gives false at once, so a failed connect() is not taken for a
    // close by the agent.
    return mConnection.isOpen() && mConnection.waitClosed(timeoutMs);
}

void ControlClient::close() { mConnection.close(); }

}  // namespace Testing
}  // namespace TargetAgent
