#ifndef TARGET_AGENT_COMMUNICATOR_C_UNSENT_DATA_LIMIT_H
#define TARGET_AGENT_COMMUNICATOR_C_UNSENT_DATA_LIMIT_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Communicator {

// Bounds what the kernel keeps of the host connection's data that it has not sent yet
// (TCP_NOTSENT_LOWAT). Behind a link slower than the plugins the kernel's send buffer grows to
// megabytes, and a heartbeat answer, which overtakes everything in the agent's own queue, would
// still wait behind all of it: tens of milliseconds at 50 MB/s, a third of a second at 100
// Mbit/s. With the bound the rest waits in the agent's queue, where the answer goes first; the
// sender's write waits until the kernel has sent most of what it holds.
class CUnsentDataLimit {
public:
    // Applies the bound of `bytes` to a connected socket; 0 leaves the system's own. False,
    // with the reason, when the kernel refuses it.
    static bool apply(int socketFd, uint64_t bytes, std::string& error);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
