#ifndef TARGET_AGENT_TESTS_SOCKET_FLOOD_H
#define TARGET_AGENT_TESTS_SOCKET_FLOOD_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TargetAgent {
namespace Testing {

// A peer that sends as fast as the agent takes it: writes `chunk` to every socket whenever it
// has room, for `duration` or until `done` says so (asked at most every 100 ms); a socket that
// fails is left alone. Returns the bytes written.
uint64_t floodSockets(const std::vector<int>& fds, const std::string& chunk,
                      std::chrono::milliseconds duration,
                      const std::function<bool()>& done = nullptr);

// `unit` repeated to at least `bytes`.
std::string repeatedTo(const std::string& unit, size_t bytes);

}  // namespace Testing
}  // namespace TargetAgent

#endif
