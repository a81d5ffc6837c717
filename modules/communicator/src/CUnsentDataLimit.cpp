/*
 * Sets the kernel's bound on unsent data of one TCP socket, with 0 meaning that nothing is
 * changed.
 */
#include "CUnsentDataLimit.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <limits>

#include "CSocketOption.h"

namespace TargetAgent {
namespace Communicator {

bool CUnsentDataLimit::apply(int socketFd, uint64_t bytes, std::string& error) {
    if (bytes == 0) return true;
    // The option takes an int: 4 GiB becomes 2147483647 here, where a bare cast would give 0.
    const uint64_t bounded = std::min<uint64_t>(bytes, std::numeric_limits<int>::max());
    return CSocketOption::set(socketFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, static_cast<int>(bounded),
                              "TCP_NOTSENT_LOWAT", error);
}

}  // namespace Communicator
}  // namespace TargetAgent
