#ifndef TARGET_AGENT_TESTS_FAULTS_HOST_SESSION_H
#define TARGET_AGENT_TESTS_FAULTS_HOST_SESSION_H

#include <functional>
#include <string>

#include "HostClient.h"
#include "HostTrace.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// One host connection to the agent, with everything it received sorted into a HostTrace.
class HostSession {
public:
    explicit HostSession(int producerType) : mProducerType(producerType) {}

    // Connects and reads the first frame, which must be the calibration message.
    bool open(unsigned short port, int timeoutMs = kEventTimeoutMs);
    // Reads frames until `done` holds for the trace; false on time-out or a closed connection.
    bool readUntil(const std::function<bool(const HostTrace&)>& done,
                   int timeoutMs = kEventTimeoutMs);
    // Sends a heartbeat request and reads until its response has arrived.
    bool heartbeat(int timeoutMs = kEventTimeoutMs);
    // A host message of the producer's type ("stop", or anything to be echoed).
    bool sendToProducer(const std::string& payload);
    // Goes away: with `reset` the connection is aborted (RST), otherwise closed normally.
    // Anything unread in the socket is lost to this host, as it is when a real host vanishes.
    void close(bool reset);

    const HostTrace& trace() const { return mTrace; }
    HostClient& client() { return mClient; }

private:
    int mProducerType;
    HostClient mClient;
    HostTrace mTrace;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
