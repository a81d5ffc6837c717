/*
 * Turns a numeric IP address and a port into a socket address, and opens a listening socket on
 * one. Host names are not looked up: they yield false and leave the address untouched.
 */
#include "CListenAddress.h"

#include <Poco/Net/IPAddress.h>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace TargetAgent {
namespace Communicator {

bool CListenAddress::resolve(const std::string& text, unsigned short port,
                             Poco::Net::SocketAddress& address) {
    if (text.empty()) {
        // Poco's port-only constructor gives the IPv4 wildcard address.
        address = Poco::Net::SocketAddress(port);
        return true;
    }
    // The system's own parser: Poco's refuses some valid IPv6 forms such as "::".
    in_addr ipv4{};
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        address = Poco::Net::SocketAddress(Poco::Net::IPAddress(&ipv4, sizeof ipv4), port);
        return true;
    }
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
        address = Poco::Net::SocketAddress(Poco::Net::IPAddress(&ipv6, sizeof ipv6), port);
        return true;
    }
    return false;
}

void CListenAddress::open(Poco::Net::ServerSocket& socket, const Poco::Net::SocketAddress& address,
                          int backlog) {
    // Address reuse lets a restart bind while old connections linger in TIME_WAIT; port reuse
    // stays off.
    socket.bind(address, true, false);
    socket.listen(backlog);
}

}  // namespace Communicator
}  // namespace TargetAgent
