/*
 * Carries bytes to and from the agent over one TCP connection, inside TLS when mTlsContext is set.
 * connect opens the socket and performs the handshake; receive and send then pick the TLS or plain
 * path by whether mTls exists. mOpen guards receive, send and close, and a failure in receive or
 * send closes the connection, so later calls report it closed until connect is called again.
 */
#include "CHostConnection.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/socket.h>

#include "CFrameCodec.h"
#include "CToolError.h"
#include "ProtocolVersion.h"
#include "target_agent_prot_ctrl.pb.h"

namespace TargetAgent {
namespace HostTool {

void CHostConnection::connect(const std::string& host, unsigned short port, int timeoutMs,
                              const std::string& what) {
    close();
    const std::string target = host + ":" + std::to_string(port);
    try {
        // Name resolution happens inside the try block, so an unknown host is reported as a
        // connection error too.
        const Poco::Net::SocketAddress address(host, port);
        mSocket = Poco::Net::StreamSocket(address.family());
        // Timespan counts microseconds. The cast comes before the multiplication so that a long
        // time-out does not overflow int.
        mSocket.connect(address,
                        Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000));
        mSocket.setNoDelay(true);
        // Set before the handshake because close does nothing while mOpen is false, and a failed
        // handshake relies on it to release the socket.
        mOpen = true;
        if (mTlsContext) startTls(target, timeoutMs);
    } catch (const CToolError&) {
        close();
        throw;
    } catch (const Poco::TimeoutException&) {
        throw CToolError::connection("cannot reach " + what + " at " + target +
                                     ": no answer within " + std::to_string(timeoutMs) + " ms");
    } catch (const Poco::Exception& error) {
        std::string reason = error.message().empty() ? error.displayText() : error.message();
        if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&error) != nullptr)
            reason = "connection refused (is the agent running?)";
        throw CToolError::connection("cannot reach " + what + " at " + target + ": " + reason);
    }
}

void CHostConnection::startTls(const std::string& target, int timeoutMs) {
    // The session works on the descriptor mSocket already holds, so the socket must stay open as
    // long as the session exists.
    mTls.reset(new Tls::CTlsSession(mTlsContext, mSocket.impl()->sockfd()));
    if (!mTls->handshake(timeoutMs))
        throw CToolError::connection("TLS with " + target + " failed: " + mTls->failure());
}

void CHostConnection::close() {
    if (!mOpen) return;
    mOpen = false;
    // The session goes first, while its descriptor is still valid.
    mTls.reset();
    try {
        mSocket.close();
    } catch (const Poco::Exception&) {
        // Already gone: nothing left to release.
    }
}

// New bytes are appended, so an incomplete frame the caller left in the buffer is kept and
// continued.
CHostConnection::ReadResult CHostConnection::receive(std::string& bytes, int timeoutMs) {
    if (!mOpen) return kClosed;
    if (mTls) {
        char buffer[65536];
        const int count = mTls->receive(buffer, sizeof buffer, timeoutMs);
        if (count == Tls::CTlsSession::kTimedOut) return kTimeout;
        // Apart from a time-out, every result without data ends the connection, whether the peer
        // finished or an error occurred.
        if (count <= 0) {
            close();
            return kClosed;
        }
        bytes.append(buffer, static_cast<size_t>(count));
        return kData;
    }
    try {
        if (!mSocket.poll(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000),
                          Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            return kTimeout;
        char buffer[65536];
        const int count = mSocket.receiveBytes(buffer, sizeof buffer);
        // After a successful poll, zero bytes mean that the peer has closed its side.
        if (count <= 0) {
            close();
            return kClosed;
        }
        bytes.append(buffer, static_cast<size_t>(count));
        return kData;
    } catch (const Poco::TimeoutException&) {
        return kTimeout;
    } catch (const Poco::Exception&) {
        close();
        return kClosed;
    }
}

// Reports failure as false and closes, where sendAll throws and leaves the connection as it is.
bool CHostConnection::send(const std::string& bytes) {
    if (!mOpen) return false;
    try {
        sendAll(bytes);
        return true;
    } catch (const CToolError&) {
        close();
        return false;
    }
}

void CHostConnection::sendAll(const std::string& bytes) {
    const int kSendTimeoutMs = 10000;
    if (mTls) {
        // Anything short of the full length counts as failure; the rest is not retried.
        if (mTls->send(bytes.data(), static_cast<int>(bytes.size()), kSendTimeoutMs) !=
            static_cast<int>(bytes.size()))
            throw CToolError::connection("sending failed: " + mTls->failure());
        return;
    }
    try {
        size_t sent = 0;
        // The socket may take only part of the data, so the loop goes on from the first unsent
        // byte. MSG_NOSIGNAL makes a broken connection an error here instead of a SIGPIPE that
        // would end the process.
        while (sent < bytes.size()) {
            const int count = mSocket.sendBytes(
                bytes.data() + sent, static_cast<int>(bytes.size() - sent), MSG_NOSIGNAL);
            if (count <= 0) throw CToolError::connection("the agent closed the connection");
            sent += static_cast<size_t>(count);
        }
    } catch (const Poco::Exception& error) {
        throw CToolError::connection("sending failed: " + error.displayText());
    }
}

// Ends only the sending direction, so answers can still be received. Errors reach the caller as
// CToolError, and the connection is not closed here.
void CHostConnection::sendAndFinish(const std::string& bytes) {
    sendAll(bytes);
    try {
        // TLS must be closed before the shutdown, as its closing message still has to go out
        // through the socket.
        if (mTls) mTls->close();
        mSocket.shutdownSend();
    } catch (const Poco::Exception& error) {
        throw CToolError::connection("sending failed: " + error.displayText());
    }
}

std::string CHostConnection::encodeFrame(int type, const std::string& payload, int64_t timestamp) {
    Protocol::Frame::Header header;
    // Counts the payload alone: a payload of 5 bytes gives length 5, however long the encoded
    // header is.
    header.set_length(static_cast<int32_t>(payload.size()));
    header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(type));
    header.set_timestamp(timestamp);
    header.set_versiontoken(PROTOCOL_VERSION_TOKEN);
    unsigned char buffer[Protocol::CFrameCodec::kHeaderBufferSize];
    const int headerSize = Protocol::CFrameCodec::encodeHeader(header, buffer, sizeof buffer);
    // An empty string signals that the header could not be encoded; a valid frame is never empty,
    // as it contains at least its header.
    if (headerSize < 0) return std::string();
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(headerSize)) +
           payload;
}

std::string CHostConnection::heartbeatRequest(int64_t timestamp) {
    Protocol::Ctrl::ProtHandlerCtrlMessage request;
    request.set_id(Protocol::Ctrl::CTRL_HEARTBEAT_REQUEST);
    return encodeFrame(Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL,
                       request.SerializeAsString(), timestamp);
}

}  // namespace HostTool
}  // namespace TargetAgent
