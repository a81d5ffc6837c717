#ifndef TARGET_AGENT_COMMUNICATOR_C_DEAD_HOST_TIMEOUT_H
#define TARGET_AGENT_COMMUNICATOR_C_DEAD_HOST_TIMEOUT_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Communicator {

// Makes the kernel give up a host connection whose peer vanished without a word (power lost,
// cable pulled, a NAT entry expired): without it such a host holds the only host slot until
// TCP gives up on its own, about 15 minutes while data is unacknowledged and never while the
// line is quiet. Keepalive probes cover the quiet line, TCP_USER_TIMEOUT the unacknowledged
// data; either way the socket then fails with ETIMEDOUT and the connection is handled as lost.
class CDeadHostTimeout {
public:
    struct Timings {
        int idleSeconds;         // TCP_KEEPIDLE: quiet time before the first probe
        int intervalSeconds;     // TCP_KEEPINTVL: between probes
        int probes;              // TCP_KEEPCNT: unanswered probes that give up
        unsigned userTimeoutMs;  // TCP_USER_TIMEOUT: longest wait for an acknowledgement
    };

    // Keepalive timings whose idle time plus all probes add up to about `seconds` (never less
    // than 2 s: the kernel counts keepalive in whole seconds). `seconds` is not 0.
    static Timings timingsFor(uint64_t seconds);

    // Applies the timings for `seconds` to a connected socket; 0 leaves the socket as it is.
    // False, with the reason, when the kernel refuses an option.
    static bool apply(int socketFd, uint64_t seconds, std::string& error);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
