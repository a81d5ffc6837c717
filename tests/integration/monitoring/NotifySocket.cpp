/*
 * Binds a Unix datagram socket and collects what arrives on a background thread. The thread
 * appends to a list under a mutex, and the queries work on copies of that list, so tests can ask
 * while notifications keep coming.
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

NotifySocket::NotifySocket(std::string path) : mPath(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must fit into sun_path. A longer one leaves the descriptor
    // at -1, which open() reports.
    if (mPath.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, mPath.c_str(), mPath.size() + 1);
    mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) return;
    ::unlink(mPath.c_str());
    if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(mFd);
        // Keeps the destructor from closing the descriptor a second time.
        mFd = -1;
        return;
    }
    // Started last, when the socket is bound; after an early return there is no thread to join.
    mReader = std::thread([this] { readLoop(); });
}

NotifySocket::~NotifySocket() {
    // The thread must have ended before the descriptor it polls is closed.
    mStopping = true;
    if (mReader.joinable()) mReader.join();
    if (mFd >= 0) ::close(mFd);
    ::unlink(mPath.c_str());
}

void NotifySocket::readLoop() {
    char buffer[4096];
    while (!mStopping) {
        pollfd readable{mFd, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed.
        if (::poll(&readable, 1, 50) <= 0) continue;
        const ssize_t size = ::recv(mFd, buffer, sizeof(buffer), 0);
        if (size <= 0) continue;
        // Taken before the lock, so waiting for a reader does not shift it. Lines of one datagram
        // share it.
        const Clock::time_point arrived = Clock::now();
        std::istringstream lines(std::string(buffer, static_cast<size_t>(size)));
        std::lock_guard<std::mutex> lock(mMutex);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) mReceived.push_back({arrived, line});
    }
}

std::vector<NotifySocket::Notification> NotifySocket::received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

size_t NotifySocket::count(const std::string& line) const { return arrivals(line).size(); }

bool NotifySocket::waitFor(const std::string& line, size_t times) const {
    return waitUntil([&] { return count(line) >= times; });
}

std::vector<NotifySocket::Clock::time_point> NotifySocket::arrivals(const std::string& line) const {
    std::vector<Clock::time_point> times;
    for (const Notification& notification : received())
        if (notification.line == line) times.push_back(notification.arrived);
    return times;
}

}  // namespace Testing
}  // namespace TargetAgent
