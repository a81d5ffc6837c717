/*
 * Feeds many sockets from one thread, with poll() picking those that have room.
 */
#include "SocketFlood.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace TargetAgent {
namespace Testing {

uint64_t floodSockets(const std::vector<int>& fds, const std::string& chunk,
                      std::chrono::milliseconds duration, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLOUT, 0});
    uint64_t written = 0;
    auto nextCheck = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (done && now >= nextCheck) {
            if (done()) break;
            nextCheck = now + std::chrono::milliseconds(100);
        }
        // The 50 ms limit brings the loop back to the end time and done() even when no socket has
        // room.
        if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
        for (pollfd& entry : polls) {
            if (entry.fd < 0 || (entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
            // MSG_DONTWAIT keeps a full socket from stalling the others. After a partial send the
            // next one starts again at the beginning of chunk.
            const ssize_t sent =
                ::send(entry.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // poll() ignores negative descriptors, so -1 retires a failed socket.
            if (sent > 0)
                written += static_cast<uint64_t>(sent);
            else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                entry.fd = -1;
        }
    }
    return written;
}

std::string repeatedTo(const std::string& unit, size_t bytes) {
    std::string text;
    // Whole units are appended: "abc" to 7 bytes gives 9.
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

}  // namespace Testing
}  // namespace TargetAgent
