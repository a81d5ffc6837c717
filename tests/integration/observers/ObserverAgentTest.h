#ifndef TARGET_AGENT_TESTS_OBSERVERS_OBSERVER_AGENT_TEST_H
#define TARGET_AGENT_TESTS_OBSERVERS_OBSERVER_AGENT_TEST_H

#include <memory>
#include <string>
#include <vector>

#include "HostAgentFixture.h"
#include "MonitoringClient.h"

namespace TargetAgent {
namespace Testing {

// The real agent serving several hosts at once: the first is the primary, the others observe.
class ObserverAgentTest : public HostAgentTest {
public:
    static const unsigned short kMonitoringPort = 9470;

    // A configuration for `port` that serves up to `maxHosts` hosts, with the health and
    // metrics server on.
    static ConfBuilder hostsConf(unsigned short port, int maxHosts);

protected:
    // Connects `count` hosts, each checked to begin with its calibration message.
    ::testing::AssertionResult connectHosts(std::vector<std::unique_ptr<HostClient>>& hosts,
                                            size_t count);
    // Waits until the agent has logged that `host` was accepted as an observer, the `nth` host
    // of `maxHosts`.
    ::testing::AssertionResult observerLogged(const HostClient& host, int nth, int maxHosts);
    // The start of the line that logs the end of the observer at `address`.
    static std::string disconnectLine(const std::string& address);
    // Waits until a sample of /metrics has the value (counters are bumped a moment after the
    // event the test saw).
    bool waitForSample(const std::string& series, double value);
    // Reads for a moment: true when no frame arrives.
    static bool getsNothing(HostClient& host, int quietMs = 300);

    MonitoringClient mMonitor{kMonitoringPort};
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
