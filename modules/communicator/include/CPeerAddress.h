#ifndef TARGET_AGENT_COMMUNICATOR_C_PEER_ADDRESS_H
#define TARGET_AGENT_COMMUNICATOR_C_PEER_ADDRESS_H

#include <string>

namespace TargetAgent {
namespace Communicator {

// The peer of a connected socket as text for log lines: "address:port" for an IP peer,
// "local" for any other (a socket pair's end), "(unknown)" once the peer has reset the
// connection. Poco's text of a local address is never asked for: for an unnamed peer it
// reads past the address it copied.
class CPeerAddress {
public:
    static std::string of(int fd);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
