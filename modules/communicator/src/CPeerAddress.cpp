/*
 * Names the other end of a connected socket as text: address and port for IPv4 or IPv6, "local"
 * for other families, "(unknown)" when the lookup or the formatting fails.
 */
#include "CPeerAddress.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/socket.h>

namespace TargetAgent {
namespace Communicator {

std::string CPeerAddress::of(int fd) {
    // Large enough for either family; getpeername sets length to the size used.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "(unknown)";
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return "local";
    try {
        return Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length)
            .toString();
    } catch (const Poco::Exception&) {
        return "(unknown)";
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
