#include "CDeadHostTimeout.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "CSocketOption.h"

namespace TargetAgent {
namespace Communicator {

namespace {

constexpr uint64_t kUsualProbes = 3;
// The kernel's upper bounds of the keepalive options (seconds, count).
constexpr uint64_t kLongestKeepalive = 32767;
constexpr uint64_t kMostProbes = 127;

}  // namespace

CDeadHostTimeout::Timings CDeadHostTimeout::timingsFor(uint64_t seconds) {
    // Up to three probes after a quiet half; a short time-out gets fewer, one second apart.
    uint64_t probes = std::clamp<uint64_t>(seconds / 2, 1, kUsualProbes);
    const uint64_t interval = std::clamp<uint64_t>(seconds / (2 * probes), 1, kLongestKeepalive);
    const uint64_t idle =
        std::clamp<uint64_t>(seconds - std::min(seconds, probes * interval), 1, kLongestKeepalive);
    // A time-out beyond the kernel's bounds of idle time and interval takes more probes.
    if (idle + probes * interval < seconds)
        probes = std::min<uint64_t>(kMostProbes, (seconds - idle + interval - 1) / interval);
    const uint64_t userTimeoutMs =
        std::min<uint64_t>(seconds * 1000, std::numeric_limits<unsigned>::max());
    return Timings{static_cast<int>(idle), static_cast<int>(interval), static_cast<int>(probes),
                   static_cast<unsigned>(userTimeoutMs)};
}

bool CDeadHostTimeout::apply(int socketFd, uint64_t seconds, std::string& error) {
    if (seconds == 0) return true;
    const Timings timings = timingsFor(seconds);
    // The kernel reads the time-out as an int; the longest setting (2000000 s) fits.
    const int userTimeoutMs = static_cast<int>(
        std::min<unsigned>(timings.userTimeoutMs, std::numeric_limits<int>::max()));
    return CSocketOption::set(socketFd, IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeoutMs,
                              "TCP_USER_TIMEOUT", error) &&
           CSocketOption::set(socketFd, IPPROTO_TCP, TCP_KEEPIDLE, timings.idleSeconds,
                              "TCP_KEEPIDLE", error) &&
           CSocketOption::set(socketFd, IPPROTO_TCP, TCP_KEEPINTVL, timings.intervalSeconds,
                              "TCP_KEEPINTVL", error) &&
           CSocketOption::set(socketFd, IPPROTO_TCP, TCP_KEEPCNT, timings.probes, "TCP_KEEPCNT",
                              error) &&
           CSocketOption::set(socketFd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE", error);
}

}  // namespace Communicator
}  // namespace TargetAgent
