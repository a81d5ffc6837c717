#ifndef TARGET_AGENT_COMMUNICATOR_C_SOCKET_WAIT_H
#define TARGET_AGENT_COMMUNICATOR_C_SOCKET_WAIT_H

#include <Poco/Timespan.h>

namespace TargetAgent {
namespace Communicator {

// A socket time-out as the TLS session's wait in milliseconds: zero (none set) waits for ever.
inline int waitMsOf(const Poco::Timespan& timeout) {
    return timeout.totalMicroseconds() == 0 ? -1 : static_cast<int>(timeout.totalMilliseconds());
}

}  // namespace Communicator
}  // namespace TargetAgent

#endif
