#ifndef TARGET_AGENT_TESTS_TLS_AGENT_FIXTURE_H
#define TARGET_AGENT_TESTS_TLS_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "CTlsContext.h"
#include "ConfBuilder.h"
#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

// The real agent with TLS on its listeners, certificates made for the test (make-test-pki),
// and TLS clients that show one of them.
class TlsAgentTest : public ::testing::Test {
protected:
    void SetUp() override;

    // pki/<name>.pem and pki/<name>.key in the agent's working directory.
    std::string pem(const std::string& name) const { return mAgent.path("pki/" + name + ".pem"); }
    std::string key(const std::string& name) const { return mAgent.path("pki/" + name + ".key"); }

    // A configuration for `port` with the agent's certificate; mutual TLS unless `clientCa` is
    // empty. `extra` holds further (key, value) settings.
    ConfBuilder tlsConf(unsigned short port, const std::string& clientCa = "ca",
                        const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
    void startAgent(unsigned short port, const ConfBuilder& conf);

    // A client context that trusts `ca`, checks the name "agent" and shows `certificate`
    // (none when empty).
    std::shared_ptr<Tls::CTlsContext> clientContext(const std::string& certificate,
                                                    const std::string& ca = "ca") const;
    // Connects over TLS with `certificate` and reads the calibration message.
    ::testing::AssertionResult connectHost(HostClient& host,
                                           const std::string& certificate = "host");
    // Sends a heartbeat request; the next frame must be its answer.
    static ::testing::AssertionResult heartbeatAnswered(HostClient& host);
    static bool isCalibration(const std::string& frameBytes);

    AgentProcess mAgent;
    unsigned short mPort = 0;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
