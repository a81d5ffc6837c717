// The agent has no file descriptors left while command-and-control clients connect: accepting
// them fails. The reactor must pause instead of failing on every round (which kept a core busy
// and logged nothing), and the clients waiting meanwhile are served once descriptors are free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "AgentProcess.h"
#include "CControlRequestFormat.h"
#include "ConfBuilder.h"
#include "DescriptorLimit.h"
#include "HostClient.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

// CPU time the process has used so far, all its threads, in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = AgentProcess::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field <= 13; ++field) fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reads host frames until an echo of `payload` (type 7) arrives.
bool echoed(HostClient& host, const std::string& payload) {
    Frame frame;
    while (host.readFrame(frame))
        if (frame.header.type() == 7 && frame.payload == payload) return true;
    return false;
}

TEST(faults_ControlAcceptFailure, WithoutDescriptorsTheAgentDoesNotSpinAndServesClientsLater) {
    const unsigned short port = 21542;
    AgentProcess agent;
    ConfBuilder conf(port);
    conf.plugin("echo", AgentProcess::pluginDir() + "/libecho.so", {{"MessageType", "7"}});
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, port)) << agent.stdoutText();
    ASSERT_TRUE(AgentProcess::waitListening(Protocol::CControlRequestFormat::kPort));
    HostClient host;
    ASSERT_TRUE(host.connect(port));
    Frame calibration;
    ASSERT_TRUE(host.readFrame(calibration));

    DescriptorLimit limit(agent.pid());
    if (!limit.exhausted()) GTEST_SKIP() << "cannot lower the agent's limit: " << limit.error();
    // The kernel completes the connection; the agent cannot take it.
    ControlClient waiting;
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.sendRequest(7, "waited"));
    ASSERT_TRUE(
        agent.waitForLog("Accepting a command-and-control client failed: Too many open "
                         "files"))
        << agent.logText();

    // A fault check, not a speed figure: over a few seconds without descriptors the agent
    // must stay far from the full core that failing on every round of the reactor takes.
    const double cpuBefore = cpuSeconds(agent.pid());
    const auto windowStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the window under test
    const double cpuUsed = cpuSeconds(agent.pid()) - cpuBefore;
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    RecordProperty("cpu_seconds_in_window", std::to_string(cpuUsed));
    EXPECT_LT(cpuUsed, 0.5 * wallSeconds) << "the agent spun while it could not accept: " << cpuUsed
                                          << " s of CPU in " << wallSeconds << " s";

    ASSERT_TRUE(limit.restore()) << limit.error();
    EXPECT_TRUE(echoed(host, "waited")) << "the client that waited was not served:\n"
                                        << agent.logText();
    ControlClient later;
    ASSERT_TRUE(later.connect());
    ASSERT_TRUE(later.sendRequest(7, "later"));
    EXPECT_TRUE(echoed(host, "later"));
    EXPECT_TRUE(agent.running());
    host.close();
    EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
