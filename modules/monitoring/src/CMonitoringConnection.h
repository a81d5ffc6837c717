#ifndef TARGET_AGENT_MONITORING_C_MONITORING_CONNECTION_H
#define TARGET_AGENT_MONITORING_C_MONITORING_CONNECTION_H

#include <chrono>
#include <string>

namespace TargetAgent {
namespace Monitoring {

// One client of the health and metrics server: its request is read, answered and the
// connection closed, each step without blocking, all within a deadline. Owns the socket.
class CMonitoringConnection {
public:
    using Clock = std::chrono::steady_clock;

    // The request head must have arrived within this after the connection was accepted, and
    // the answer must have gone within as long again.
    static constexpr std::chrono::milliseconds kRequestTime{2000};
    // A request head longer than this is refused (400).
    static constexpr size_t kMaxRequestBytes = 8192;

    explicit CMonitoringConnection(int fd);
    ~CMonitoringConnection();
    CMonitoringConnection(const CMonitoringConnection&) = delete;
    CMonitoringConnection& operator=(const CMonitoringConnection&) = delete;

    int fd() const { return mFd; }
    bool answering() const { return !mAnswer.empty(); }
    Clock::time_point deadline() const { return mDeadline; }
    Clock::time_point accepted() const { return mAccepted; }

    // Reads what has arrived. Returns the request line once the head is complete (then the
    // caller answers), and empty otherwise; `closed` when the client has gone.
    std::string readRequest(bool& closed);
    void setAnswer(std::string answer);
    // Writes what the socket takes; true once all of the answer has gone.
    bool writeAnswer(bool& failed);

private:
    const int mFd;
    const Clock::time_point mAccepted;
    Clock::time_point mDeadline;
    std::string mRequest;
    std::string mAnswer;
    size_t mWritten = 0;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
