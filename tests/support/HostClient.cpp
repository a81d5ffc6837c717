#include "HostClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "CControlRequestFormat.h"
#include "CFrameCodec.h"

namespace TargetAgent {
namespace Testing {

namespace {
using Clock = std::chrono::steady_clock;

int connectTo(const std::string& host, unsigned short port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    while (true) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

HostClient::~HostClient() { close(); }

bool HostClient::connect(unsigned short port, int timeoutMs, const std::string& host) {
    close();
    mAssembler = Protocol::CFrameAssembler();
    mPeerClosed = false;
    mFd = connectTo(host, port, timeoutMs);
    return mFd >= 0;
}

void HostClient::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

bool HostClient::sendRaw(const std::string& bytes) { return mFd >= 0 && sendAll(mFd, bytes); }

std::string HostClient::encodeFrame(int type, const std::string& payload, uint64_t timestamp,
                                    uint32_t versionToken) {
    Protocol::Frame::Header header;
    header.set_length(static_cast<int32_t>(payload.size()));
    header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(type));
    header.set_timestamp(static_cast<int64_t>(timestamp));
    header.set_versiontoken(versionToken);
    unsigned char buffer[Protocol::CFrameCodec::kHeaderBufferSize];
    const int size = Protocol::CFrameCodec::encodeHeader(header, buffer, sizeof buffer);
    std::string frame(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
    frame += payload;
    return frame;
}

bool HostClient::sendFrame(int type, const std::string& payload, uint64_t timestamp,
                           uint32_t versionToken) {
    return sendRaw(encodeFrame(type, payload, timestamp, versionToken));
}

const std::string& HostClient::heartbeatRequestPayload() {
    static const std::string payload("\x08\x03", 2);
    return payload;
}

bool HostClient::sendHeartbeatRequest() { return sendFrame(3, heartbeatRequestPayload()); }

bool HostClient::isHeartbeatResponse(const Frame& frame) {
    return frame.header.type() == 3 && frame.payload == std::string("\x08\x0B", 2);
}

int HostClient::readSome(int timeoutMs) {
    if (mFd < 0 || mPeerClosed) return -1;
    pollfd p{mFd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0) return 0;
    if (ready < 0) return errno == EINTR ? 0 : -1;
    char buffer[65536];
    ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        mPeerClosed = true;
        return -1;
    }
    mBytesReceived += static_cast<uint64_t>(n);
    mAssembler.append(buffer, static_cast<size_t>(n));
    return 1;
}

bool HostClient::readFrame(Frame& frame, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        Protocol::CFrameAssembler::Result result = mAssembler.next(frame);
        if (result == Protocol::CFrameAssembler::kFrame) return true;
        if (result == Protocol::CFrameAssembler::kBadHeader) {
            ++mBadHeaders;
            continue;
        }
        int left = remainingMs(deadline);
        if (left == 0) return false;
        if (readSome(left) < 0) return false;
    }
}

std::vector<Frame> HostClient::readFrames(size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<Frame> frames;
    Frame frame;
    while (frames.size() < count && readFrame(frame, remainingMs(deadline)))
        frames.push_back(frame);
    return frames;
}

std::vector<Frame> HostClient::drain(int quietMs) {
    std::vector<Frame> frames;
    Frame frame;
    while (readFrame(frame, quietMs)) frames.push_back(frame);
    return frames;
}

bool HostClient::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!mPeerClosed) {
        int left = remainingMs(deadline);
        if (left == 0) return false;
        if (readSome(left) < 0) return true;
    }
    return true;
}

ControlClient::~ControlClient() { close(); }

bool ControlClient::connect(int timeoutMs) {
    close();
    mFd = connectTo("127.0.0.1", Protocol::CControlRequestFormat::kPort, timeoutMs);
    return mFd >= 0;
}

bool ControlClient::sendRaw(const std::string& bytes) { return mFd >= 0 && sendAll(mFd, bytes); }

bool ControlClient::sendRequest(uint32_t type, const std::string& payload) {
    const std::string request = Protocol::CControlRequestFormat::encode(type, payload);
    return !request.empty() && sendRaw(request);
}

bool ControlClient::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[256];
    while (mFd >= 0) {
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

void ControlClient::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace Testing
}  // namespace TargetAgent
