#include "HostSession.h"

#include <sys/socket.h>

#include <chrono>

namespace TargetAgent {
namespace Testing {

namespace {
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

bool HostSession::open(unsigned short port, int timeoutMs) {
    mTrace = HostTrace();
    if (!mClient.connect(port, timeoutMs)) return false;
    return readUntil([](const HostTrace& trace) { return trace.frames > 0; }, timeoutMs) &&
           mTrace.calibrationFirst;
}

bool HostSession::readUntil(const std::function<bool(const HostTrace&)>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Frame frame;
    while (!done(mTrace)) {
        const int left = remainingMs(deadline);
        if (left == 0 || !mClient.readFrame(frame, left)) return false;
        mTrace.add(frame, mProducerType);
    }
    return true;
}

bool HostSession::heartbeat(int timeoutMs) {
    const size_t before = mTrace.heartbeatResponses;
    return mClient.sendHeartbeatRequest() &&
           readUntil([before](const HostTrace& trace) { return trace.heartbeatResponses > before; },
                     timeoutMs);
}

bool HostSession::sendToProducer(const std::string& payload) {
    return mClient.sendFrame(mProducerType, payload);
}

void HostSession::close(bool reset) {
    if (reset && mClient.fd() >= 0) {
        linger abort{1, 0};
        ::setsockopt(mClient.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    mClient.close();
}

}  // namespace Testing
}  // namespace TargetAgent
