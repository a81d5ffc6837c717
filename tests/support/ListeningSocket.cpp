/*
 * Binds and listens in the constructor and hands out accepted peers as TcpConnection objects. A
 * failed step shows as listening() being false.
 */
#include "ListeningSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TargetAgent {
namespace Testing {

namespace {
const int kBacklog = 4;
}  // namespace

ListeningSocket::ListeningSocket(unsigned short port, Scope scope) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(scope == Scope::kLoopback ? INADDR_LOOPBACK : INADDR_ANY);
    socklen_t length = sizeof address;
    // getsockname() overwrites address with the port really bound, so a request for port 0 ends
    // with the kernel's choice in mPort.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    // Set only once every step has succeeded, so a failed setup leaves mFd at -1.
    mFd = fd;
    mPort = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() { close(); }

TcpConnection ListeningSocket::accept(int timeoutMs) {
    if (mFd < 0) return TcpConnection();
    pollfd wait{mFd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) != 1) return TcpConnection();
    // If accept4() fails, its -1 makes a closed TcpConnection.
    return TcpConnection(::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC));
}

void ListeningSocket::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace Testing
}  // namespace TargetAgent
