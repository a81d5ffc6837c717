/*
 * Connects to the agent as a host and waits for conditions on the trace; readUntil() does all the
 * reading here, so frames that arrive during a wait for something else are recorded too.
 */
#include "HostSession.h"

#include "Deadline.h"

namespace TargetAgent {
namespace Testing {

bool HostSession::open(unsigned short port, int timeoutMs) {
    mTrace = HostTrace();
    if (!mClient.connect(port, timeoutMs)) return false;
    return readUntil([](const HostTrace& trace) { return trace.frames > 0; }, timeoutMs) &&
           mTrace.calibrationFirst;
}

bool HostSession::readUntil(const std::function<bool(const HostTrace&)>& done, int timeoutMs) {
    // One deadline covers all frames, so a steady stream that never meets the condition still ends
    // the wait.
    const Deadline deadline(timeoutMs);
    Frame frame;
    while (!done(mTrace)) {
        const int left = deadline.remainingMs();
        if (left == 0 || !mClient.readFrame(frame, left)) return false;
        mTrace.add(frame, mProducerType);
    }
    return true;
}

bool HostSession::heartbeat(int timeoutMs) {
    // Earlier responses do not count: with 2 in the trace, the wait ends at the third.
    const size_t before = mTrace.heartbeatResponses;
    return mClient.sendHeartbeatRequest() &&
           readUntil([before](const HostTrace& trace) { return trace.heartbeatResponses > before; },
                     timeoutMs);
}

bool HostSession::sendToProducer(const std::string& payload) {
    return mClient.sendFrame(mProducerType, payload);
}

void HostSession::close(bool reset) {
    if (reset)
        mClient.closeWithReset();
    else
        mClient.close();
}

}  // namespace Testing
}  // namespace TargetAgent
