#ifndef TARGET_AGENT_TESTS_TCP_CONNECTION_H
#define TARGET_AGENT_TESTS_TCP_CONNECTION_H

#include <cstddef>
#include <memory>
#include <string>

#include "CTlsSession.h"

namespace TargetAgent {
namespace Testing {

// One TCP connection, as a test's end of it: writes all it is given, reads with a time-out.
// Owns its descriptor; closed by the destructor.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(int fd) : mFd(fd) {}
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to host:port (TCP_NODELAY on), retrying until someone listens there or the
    // time-out passes; a closed connection when nobody did. `host` is a numeric IPv4 or IPv6
    // address.
    static TcpConnection connect(const std::string& host, unsigned short port, int timeoutMs);
    // One attempt: true when the connection to host:port is refused (nobody listens there).
    static bool refused(const std::string& host, unsigned short port);

    bool isOpen() const { return mFd >= 0; }
    // Speaks TLS from now on (the handshake first, within `timeoutMs`); false, with the
    // reason in tlsFailure(), when the handshake fails. The connection stays open either way.
    bool startTls(std::shared_ptr<Tls::CTlsContext> context, int timeoutMs);
    const std::string& tlsFailure() const { return mTlsFailure; }
    int fd() const { return mFd; }

    // Writes every byte; false when the connection is closed or broken.
    bool sendAll(const std::string& bytes);
    // Waits up to `timeoutMs` for bytes and reads at most `size` of them into `buffer`. Returns
    // how many, 0 when none came in time, -1 when the peer has closed or the connection broke.
    long receive(char* buffer, size_t size, int timeoutMs);
    // True when the peer closes within the time-out; whatever arrives meanwhile is discarded.
    bool waitClosed(int timeoutMs);

    void close();
    // Aborts the connection: the peer gets a reset instead of an orderly end, and anything
    // not yet read here is gone, as when a host vanishes.
    void reset();

private:
    int mFd = -1;
    std::unique_ptr<Tls::CTlsSession> mTls;
    std::string mTlsFailure;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
