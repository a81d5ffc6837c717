/*
 * Runs a real agent with its monitoring HTTP server switched on, drives it through host and
 * control connections, and compares the scraped samples with what the test just did. The shared
 * fixture writes the configuration, starts the agent and holds the test back until the health path
 * answers 200. A host that connects first takes the calibration frame off the stream, so that
 * later reads begin with the frames the test caused. Teardown closes the host and requires a zero
 * exit code from the agent. The parameterized test at the end builds its own agent, because there
 * the monitoring server is expected not to start.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "CControlRequestFormat.h"
#include "ChildProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "ListeningSocket.h"
#include "MonitoringClient.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;
using TargetAgent::Protocol::CControlRequestFormat;

namespace {

const unsigned short kMonitoringPort = 9464;
// The type label "20" in the sample names below is written out by hand and has to change together
// with this.
const int kProbeType = 20;

// An agent with the probe plugin (type 20) and the health and metrics server on.
class mon_Metrics : public ::testing::Test {
protected:
    // `withMissingPlugin` adds a plugin "gone" whose library is not there.
    void startAgent(unsigned short hostPort, bool withMissingPlugin = false) {
        ConfBuilder conf(hostPort);
        conf.plugin("probe", AgentProcess::testPluginDir() + "/libplugins_probe.so",
                    {{"MessageType", std::to_string(kProbeType)}})
            .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort));
        if (withMissingPlugin) conf.plugin("gone", "libnothere.so");
        mAgent.writeConf(conf.xml());
        ASSERT_TRUE(mAgent.start({}, hostPort));
        // get() reports status 0 while nothing answers, so polling may begin before the server
        // listens.
        ASSERT_TRUE(waitUntil([&] { return mMonitor.get("/healthz").status == 200; }));
    }

    // Takes the type 99 frame that comes first on a new connection. Left unread, it would be
    // counted among the frames a test expects next.
    void connectHost(unsigned short hostPort) {
        ASSERT_TRUE(mHost.connect(hostPort));
        Frame calibration;
        ASSERT_TRUE(mHost.readFrame(calibration));
        ASSERT_EQ(calibration.header.type(), 99);
    }

    // Waits until the sample has the value (counters are bumped right after the event the
    // test saw, so a scrape may come a moment early).
    bool waitSample(const std::string& series, double value) {
        // Exact comparison works because the awaited figures are whole numbers. A failed scrape
        // gives -1, so waiting for 0 is not satisfied by a missing answer.
        return waitUntil([&] { return mMonitor.sample(series) == value; });
    }

    // GoogleTest also runs this after a failed assertion in the test body, so the exit code is
    // checked then too.
    void TearDown() override {
        mHost.close();
        EXPECT_EQ(mAgent.stop(), 0);
    }

    AgentProcess mAgent;
    HostClient mHost;
    // Holds just the port and opens a new connection for each request, so it can exist before the
    // agent runs.
    MonitoringClient mMonitor{kMonitoringPort};
};

TEST_F(mon_Metrics, FiguresFollowWhatTheHostAndTheClientsDid) {
    startAgent(21501);
    EXPECT_EQ(mMonitor.sample("ta_host_connected"), 0);
    connectHost(21501);
    EXPECT_TRUE(waitSample("ta_host_connected", 1));
    EXPECT_EQ(mMonitor.sample("ta_host_connections_total"), 1);

    // 1000 plugin messages with a host connected: 1000 more frames, every byte counted.
    ASSERT_TRUE(waitSample("ta_frames_sent_total", 1));  // the calibration message
    // The baselines are read once the calibration frame has been counted. With a frame baseline of
    // 0 the target would be 1000 while the total settles at 1001.
    const double framesBefore = mMonitor.sample("ta_frames_sent_total");
    const double bytesBefore = mMonitor.sample("ta_bytes_sent_total");
    const uint64_t receivedBefore = mHost.bytesReceived();
    // The last number is how many messages the probe sends: 1000 here, 10 in the backlog test.
    ASSERT_TRUE(mHost.sendFrame(kProbeType, "burst 1 1000"));
    ASSERT_EQ(mHost.readFrames(1000).size(), 1000u);
    EXPECT_TRUE(waitSample("ta_frames_sent_total", framesBefore + 1000));
    EXPECT_EQ(mMonitor.sample("ta_bytes_sent_total") - bytesBefore,
              static_cast<double>(mHost.bytesReceived() - receivedBefore));
    EXPECT_EQ(mMonitor.sample("ta_plugin_messages_total{type=\"20\"}"), 1000);
    // No plugin of type 7 is configured. An absent series would read as -1, so 0 shows that the
    // series is exposed and has counted nothing.
    EXPECT_EQ(mMonitor.sample("ta_plugin_messages_total{type=\"7\"}"), 0);
    EXPECT_EQ(mMonitor.sample("ta_send_queue_bytes"), 0);

    ASSERT_TRUE(mHost.sendHeartbeatRequest());
    Frame response;
    // The burst has been read completely, so the next frame on this connection is the heartbeat
    // response.
    ASSERT_TRUE(mHost.readFrame(response));
    ASSERT_TRUE(HostClient::isHeartbeatResponse(response));
    EXPECT_TRUE(waitSample("ta_heartbeats_answered_total", 1));

    // Two command-and-control clients, one request: the probe answers it to the host.
    ControlClient first, second;
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(second.connect());
    EXPECT_TRUE(waitSample("ta_control_clients", 2));
    // Two clients are connected but one asks, so a total of 1 shows that requests are counted and
    // not connections. The answer arrives on the host connection.
    ASSERT_TRUE(first.sendRequest(kProbeType, "hello"));
    Frame answer;
    ASSERT_TRUE(mHost.readFrame(answer));
    EXPECT_EQ(answer.payload, "probe got hello");
    EXPECT_EQ(mMonitor.sample("ta_control_requests_total"), 1);
    // Closing one client at a time takes the gauge from 2 to 1 to 0, which shows that each
    // departure is counted.
    first.close();
    EXPECT_TRUE(waitSample("ta_control_clients", 1));
    second.close();
    EXPECT_TRUE(waitSample("ta_control_clients", 0));

    EXPECT_EQ(mMonitor.sample("ta_messages_dropped_total{reason=\"send_failure\"}"), 0);
    EXPECT_EQ(mMonitor.sample("process_resident_memory_bytes") > 0, true);
}

TEST_F(mon_Metrics, MessagesKeptWhileNoHostIsConnectedAreCountedAndReplayed) {
    startAgent(21502);
    // No host: a client's request makes the probe send ten messages into the buffer file.
    ControlClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.sendRequest(kProbeType, "burst 1 10"));
    EXPECT_TRUE(waitSample("ta_messages_recorded_total", 10));
    // Read after all ten messages are recorded. Its size depends on the stored form, so the test
    // asks just for more than nothing.
    EXPECT_GT(mMonitor.sample("ta_backlog_bytes"), 0);
    EXPECT_EQ(mMonitor.sample("ta_messages_replayed_total"), 0);

    // The calibration frame is consumed in here, ahead of the ten replayed messages.
    connectHost(21502);
    EXPECT_EQ(mHost.readFrames(10).size(), 10u);
    EXPECT_TRUE(waitSample("ta_messages_replayed_total", 10));
    EXPECT_EQ(mMonitor.sample("ta_backlog_bytes"), 0);
    client.close();
}

TEST_F(mon_Metrics, AnswersInThePrometheusTextFormatAndOnlyOnItsTwoPaths) {
    startAgent(21503);
    const MonitoringClient::Answer metrics = mMonitor.get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    // A match at position 0 means "starts with", so parameters such as a charset may follow the
    // version.
    EXPECT_EQ(metrics.contentType.rfind("text/plain; version=0.0.4", 0), 0u) << metrics.contentType;
    for (const char* family :
         {"ta_host_connected gauge", "ta_host_connections_total counter",
          "ta_plugin_messages_total counter", "ta_frames_sent_total counter",
          "ta_bytes_sent_total counter", "ta_messages_recorded_total counter",
          "ta_messages_replayed_total counter", "ta_messages_dropped_total counter",
          "ta_messages_diverted_total counter", "ta_send_queue_bytes gauge",
          "ta_backlog_bytes gauge", "ta_control_clients gauge", "ta_control_requests_total counter",
          "ta_heartbeats_answered_total counter", "process_resident_memory_bytes gauge"}) {
        // The newlines on both sides make this a whole-line match. The leading one also requires
        // some line before the TYPE line, so a family cannot open the text.
        EXPECT_NE(metrics.body.find(std::string("\n# TYPE ") + family + "\n"), std::string::npos)
            << family;
    }
    // Each reason must be present with 0 before anything is dropped; a missing one would read as
    // -1.
    for (const char* reason : {"send_failure", "queue_closed", "buffer_limit", "disk_full"})
        EXPECT_EQ(
            MonitoringClient::sampleIn(
                metrics.body, std::string("ta_messages_dropped_total{reason=\"") + reason + "\"}"),
            0)
            << reason;

    const MonitoringClient::Answer health = mMonitor.get("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_EQ(mMonitor.get("/").status, 404);
    EXPECT_EQ(mMonitor.get("/metrics/more").status, 404);
    // A query string does not change which path is served, whereas an extra path segment gives
    // 404.
    EXPECT_EQ(mMonitor.get("/healthz?verbose=1").status, 200);
}

// What a fleet dashboard needs, under the names the exporters' conventions give them, and a text
// that Prometheus' own checker accepts.
TEST_F(mon_Metrics, TellsVersionProcessPluginsAndTheHostsLastRead) {
    startAgent(21505, true);
    // Taken after the agent has started, in whole seconds. If it is 1000, the start time must lie
    // above 400 and at most at 1001, the extra second allowing for rounding.
    const double startedBefore = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(mMonitor.sample("ta_build_info{version=\"Tavelmorian-v0.9.0\"}"), 1);
    EXPECT_EQ(mMonitor.sample("ta_plugin_loaded{plugin=\"probe\"}"), 1);
    EXPECT_EQ(mMonitor.sample("ta_plugin_loaded{plugin=\"gone\"}"), 0);
    const double startTime = mMonitor.sample("process_start_time_seconds");
    EXPECT_LE(startTime, startedBefore + 1);
    EXPECT_GT(startTime, startedBefore - 600);
    EXPECT_GT(mMonitor.sample("process_cpu_seconds_total"), 0);
    // No host has read anything yet.
    EXPECT_EQ(mMonitor.sample("ta_host_last_read_age_seconds"), -1);
    connectHost(21505);
    // -1 also stands for a missing series, so it is this change to 0 or more that proves the
    // sample exists.
    ASSERT_TRUE(waitUntil([&] { return mMonitor.sample("ta_host_last_read_age_seconds") >= 0; }));
    EXPECT_LT(mMonitor.sample("ta_host_last_read_age_seconds"), 600);

    const MonitoringClient::Answer metrics = mMonitor.get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::string promtool = ChildProcess::findProgram("promtool");
    // The skip comes last so that the checks above run on machines without the tool as well.
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (scripts/common.sh installs it)";
    mAgent.writeFile("metrics.txt", metrics.body);
    ChildProcess check(mAgent.path("promtool.out"), mAgent.path("promtool.err"));
    // The program's path is passed as $0, so the shell does not parse it, and exec makes the exit
    // code the checker's own. The input file is named relative to the agent's directory.
    ASSERT_TRUE(check.start({"/bin/sh", "-c", "exec \"$0\" check metrics < metrics.txt", promtool},
                            mAgent.path("")));
    EXPECT_EQ(check.waitExit(kEventTimeoutMs), 0) << check.stdoutText() << check.stderrText();
    // Remarks count as failures even when the exit code is 0.
    EXPECT_EQ(check.stdoutText() + check.stderrText(), "") << metrics.body;
}

// A port that cannot be bound is an error line; the agent goes on without the server.
struct UnbindableCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* bindAddress;
    // When false, the listener is closed first, leaving the address as the sole reason for the
    // failed bind.
    bool portTaken;
};

// GoogleTest finds this by argument-dependent lookup; otherwise it would print the parameter as
// raw bytes.
void PrintTo(const UnbindableCase& unbindable, std::ostream* out) { *out << unbindable.name; }

// Does not use the fixture above, whose start-up waits for a 200 that cannot come here.
class mon_UnbindablePort : public ::testing::TestWithParam<UnbindableCase> {};

TEST_P(mon_UnbindablePort, IsAnErrorLineAndTheAgentGoesOn) {
    const UnbindableCase& unbindable = GetParam();
    // Opened before the agent starts, so the port is already occupied when the agent tries to bind
    // it.
    ListeningSocket taken(kMonitoringPort);
    if (!unbindable.portTaken) taken.close();
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21504)
                        .setting("Monitoring.HttpPort", std::to_string(kMonitoringPort))
                        .setting("Monitoring.BindAddress", unbindable.bindAddress)
                        .xml());
    ASSERT_TRUE(agent.start({}, 21504));
    EXPECT_TRUE(agent.waitForLog(std::string("Health and metrics server not started on ") +
                                 unbindable.bindAddress + ":" + std::to_string(kMonitoringPort)));
    HostClient host;
    ASSERT_TRUE(host.connect(21504));
    Frame calibration;
    // Receiving the calibration frame shows that hosts are still served without the monitoring
    // server.
    EXPECT_TRUE(host.readFrame(calibration));
    host.close();
    taken.close();
    EXPECT_EQ(agent.stop(), 0);
}

// The second address is reserved for documentation, so no local interface is expected to carry it.
INSTANTIATE_TEST_SUITE_P(Cases, mon_UnbindablePort,
                         ::testing::Values(UnbindableCase{"PortTaken", "127.0.0.1", true},
                                           UnbindableCase{"AddressNotLocal", "192.0.2.1", false}),
                         [](const ::testing::TestParamInfo<UnbindableCase>& info) {
                             return info.param.name;
                         });

}  // namespace
