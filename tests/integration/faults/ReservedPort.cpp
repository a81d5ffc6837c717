#include "ReservedPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TargetAgent {
namespace Testing {

ReservedPort::ReservedPort(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Address reuse only lets the bind succeed over connections of an earlier agent that
    // linger in TIME_WAIT; it never admits a second listener (port reuse is not asked for).
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    mFd = fd;
}

ReservedPort::~ReservedPort() { release(); }

void ReservedPort::release() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace Testing
}  // namespace TargetAgent
