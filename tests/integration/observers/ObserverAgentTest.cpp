/*
 * Helpers for tests with several hosts on one agent: they build its configuration, connect the
 * hosts, and check its log and metrics for what the agent made of them. The tests start the agent
 * with hostsConf() before connecting, and the order of connecting decides which host is the
 * primary.
 */
#include "ObserverAgentTest.h"

namespace TargetAgent {
namespace Testing {

ConfBuilder ObserverAgentTest::hostsConf(unsigned short port, int maxHosts) {
    ConfBuilder conf(port);
    conf.setting("Network.MaxHosts", std::to_string(maxHosts))
        .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort));
    return conf;
}

::testing::AssertionResult ObserverAgentTest::connectHosts(
    std::vector<std::unique_ptr<HostClient>>& hosts, size_t count) {
    // The count is a total: hosts already in the vector are kept and count towards it. A host that
    // fails to connect stays in as the last element.
    while (hosts.size() < count) {
        hosts.push_back(std::unique_ptr<HostClient>(new HostClient()));
        const ::testing::AssertionResult connected = connectHost(*hosts.back());
        if (!connected)
            return ::testing::AssertionFailure()
                   << connected.message() << " (host " << hosts.size() << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ObserverAgentTest::observerLogged(const HostClient& host, int nth,
                                                             int maxHosts) {
    // The primary counts too, so the first observer beside it is number 2.
    const std::string line = "Observer host " + host.localAddress() + " connected (" +
                             std::to_string(nth) + " of " + std::to_string(maxHosts) + " hosts)";
    if (mAgent.waitForLog(line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" in\n" << mAgent.logText();
}

// Ends before the reason, which the caller appends or leaves open.
std::string ObserverAgentTest::disconnectLine(const std::string& address) {
    return "Observer host " + address + " disconnected: ";
}

bool ObserverAgentTest::waitForSample(const std::string& series, double value) {
    return waitUntil([&] { return mMonitor.sample(series) == value; });
}

// A frame that does arrive is consumed and lost to later reads.
bool ObserverAgentTest::getsNothing(HostClient& host, int quietMs) {
    Frame frame;
    return !host.readFrame(frame, quietMs);
}

}  // namespace Testing
}  // namespace TargetAgent
