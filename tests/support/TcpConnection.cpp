/*
 * Wraps a socket descriptor, with an optional TLS session on top, for tests that play a network
 * peer. An mFd of -1 is the closed state throughout. Once startTls() has set mTls, sendAll() and
 * receive() go through the session instead of the bare socket. connect() and refused() share the
 * address parsing and the single connection attempt.
 */
#include "TcpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Deadline.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : mFd(other.mFd), mTls(std::move(other.mTls)), mTlsFailure(std::move(other.mTlsFailure)) {
    // Leaves the source closed, so that only one object closes the descriptor.
    other.mFd = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        mFd = other.mFd;
        mTls = std::move(other.mTls);
        mTlsFailure = std::move(other.mTlsFailure);
        other.mFd = -1;
    }
    return *this;
}

bool TcpConnection::startTls(std::shared_ptr<Tls::CTlsContext> context, int timeoutMs) {
    if (mFd < 0) return false;
    // The session stays in place after a failed handshake, so later sends and receives still go
    // through it.
    mTls.reset(new Tls::CTlsSession(std::move(context), mFd));
    if (mTls->handshake(timeoutMs)) return true;
    mTlsFailure = mTls->failure();
    return false;
}

namespace {

// host:port as a socket address: a numeric IPv4 or IPv6 address.
bool socketAddress(const std::string& host, unsigned short port, sockaddr_storage& address,
                   socklen_t& size) {
    address = sockaddr_storage{};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    // inet_pton() does not resolve names, so a host such as "localhost" fails both this and the
    // IPv6 try.
    if (::inet_pton(AF_INET, host.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        size = sizeof *ipv4;
        return true;
    }
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        size = sizeof *ipv6;
        return true;
    }
    return false;
}

// One attempt; the descriptor, or -1 with errno set.
int connectOnce(const sockaddr_storage& address, socklen_t size) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // close() may change errno, which refused() reads after this function returns.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

TcpConnection TcpConnection::connect(const std::string& host, unsigned short port, int timeoutMs) {
    sockaddr_storage address;
    socklen_t size = 0;
    TcpConnection connection;
    if (!socketAddress(host, port, address, size)) return connection;
    // Each try uses a new socket. The time-out is checked only between tries, so a connect() that
    // blocks can outlast it.
    waitUntil(
        [&] {
            connection = TcpConnection(connectOnce(address, size));
            return connection.isOpen();
        },
        timeoutMs);
    return connection;
}

bool TcpConnection::refused(const std::string& host, unsigned short port) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!socketAddress(host, port, address, size)) return false;
    TcpConnection connection(connectOnce(address, size));
    // errno is still the one from connectOnce(), as wrapping the descriptor makes no system call.
    return !connection.isOpen() && errno == ECONNREFUSED;
}

bool TcpConnection::sendAll(const std::string& bytes) {
    if (mTls)
        return mFd >= 0 && mTls->send(bytes.data(), static_cast<int>(bytes.size()),
                                      kEventTimeoutMs) == static_cast<int>(bytes.size());
    size_t sent = 0;
    while (mFd >= 0 && sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the test process.
        const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return mFd >= 0;
}

long TcpConnection::receive(char* buffer, size_t size, int timeoutMs) {
    if (mFd < 0) return -1;
    if (mTls) {
        const int n = mTls->receive(buffer, static_cast<int>(size), timeoutMs);
        if (n == Tls::CTlsSession::kTimedOut) return 0;
        return n > 0 ? n : -1;
    }
    pollfd wait{mFd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready == 0) return 0;
    // An interrupted wait counts as nothing received yet, so waitClosed() simply tries again.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    const ssize_t n = ::recv(mFd, buffer, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // recv() returns 0 at the peer's orderly end; that becomes -1 here because 0 already stands
    // for no bytes in time.
    return n > 0 ? static_cast<long>(n) : -1;
}

bool TcpConnection::waitClosed(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    char buffer[4096];
    while (!deadline.passed())
        if (receive(buffer, sizeof buffer, deadline.remainingMs()) < 0) return true;
    return false;
}

void TcpConnection::close() {
    // The session was built on mFd, so it goes first, while the descriptor is still open.
    mTls.reset();
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

void TcpConnection::reset() {
    if (mFd >= 0) {
        // Lingering with a time of 0 turns the following close into a reset, so it must be set
        // before close().
        linger abort{1, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

}  // namespace Testing
}  // namespace TargetAgent
