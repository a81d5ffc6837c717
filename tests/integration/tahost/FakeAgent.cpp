#include "FakeAgent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace TargetAgent {
namespace Testing {

FakeAgent::FakeAgent(unsigned short port) {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListenFd, 4) != 0) {
        ::close(mListenFd);
        mListenFd = -1;
    }
}

FakeAgent::~FakeAgent() {
    closeConnection();
    if (mListenFd >= 0) ::close(mListenFd);
}

bool FakeAgent::accept(int timeoutMs) {
    closeConnection();
    pollfd wait{mListenFd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) != 1) return false;
    mFd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    mAssembler = Protocol::CFrameAssembler();
    return mFd >= 0;
}

bool FakeAgent::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FakeAgent::readFrame(Protocol::FrameRecord& frame, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        Protocol::CFrameAssembler::Result result;
        while ((result = mAssembler.next(frame)) != Protocol::CFrameAssembler::kNeedMore)
            if (result == Protocol::CFrameAssembler::kFrame) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{mFd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        mAssembler.append(buffer, static_cast<size_t>(n));
    }
}

void FakeAgent::closeConnection() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace Testing
}  // namespace TargetAgent
