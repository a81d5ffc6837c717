/*
 * Prepares a TLS agent and its clients for the tests. SetUp makes the certificates in the agent's
 * working directory, and both the agent's configuration and the client contexts then name files
 * from there. Starting the agent records the port that hosts connect to later, so it has to come
 * before any host connection.
 */
#include "TlsAgentFixture.h"

#include <cstdlib>

namespace TargetAgent {
namespace Testing {

void TlsAgentTest::SetUp() {
    const std::string command =
        std::string(TA_MAKE_TEST_PKI) + " '" + mAgent.path("pki") + "' >/dev/null 2>&1";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // certificates.
    ASSERT_EQ(std::system(command.c_str()), 0) << "make-test-pki failed";
}

ConfBuilder TlsAgentTest::tlsConf(
    unsigned short port, const std::string& clientCa,
    const std::vector<std::pair<std::string, std::string>>& extra) const {
    ConfBuilder conf(port);
    conf.setting("Tls.CertificateFile", pem("agent")).setting("Tls.PrivateKeyFile", key("agent"));
    if (!clientCa.empty()) conf.setting("Tls.ClientCaFile", pem(clientCa));
    // Added last, after the certificate settings.
    for (const auto& setting : extra) conf.setting(setting.first, setting.second);
    return conf;
}

void TlsAgentTest::startAgent(unsigned short port, const ConfBuilder& conf) {
    mPort = port;
    mAgent.writeConf(conf.xml());
    ASSERT_TRUE(mAgent.start({}, port)) << mAgent.stdoutText();
}

std::shared_ptr<Tls::CTlsContext> TlsAgentTest::clientContext(const std::string& certificate,
                                                              const std::string& ca) const {
    Tls::ClientCredentials credentials;
    credentials.caFile = pem(ca);
    if (!certificate.empty()) {
        credentials.certificateFile = pem(certificate);
        credentials.privateKeyFile = key(certificate);
    }
    credentials.serverName = "agent";
    return Tls::CTlsContext::forClient(credentials);
}

::testing::AssertionResult TlsAgentTest::connectHost(HostClient& host,
                                                     const std::string& certificate) {
    if (!host.connect(mPort)) return ::testing::AssertionFailure() << "no connection";
    if (!host.startTls(clientContext(certificate)))
        return ::testing::AssertionFailure() << "handshake: " << host.tlsFailure();
    Frame calibration;
    // A finished handshake does not yet prove that the agent accepted the certificate: with TLS
    // 1.3 the client is done before the agent has judged it. The calibration frame does.
    if (!host.readFrame(calibration)) return ::testing::AssertionFailure() << "no calibration";
    if (!isCalibration(calibration.raw))
        return ::testing::AssertionFailure() << "first frame is no calibration";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TlsAgentTest::heartbeatAnswered(HostClient& host) {
    if (!host.sendHeartbeatRequest()) return ::testing::AssertionFailure() << "send failed";
    Frame answer;
    if (!host.readFrame(answer)) return ::testing::AssertionFailure() << "no answer";
    if (!HostClient::isHeartbeatResponse(answer))
        return ::testing::AssertionFailure() << "the answer is no heartbeat response";
    return ::testing::AssertionSuccess();
}

// The size is checked before the first byte is read, so empty or partial output is simply no
// calibration yet. A length byte of 8, for example, needs 9 bytes in all. Bytes after the first
// frame are allowed.
bool TlsAgentTest::isCalibration(const std::string& frameBytes) {
    // Length byte, then the header: field 1 = 0, field 2 = 99 (calibration), a timestamp.
    return frameBytes.size() > 6 && static_cast<size_t>(frameBytes[0]) + 1 <= frameBytes.size() &&
           frameBytes.compare(1, 5, std::string("\x08\x00\x10\x63\x18", 5)) == 0;
}

}  // namespace Testing
}  // namespace TargetAgent
