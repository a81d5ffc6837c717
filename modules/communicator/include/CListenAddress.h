#ifndef TARGET_AGENT_COMMUNICATOR_C_LISTEN_ADDRESS_H
#define TARGET_AGENT_COMMUNICATOR_C_LISTEN_ADDRESS_H

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <string>

namespace TargetAgent {
namespace Communicator {

// Where one of the agent's ports listens, from its bind address setting: every IPv4 address
// when the setting is empty (as the ports always did), otherwise one numeric IPv4 or IPv6
// address. Names are not looked up: a start-up that waits for a name server would hold up
// every port.
class CListenAddress {
public:
    // False when `text` is neither empty nor a numeric address.
    static bool resolve(const std::string& text, unsigned short port,
                        Poco::Net::SocketAddress& address);
    // Binds and listens. Address reuse allows a quick restart past connections in TIME_WAIT,
    // but no port sharing: a second agent must not silently serve the same port. Throws the
    // network exception of a failed bind.
    static void open(Poco::Net::ServerSocket& socket, const Poco::Net::SocketAddress& address,
                     int backlog);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
