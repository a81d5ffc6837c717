// What peers that flood the agent cost it (a benchmark, not a test): the agent's peak resident
// memory while a host floods heartbeat requests and reads nothing, while eight
// command-and-control clients flood them and the connected host reads nothing, and the
// latency of /healthz while 40 slow clients hold connections to the health server. Each figure
// is min / median / max over the runs. Run it under taskset to choose the cores; the agent
// inherits them.
//
//   flood_bench [--runs N] [--seconds S] [--scenario heartbeat|control|health|all]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "CControlRequestFormat.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "ProcessStatus.h"
#include "SocketFlood.h"
#include "TcpConnection.h"

using namespace TargetAgent::Testing;
using Clock = std::chrono::steady_clock;

namespace {

const unsigned short kHostPort = 21590;
const unsigned short kMonitoringPort = 9470;
const int kLimitMiB = 64;

// Floods the sockets for `seconds`; returns the agent's peak resident memory (VmHWM) in KiB.
uint64_t floodAndMeasure(AgentProcess& agent, const std::vector<int>& fds, const std::string& chunk,
                         int seconds, uint64_t& sentBytes) {
    sentBytes = floodSockets(fds, chunk, std::chrono::seconds(seconds));
    return processStatusKiB(agent.pid(), "VmHWM");
}

bool startAgent(AgentProcess& agent) {
    ConfBuilder conf(kHostPort);
    conf.setting("Network.SendQueueLimit", std::to_string(kLimitMiB));
    // Long enough that the flood is not ended by the agent giving the host up.
    conf.setting("Network.DeadHostTimeout", "600");
    conf.setting("Monitoring.HttpPort", std::to_string(kMonitoringPort));
    agent.writeConf(conf.xml());
    return agent.start({}, kHostPort);
}

bool connectHost(HostClient& host) {
    Frame calibration;
    return host.connect(kHostPort) && host.readFrame(calibration);
}

double heartbeatRun(int seconds) {
    AgentProcess agent;
    HostClient host;
    if (!startAgent(agent) || !connectHost(host)) return -1;
    const std::string chunk =
        repeatedTo(HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload()), 64 * 1024);
    uint64_t sent = 0;
    const uint64_t peak = floodAndMeasure(agent, {host.fd()}, chunk, seconds, sent);
    std::printf("  heartbeat flood: %.1f MB of requests sent, peak RSS %.1f MiB\n", sent / 1e6,
                peak / 1024.0);
    host.closeWithReset();
    agent.stop();
    return peak / 1024.0;
}

double controlRun(int seconds) {
    AgentProcess agent;
    HostClient host;
    if (!startAgent(agent) || !connectHost(host)) return -1;
    const std::string request = TargetAgent::Protocol::CControlRequestFormat::frame(
        "length: 2 type: 3", std::string("\x08\x03", 2));
    std::vector<ControlClient> clients(8);
    std::vector<int> fds;
    for (ControlClient& client : clients) {
        if (!client.connect()) return -1;
        fds.push_back(client.fd());
    }
    uint64_t sent = 0;
    const uint64_t peak =
        floodAndMeasure(agent, fds, repeatedTo(request, 64 * 1024), seconds, sent);
    std::printf("  8 clients: %.1f MB of requests sent, peak RSS %.1f MiB\n", sent / 1e6,
                peak / 1024.0);
    host.closeWithReset();
    agent.stop();
    return peak / 1024.0;
}

// One GET /healthz on a fresh connection; its time in ms, or -1 without a 200.
double healthRequest() {
    const auto begin = Clock::now();
    TcpConnection connection = TcpConnection::connect("127.0.0.1", kMonitoringPort, 5000);
    if (!connection.isOpen() || !connection.sendAll("GET /healthz HTTP/1.1\r\n\r\n")) return -1;
    std::string answer;
    char buffer[1024];
    for (long got; (got = connection.receive(buffer, sizeof buffer, 5000)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double healthRun(int requests) {
    AgentProcess agent;
    if (!startAgent(agent)) return -1;
    std::vector<TcpConnection> slow;
    std::vector<double> times;
    auto lastDribble = Clock::now();
    for (int request = 0; request < requests; ++request) {
        // 40 slow clients throughout: half dribble a request byte by byte, half send nothing;
        // the server closes them after its deadline, so they are opened again.
        while (slow.size() < 40) {
            slow.push_back(TcpConnection::connect("127.0.0.1", kMonitoringPort, 5000));
            if (slow.size() % 2 == 0) slow.back().sendAll("GET /healthz HTTP/1.1\r\nHo");
        }
        if (Clock::now() - lastDribble > std::chrono::milliseconds(500)) {
            for (size_t client = 0; client < slow.size(); client += 2)
                if (!slow[client].sendAll("s")) slow[client].close();
            slow.erase(std::remove_if(slow.begin(), slow.end(),
                                      [](const TcpConnection& c) { return !c.isOpen(); }),
                       slow.end());
            lastDribble = Clock::now();
        }
        const double ms = healthRequest();
        times.push_back(ms < 0 ? 1e9 : ms);
    }
    std::sort(times.begin(), times.end());
    const double p99 = times[times.size() * 99 / 100];
    std::printf("  /healthz with 40 slow clients: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                times[times.size() / 2], p99, times.back());
    agent.stop();
    return p99;
}

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s: %.2f / %.2f / %.2f (min / median / max of %zu runs)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, seconds = 60;
    std::string scenario = "all";
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::strcmp(argv[index], "--runs") == 0) runs = std::atoi(argv[index + 1]);
        if (std::strcmp(argv[index], "--seconds") == 0) seconds = std::atoi(argv[index + 1]);
        if (std::strcmp(argv[index], "--scenario") == 0) scenario = argv[index + 1];
    }
    std::vector<double> heartbeat, control, health;
    for (int run = 0; run < runs; ++run) {
        if (scenario == "all" || scenario == "heartbeat")
            heartbeat.push_back(heartbeatRun(seconds));
        if (scenario == "all" || scenario == "control") control.push_back(controlRun(seconds));
        if (scenario == "all" || scenario == "health") health.push_back(healthRun(1000));
    }
    if (!heartbeat.empty())
        report("peak RSS MiB, heartbeat flood from a host that reads nothing", heartbeat);
    if (!control.empty())
        report("peak RSS MiB, 8 command-and-control clients, host reads nothing", control);
    if (!health.empty()) report("/healthz p99 ms with 40 slow clients", health);
    return 0;
}
