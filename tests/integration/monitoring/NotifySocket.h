#ifndef TARGET_AGENT_TESTS_NOTIFY_SOCKET_H
#define TARGET_AGENT_TESTS_NOTIFY_SOCKET_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TargetAgent {
namespace Testing {

// Plays the service manager's side of NOTIFY_SOCKET: a datagram socket at a path, read by a
// thread of its own that notes every line (READY=1, WATCHDOG=1, ...) with its arrival time.
class NotifySocket {
public:
    using Clock = std::chrono::steady_clock;
    struct Notification {
        Clock::time_point arrived;
        std::string line;
    };

    explicit NotifySocket(std::string path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool open() const { return mFd >= 0; }
    const std::string& path() const { return mPath; }

    std::vector<Notification> received() const;
    size_t count(const std::string& line) const;
    // Waits until `line` has arrived `times` times.
    bool waitFor(const std::string& line, size_t times = 1) const;
    // Arrival times of `line`, oldest first.
    std::vector<Clock::time_point> arrivals(const std::string& line) const;

private:
    void readLoop();

    std::string mPath;
    int mFd = -1;
    std::atomic<bool> mStopping{false};
    mutable std::mutex mMutex;
    std::vector<Notification> mReceived;
    std::thread mReader;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
