#include "CMonitoringConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TargetAgent {
namespace Monitoring {

constexpr std::chrono::milliseconds CMonitoringConnection::kRequestTime;
constexpr size_t CMonitoringConnection::kMaxRequestBytes;

CMonitoringConnection::CMonitoringConnection(int fd)
    : mFd(fd), mAccepted(Clock::now()), mDeadline(mAccepted + kRequestTime) {}

CMonitoringConnection::~CMonitoringConnection() { ::close(mFd); }

std::string CMonitoringConnection::readRequest(bool& closed) {
    closed = false;
    char buffer[2048];
    for (;;) {
        const ssize_t got = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed = true;
            return std::string();
        }
        if (got < 0) break;
        mRequest.append(buffer, static_cast<size_t>(got));
        if (mRequest.size() > kMaxRequestBytes) return "(too long)";
    }
    // The head ends with an empty line; the request line is its first.
    size_t end = mRequest.find("\r\n\r\n");
    if (end == std::string::npos) end = mRequest.find("\n\n");
    if (end == std::string::npos) return std::string();
    const std::string line = mRequest.substr(0, mRequest.find('\n'));
    return line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1);
}

void CMonitoringConnection::setAnswer(std::string answer) {
    mAnswer = std::move(answer);
    mWritten = 0;
    mDeadline = Clock::now() + kRequestTime;
}

bool CMonitoringConnection::writeAnswer(bool& failed) {
    failed = false;
    while (mWritten < mAnswer.size()) {
        const ssize_t sent = ::send(mFd, mAnswer.data() + mWritten, mAnswer.size() - mWritten,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            mWritten += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (sent < 0 && errno == EINTR) continue;
        failed = true;
        return false;
    }
    ::shutdown(mFd, SHUT_WR);
    return true;
}

}  // namespace Monitoring
}  // namespace TargetAgent
