/*
 * Lets code written for a Poco server socket serve TLS without knowing it. Accepting only wraps
 * the new descriptor in a stream socket with a TLS session; the handshake runs at the first read
 * or write, so a silent client does not hold up the accept call. Session results are translated
 * into Poco's exceptions, and failed handshakes are reported to one refusal log.
 */
#include "CTlsServerSocket.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>

#include <cerrno>

#include "CAgentMetrics.h"
#include "CSocketWait.h"
#include "CTlsRefusalLog.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Communicator {

namespace {

// Created at the first refusal and shared by the connections, so the limit on log entries holds
// for them together. The initialization of a local static is thread-safe.
CTlsRefusalLog& metricsRefusals() {
    static CTlsRefusalLog log("the metrics server", Metrics::metrics().tlsRefusedMetrics);
    return log;
}

// One accepted connection: Poco's reads and writes go through the TLS session.
class CTlsStreamSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    CTlsStreamSocketImpl(int fd, const std::shared_ptr<Tls::CTlsContext>& context,
                         int handshakeTimeoutMs)
        : Poco::Net::StreamSocketImpl(fd),
          mSession(context, fd),
          mHandshakeTimeoutMs(handshakeTimeoutMs) {}

    int receiveBytes(void* buffer, int length, int) override {
        established();
        const int result = mSession.receive(buffer, length, waitMsOf(getReceiveTimeout()));
        // Tested before the general failure, so that a time-out keeps the exception type Poco
        // callers expect for it.
        if (result == Tls::CTlsSession::kTimedOut) throw Poco::TimeoutException();
        if (result < 0) throw Poco::Net::NetException(mSession.failure());
        return result;
    }

    int sendBytes(const void* buffer, int length, int) override {
        established();
        const int result = mSession.send(buffer, length, waitMsOf(getSendTimeout()));
        if (result == Tls::CTlsSession::kTimedOut) throw Poco::TimeoutException();
        if (result < 0) throw Poco::Net::NetException(mSession.failure());
        return result;
    }

    void close() override {
        // The session is closed first, while the descriptor it works on is still open.
        mSession.close();
        Poco::Net::StreamSocketImpl::close();
    }

private:
    // Runs the handshake on first use. A failure is remembered in mRefused, so later calls throw
    // at once instead of trying again and counting the same client twice.
    void established() {
        if (mSession.established() || mRefused) {
            if (mRefused) throw Poco::Net::NetException("TLS handshake refused");
            return;
        }
        if (mSession.handshake(mHandshakeTimeoutMs)) return;
        mRefused = true;
        // Asking for the address fails when the client is already gone; the refusal is then still
        // reported, under this placeholder.
        std::string peer = "(unknown)";
        try {
            peer = peerAddress().toString();
        } catch (const Poco::Exception&) {
        }
        metricsRefusals().refused(peer, mSession.failure());
        throw Poco::Net::NetException(mSession.failure());
    }

    // As a member it is destroyed before the base class, which owns the descriptor and closes it.
    Tls::CTlsSession mSession;
    const int mHandshakeTimeoutMs;
    bool mRefused = false;
};

class CTlsServerSocketImpl : public Poco::Net::ServerSocketImpl {
public:
    CTlsServerSocketImpl(std::shared_ptr<Tls::CTlsContext> context, int handshakeTimeoutMs)
        : mContext(std::move(context)), mHandshakeTimeoutMs(handshakeTimeoutMs) {}

    // Blocks until a client connects and retries when a signal interrupts it; error() throws for
    // other failures. The caller takes over the returned object.
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddress) override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd;
        do {
            fd = ::accept4(sockfd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) error();
        clientAddress = Poco::Net::SocketAddress(reinterpret_cast<sockaddr*>(&address), length);
        return new CTlsStreamSocketImpl(fd, mContext, mHandshakeTimeoutMs);
    }

private:
    const std::shared_ptr<Tls::CTlsContext> mContext;
    const int mHandshakeTimeoutMs;
};

}  // namespace

CTlsServerSocket::CTlsServerSocket(std::shared_ptr<Tls::CTlsContext> context,
                                   int handshakeTimeoutMs)
    : Poco::Net::ServerSocket(new CTlsServerSocketImpl(std::move(context), handshakeTimeoutMs),
                              true) {}

}  // namespace Communicator
}  // namespace TargetAgent
