// The health and metrics server against clients that are slow, idle or many: a health check
// is answered whatever they do, with the standard status lines, and from the first moment
// the event loop runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "MonitoringClient.h"
#include "TcpConnection.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kHostPort = 21580;
const unsigned short kMonitoringPort = 9466;

// The whole answer to a raw request, read until the server closes.
std::string exchange(const std::string& request) {
    TcpConnection connection = TcpConnection::connect("127.0.0.1", kMonitoringPort, 5000);
    if (!connection.isOpen() || !connection.sendAll(request)) return std::string();
    std::string answer;
    char buffer[4096];
    for (long got; (got = connection.receive(buffer, sizeof buffer, 5000)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    return answer;
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string body(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class mon_SlowClients : public ::testing::Test {
protected:
    void SetUp() override {
        mAgent.writeConf(ConfBuilder(kHostPort)
                             .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort))
                             .xml());
        ASSERT_TRUE(mAgent.start({}, kHostPort));
        ASSERT_TRUE(AgentProcess::waitListening(kMonitoringPort));
    }
    void TearDown() override { EXPECT_EQ(mAgent.stop(), 0); }

    AgentProcess mAgent;
};

TEST_F(mon_SlowClients, HealthIsAnsweredWhileManyClientsAreSlowOrIdle) {
    // Once the port listens the event loop runs: healthy from the first request on.
    EXPECT_EQ(MonitoringClient(kMonitoringPort).get("/healthz").status, 200);
    std::vector<TcpConnection> slow;
    for (int client = 0; client < 40; ++client) {
        slow.push_back(TcpConnection::connect("127.0.0.1", kMonitoringPort, 5000));
        ASSERT_TRUE(slow.back().isOpen());
        // Half of them begin a request and never end it; the others send nothing.
        if (client % 2 == 0) {
            ASSERT_TRUE(slow.back().sendAll("GET /healthz HTTP/1.1\r\nHo"));
        }
    }
    for (int check = 0; check < 5; ++check) {
        const MonitoringClient::Answer health = MonitoringClient(kMonitoringPort).get("/healthz");
        EXPECT_EQ(health.status, 200) << "check " << check;
        EXPECT_EQ(MonitoringClient(kMonitoringPort).get("/metrics").status, 200);
        for (size_t client = 0; client < slow.size(); client += 2) slow[client].sendAll("s");
    }
    // Clients that never finish their request are closed.
    EXPECT_TRUE(slow.front().waitClosed(kEventTimeoutMs));
    EXPECT_TRUE(slow.back().waitClosed(kEventTimeoutMs));
}

TEST_F(mon_SlowClients, StatusLinesCarryTheirReasonAndHeadHasNoBody) {
    const struct {
        const char* request;
        const char* statusLine;
        bool body;
    } cases[] = {
        {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"HEAD /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"HEAD /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         true},
        {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answer = exchange(c.request);
        EXPECT_EQ(statusLine(answer), c.statusLine);
        EXPECT_EQ(body(answer).empty(), !c.body) << answer;
        EXPECT_NE(answer.find("\r\nContent-Length: "), std::string::npos);
    }
    EXPECT_NE(exchange("POST /healthz HTTP/1.1\r\n\r\n").find("\r\nAllow: GET, HEAD\r\n"),
              std::string::npos);
}

}  // namespace
