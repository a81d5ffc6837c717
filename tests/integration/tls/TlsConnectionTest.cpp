// The host port and port 1235 over TLS: what a real TLS client gets, which clients are refused
// and that a refusal never disturbs the host being served.
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MonitoringClient.h"
#include "TcpConnection.h"
#include "TlsAgentFixture.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

// openssl s_client, which keeps the connection after the end of its (empty) input and writes
// what the agent sends to its standard output.
class OpensslClient {
public:
    // Its output goes to <dir>/<name>.out and .err, files of its own: a file a previous client
    // wrote could be read before the new one has truncated it.
    OpensslClient(const std::string& dir, const std::string& name)
        : mProcess(dir + "/" + name + ".out", dir + "/" + name + ".err") {}
    bool start(unsigned short port, const std::vector<std::string>& options) {
        std::vector<std::string> argv{
            ChildProcess::findProgram("openssl"), "s_client", "-connect",
            "127.0.0.1:" + std::to_string(port),  "-quiet",   "-verify_return_error"};
        argv.insert(argv.end(), options.begin(), options.end());
        return mProcess.start(argv);
    }
    std::string received() const { return mProcess.stdoutText(); }
    std::string errors() const { return mProcess.stderrText(); }
    ~OpensslClient() { mProcess.stop(15, kEventTimeoutMs); }

private:
    ChildProcess mProcess;
};

TEST_F(TlsAgentTest, OpensslClientGetsTheCalibrationFrameWithAndWithoutClientCertificate) {
    const struct {
        const char* name;
        const char* clientCa;  // empty: no client certificate asked for
        std::vector<std::string> certificate;
    } cases[] = {
        {"mutual TLS", "ca", {"-cert", pem("host"), "-key", key("host")}},
        {"server certificate only", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAgent(21900, tlsConf(21900, c.clientCa));
        OpensslClient client(mAgent.workDir(), c.clientCa[0] ? "mutual" : "server-only");
        std::vector<std::string> options{"-CAfile", pem("ca"), "-verify_hostname", "agent",
                                         "-tls1_3"};
        options.insert(options.end(), c.certificate.begin(), c.certificate.end());
        ASSERT_TRUE(client.start(mPort, options));
        ASSERT_TRUE(waitUntil([&] { return isCalibration(client.received()); })) << client.errors();
        // Exactly the one frame: nothing but the calibration opens a connection.
        const std::string bytes = client.received();
        EXPECT_EQ(bytes.size(), static_cast<size_t>(bytes[0]) + 1);
        EXPECT_TRUE(mAgent.waitForLog("TLS host 127.0.0.1:"));
        EXPECT_EQ(mAgent.stop(), 0);
    }
}

TEST_F(TlsAgentTest, BadClientsAreRefusedWhileTheHostKeepsBeingServed) {
    startAgent(21901, tlsConf(21901, "ca",
                              {{"Tls.HandshakeTimeout", "1"},
                               {"Tls.AllowedSubjects", "CN=host-1,O=Lab; host-9"},
                               {"Monitoring.HttpPort", "21911"},
                               {"Tls.Metrics", "off"}}));
    HostClient host;
    ASSERT_TRUE(connectHost(host));

    const struct {
        const char* name;
        const char* certificate;  // shown by a TLS client; null: a plain-text client
        const char* reason;       // in the refusal's log line
    } refused[] = {
        {"plain-text client", nullptr, "wrong version number"},
        {"no client certificate", "", "peer did not return a certificate"},
        {"certificate of another CA", "other-host", "unable to get local issuer certificate"},
        {"expired certificate", "expired", "certificate has expired"},
        {"subject not allowed", "host-2", "client certificate subject \"CN=host-2,O=Lab\""},
    };
    size_t refusals = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        HostClient intruder;
        ASSERT_TRUE(intruder.connect(mPort));
        if (c.certificate == nullptr) {
            ASSERT_TRUE(intruder.sendHeartbeatRequest());
        } else {
            // With TLS 1.3 the client finishes its part before the agent judges its
            // certificate: the refusal then ends the connection.
            intruder.startTls(clientContext(c.certificate));
        }
        Frame frame;
        EXPECT_FALSE(intruder.readFrame(frame, 3000)) << "refused clients get no frame";
        EXPECT_TRUE(intruder.waitClosed());
        ++refusals;
        EXPECT_TRUE(
            waitUntil([&] { return mAgent.countInLog("on the host port refused") == refusals; }));
        EXPECT_NE(mAgent.logText().find(c.reason), std::string::npos) << mAgent.logText();
        ASSERT_TRUE(heartbeatAnswered(host));
    }

    // A client that never begins its handshake is dropped after the time-out, and one that
    // stalls does not hold up a good one behind it.
    TcpConnection stalled = TcpConnection::connect("127.0.0.1", mPort, kEventTimeoutMs);
    ASSERT_TRUE(stalled.isOpen());
    HostClient waiting;
    ASSERT_TRUE(waiting.connect(mPort));
    ASSERT_TRUE(waiting.startTls(clientContext("host"))) << waiting.tlsFailure();
    EXPECT_TRUE(stalled.waitClosed(kEventTimeoutMs));
    EXPECT_TRUE(mAgent.waitForLog("refused: no TLS handshake within 1 s"));
    ASSERT_TRUE(heartbeatAnswered(host));
    ++refusals;

    EXPECT_EQ(MonitoringClient(21911).sample("ta_tls_handshakes_refused_total{listener=\"host\"}"),
              static_cast<double>(refusals));
    // Every refusal named its peer.
    EXPECT_EQ(mAgent.countInLog("TLS connection from 127.0.0.1:"), refusals);

    // The verified host that waited gets the slot once the first one leaves.
    host.close();
    Frame calibration;
    ASSERT_TRUE(waiting.readFrame(calibration));
    EXPECT_TRUE(isCalibration(calibration.raw));
    EXPECT_TRUE(heartbeatAnswered(waiting));
}

TEST_F(TlsAgentTest, CommandAndControlOverTlsAnswersARequestThroughTheHost) {
    startAgent(21902, tlsConf(21902, "ca", {{"Tls.HandshakeTimeout", "1"}}));
    HostClient host;
    ASSERT_TRUE(connectHost(host));

    ControlClient control;
    ASSERT_TRUE(control.connect());
    ASSERT_TRUE(control.startTls(clientContext("host")));
    ASSERT_TRUE(control.sendRequest(3, HostClient::heartbeatRequestPayload()));
    Frame response;
    ASSERT_TRUE(host.readFrame(response));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(response));

    // Plain text and a missing certificate are refused on this port too; a client that says
    // nothing is dropped after the handshake time-out.
    ControlClient plain;
    ASSERT_TRUE(plain.connect());
    ASSERT_TRUE(plain.sendRequest(3, HostClient::heartbeatRequestPayload()));
    EXPECT_TRUE(plain.waitClosed());
    ControlClient anonymous;
    ASSERT_TRUE(anonymous.connect());
    anonymous.startTls(clientContext(""));
    EXPECT_TRUE(anonymous.waitClosed());
    ControlClient silent;
    ASSERT_TRUE(silent.connect());
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(waitUntil([&] { return mAgent.countInLog("on port 1235 refused") == 3; }))
        << mAgent.logText();
    EXPECT_TRUE(mAgent.waitForLog("on port 1235 refused: no TLS handshake within 1 s"));
    EXPECT_TRUE(heartbeatAnswered(host));
    // The refused requests never reached the agent.
    Frame extra;
    EXPECT_FALSE(host.readFrame(extra, 300));
}

// Each listener is switched on its own: here the host port stays plain while port 1235 speaks
// TLS, and the other way round.
TEST_F(TlsAgentTest, EachListenerUsesTlsOnlyWhenSwitchedOn) {
    for (bool hostTls : {false, true}) {
        SCOPED_TRACE(hostTls ? "host port TLS, port 1235 plain" : "host port plain, 1235 TLS");
        startAgent(21908, tlsConf(21908, "ca",
                                  {{"Tls.HostPort", hostTls ? "on" : "off"},
                                   {"Tls.CommandAndControl", hostTls ? "off" : "on"}}));
        HostClient host;
        if (hostTls) {
            ASSERT_TRUE(connectHost(host));
        } else {
            ASSERT_TRUE(host.connect(mPort));
            Frame calibration;
            ASSERT_TRUE(host.readFrame(calibration));
            EXPECT_TRUE(isCalibration(calibration.raw));
        }
        ControlClient control;
        ASSERT_TRUE(control.connect());
        if (!hostTls) {
            ASSERT_TRUE(control.startTls(clientContext("host")));
        }
        ASSERT_TRUE(control.sendRequest(3, HostClient::heartbeatRequestPayload()));
        Frame response;
        ASSERT_TRUE(host.readFrame(response));
        EXPECT_TRUE(HostClient::isHeartbeatResponse(response));
        EXPECT_EQ(mAgent.stop(), 0);
    }
}

// The health and metrics server over TLS: a client with a certificate is answered, a plain one
// is refused and counted under its own listener.
TEST_F(TlsAgentTest, MetricsServerOverTlsAnswersOnlyTlsClients) {
    startAgent(21909, tlsConf(21909, "ca",
                              {{"Monitoring.HttpPort", "21912"}, {"Tls.HandshakeTimeout", "1"}}));
    const auto scrape = [&](bool tls) {
        TcpConnection connection = TcpConnection::connect("127.0.0.1", 21912, kEventTimeoutMs);
        if (!connection.isOpen()) return std::string("no connection");
        if (tls && !connection.startTls(clientContext("host"), kEventTimeoutMs))
            return "handshake: " + connection.tlsFailure();
        if (!connection.sendAll("GET /metrics HTTP/1.0\r\nHost: agent\r\n\r\n"))
            return std::string("send failed");
        std::string answer;
        char buffer[4096];
        for (;;) {
            const long n = connection.receive(buffer, sizeof buffer, kEventTimeoutMs);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    };
    EXPECT_EQ(scrape(false).find("200 OK"), std::string::npos);
    std::string answer;
    ASSERT_TRUE(waitUntil([&] {
        answer = scrape(true);
        return answer.find("ta_tls_handshakes_refused_total{listener=\"metrics\"} 1") !=
               std::string::npos;
    })) << answer;
    EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
    EXPECT_TRUE(mAgent.waitForLog("on the metrics server refused: TLS handshake failed"));
}

TEST_F(TlsAgentTest, ObserversGetInOnlyThroughTheSameMutualTlsAsThePrimary) {
    startAgent(21905, tlsConf(21905, "ca", {{"Network.MaxHosts", "3"}}));
    HostClient primary;
    ASSERT_TRUE(connectHost(primary));
    // A real TLS client as an observer: its calibration is the first and only frame it gets.
    OpensslClient watcher(mAgent.workDir(), "observer");
    ASSERT_TRUE(watcher.start(mPort, {"-CAfile", pem("ca"), "-verify_hostname", "agent", "-cert",
                                      pem("host-2"), "-key", key("host-2")}));
    ASSERT_TRUE(waitUntil([&] { return isCalibration(watcher.received()); })) << watcher.errors();
    EXPECT_TRUE(mAgent.waitForLog("Observer host 127.0.0.1:"));
    // A client without a certificate is refused as the primary would be; both are served on.
    HostClient intruder;
    ASSERT_TRUE(intruder.connect(mPort));
    intruder.startTls(clientContext(""));
    Frame frame;
    EXPECT_FALSE(intruder.readFrame(frame, 3000)) << "refused clients get no frame";
    EXPECT_TRUE(mAgent.waitForLog("on the host port refused"));
    HostClient observer;
    ASSERT_TRUE(connectHost(observer, "host"));
    EXPECT_TRUE(heartbeatAnswered(observer));
    EXPECT_TRUE(heartbeatAnswered(primary));
    const std::string watched = watcher.received();
    EXPECT_EQ(watched.size(), static_cast<size_t>(watched[0]) + 1) << "nothing but calibration";
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
