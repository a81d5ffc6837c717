#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "CControlRequestFormat.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "MonitoringClient.h"
#include "NotifySocket.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;
using std::chrono::milliseconds;
using TargetAgent::Protocol::CControlRequestFormat;

namespace {

const unsigned short kMonitoringPort = 9465;
const int kProbeType = 20;
// The watchdog interval the agent is given: it pings every half of it.
const milliseconds kWatchdogInterval{400};

// The agent started as a service manager starts it: NOTIFY_SOCKET names a datagram socket the
// test reads, WATCHDOG_USEC asks for keep-alive pings.
class mon_ServiceManager : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef TA_TEST_WITH_SYSTEMD
        GTEST_SKIP() << "built without libsystemd: the agent sends no notifications";
#endif
        ASSERT_TRUE(mNotify.open());
    }

    void startAgent(unsigned short hostPort) {
        mAgent.writeConf(ConfBuilder(hostPort)
                             .plugin("probe",
                                     AgentProcess::testPluginDir() + "/libplugins_probe.so",
                                     {{"MessageType", std::to_string(kProbeType)},
                                      {"CallLog", mAgent.path("calls.log")}})
                             .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort))
                             .xml());
        mAgent.setEnvironment("NOTIFY_SOCKET", mNotify.path());
        mAgent.setEnvironment("WATCHDOG_USEC",
                              std::to_string(std::chrono::microseconds(kWatchdogInterval).count()));
        ASSERT_TRUE(mAgent.start());
    }

    AgentProcess mAgent;
    NotifySocket mNotify{mAgent.path("notify.sock")};
};

TEST_F(mon_ServiceManager, ReadyOnceTheAgentServesThenWatchdogPingsThenStopping) {
    startAgent(21511);
    ASSERT_TRUE(mNotify.waitFor("READY=1"));
    // Ready means serving: the plugins have started and both ports listen.
    EXPECT_TRUE(AgentProcess::isListening(21511));
    EXPECT_TRUE(AgentProcess::isListening(CControlRequestFormat::kPort));
    EXPECT_NE(AgentProcess::readFile(mAgent.path("calls.log")).find("start\n"), std::string::npos);
    EXPECT_EQ(mNotify.count("STOPPING=1"), 0u);

    // Several pings, about half an interval apart: counted over a window, never more often
    // than a quarter of the interval on average (a lower bound only: a loaded machine makes
    // the gaps longer, not shorter).
    const size_t kPings = 8;
    ASSERT_TRUE(mNotify.waitFor("WATCHDOG=1", kPings));
    const std::vector<NotifySocket::Clock::time_point> pings = mNotify.arrivals("WATCHDOG=1");
    const auto window = pings[kPings - 1] - pings[0];
    EXPECT_GE(window, (kPings - 1) * kWatchdogInterval / 4);

    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_EQ(mNotify.count("STOPPING=1"), 1u);
    EXPECT_EQ(mNotify.count("READY=1"), 1u);
    // STOPPING comes after READY.
    const std::vector<NotifySocket::Notification> all = mNotify.received();
    const auto ready =
        std::find_if(all.begin(), all.end(), [](const auto& n) { return n.line == "READY=1"; });
    const auto stopping =
        std::find_if(all.begin(), all.end(), [](const auto& n) { return n.line == "STOPPING=1"; });
    EXPECT_LT(ready - all.begin(), stopping - all.begin());
}

// A handler that hangs on the event loop stops the pings (so the service manager would restart
// the agent) and makes the health check fail; both come back once the loop turns again.
TEST_F(mon_ServiceManager, AHungEventLoopStopsThePingsAndFailsTheHealthCheck) {
    startAgent(21512);
    ASSERT_TRUE(mNotify.waitFor("READY=1"));
    MonitoringClient monitor(kMonitoringPort);
    ASSERT_TRUE(waitUntil([&] { return monitor.get("/healthz").status == 200; }));
    HostClient host;
    ASSERT_TRUE(host.connect(21512));
    Frame calibration;
    ASSERT_TRUE(host.readFrame(calibration));

    const milliseconds kStall{5000};
    ASSERT_TRUE(host.sendFrame(kProbeType, "stall " + std::to_string(kStall.count())));
    EXPECT_TRUE(waitUntil([&] { return monitor.get("/healthz").status == 503; }));
    Frame stalled;
    ASSERT_TRUE(host.readFrame(stalled));
    EXPECT_EQ(stalled.payload, "probe stalled");
    const size_t pingsAfterStall = mNotify.count("WATCHDOG=1");
    EXPECT_TRUE(waitUntil([&] { return monitor.get("/healthz").status == 200; }));
    EXPECT_TRUE(mNotify.waitFor("WATCHDOG=1", pingsAfterStall + 2));

    // The stall shows as a gap between two pings that is longer than the health check's
    // limit; without the stall they come every half interval.
    const std::vector<NotifySocket::Clock::time_point> pings = mNotify.arrivals("WATCHDOG=1");
    NotifySocket::Clock::duration longestGap{0};
    for (size_t i = 1; i < pings.size(); ++i)
        longestGap = std::max(longestGap, pings[i] - pings[i - 1]);
    EXPECT_GE(longestGap, milliseconds(2000));
    host.close();
    EXPECT_EQ(mAgent.stop(), 0);
}

}  // namespace
