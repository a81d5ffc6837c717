/*
 * Runs the real agent as a child process and judges it from outside, by its log, stdout, stderr
 * and exit code. Each test builds a configuration, or deliberately none, lets the agent start on a
 * port of its own and then compares what it wrote. The first two tests leave the whole run to
 * runThroughStartUp and inspect the log afterwards. The other two call start and stop themselves,
 * because they need to look at the output or keep traffic flowing between those calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "FoundationSupport.h"
#include "HostClient.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

namespace {

const char* const kShutdownLines =
    "Target Agent Begin Shutdown Phase\nTarget Agent End Shutdown Phase\n";

// Log sources as they appear in the first member of a LogLine. The report mixes them: the section
// headers come from kConfig, while the channel and plugin lines between them come from kPlugin.
const std::string kCommunication = "TargetAgent.CommunicationHandler";
const std::string kConfig = "TargetAgent.ConfigProvider";
const std::string kPlugin = "TargetAgent.PluginProvider";
const std::string kRuntime = "TargetAgent.RuntimeComponent";

// The configuration report lists each section between two headers, channels and plugins in
// document order, each plugin's properties in ascending key order.
TEST(Runtime, ReportsTheConfigurationInOrder) {
    AgentProcess agent;
    runThroughStartUp(
        agent, ConfBuilder(21660)
                   .agentFreeSpaceFloor()
                   .recorder(true, 0, true, "trace", "recordings/")
                   .plugin("zulu", "/nonexistent/libzulu.so", {{"Zeta", "2"}, {"Alpha", "1"}})
                   .plugin("alpha", "/nonexistent/libalpha.so")
                   .xml());
    // The plugins are configured as zulu, then alpha, and keep that order here. The properties of
    // zulu were given as Zeta, Alpha but are expected as Alpha, Path, Zeta; Path is not among the
    // configured properties and repeats the library name.
    const std::vector<LogLine> expected{
        {kCommunication, "Zelk Target Agent Started"},
        {kConfig, "===Network Configuration==="},
        {kConfig, "Port Number 21660"},
        {kConfig, "===Network Configuration==="},
        {kConfig, "===Recorder Configuration==="},
        {kConfig, "doRecord 1"},
        {kConfig, "RecorderFilePath trace"},
        {kConfig, "===Recorder Configuration==="},
        {kConfig, "===Logger Configuration==="},
        {kPlugin, "Log Channel Configuration Active 0 Name Console"},
        {kPlugin, "Log Channel Configuration Active 1 Name File"},
        {kPlugin, "Log Channel Configuration Active 0 Name Socket"},
        {kConfig, "===Logger Configuration==="},
        {kConfig, "===Per Plugin Configuration==="},
        {kPlugin, "Loaded plugin zulu with the following library name /nonexistent/libzulu.so"},
        {kPlugin, "Property Alpha Value 1"},
        {kPlugin, "Property Path Value /nonexistent/libzulu.so"},
        {kPlugin, "Property Zeta Value 2"},
        {kPlugin, "Loaded plugin alpha with the following library name /nonexistent/libalpha.so"},
        {kPlugin, "Property Path Value /nonexistent/libalpha.so"},
        {kConfig, "===Per Plugin Configuration==="},
        {kConfig, "===Further Settings==="},
        {kConfig, "Network.SendQueueLimit 64"},
        {kConfig, "Network.MaxPayloadSize 64"},
        {kConfig, "Network.DeadHostTimeout 30"},
        {kConfig, "Network.BindAddress (empty)"},
        {kConfig, "Network.SocketUnsentLimit 64"},
        {kConfig, "Network.MaxHosts 1"},
        {kConfig, "Network.ObserverQueueLimit 16"},
        {kConfig, "Network.ObserverMessagesToPlugins on"},
        {kConfig, "Recorder.bufferDirPath (empty)"},
        {kConfig, "Recorder.bufferSizeLimit 0"},
        {kConfig, "Recorder.totalSizeLimit 0"},
        {kConfig, "Recorder.fileMode 0640"},
        {kConfig, "Recorder.keepFreePercent 5"},
        {kConfig, "Logging.FileArchives 0"},
        {kConfig, "CommandAndControl.IdleTimeout 300"},
        {kConfig, "CommandAndControl.MaxClients 64"},
        {kConfig, "CommandAndControl.BindAddress (empty)"},
        {kConfig, "Plugins.StopTimeout 10"},
        {kConfig, "Monitoring.HttpPort 0"},
        {kConfig, "Monitoring.BindAddress 127.0.0.1"},
        {kConfig, "Tls.CertificateFile (empty)"},
        {kConfig, "Tls.PrivateKeyFile (empty)"},
        {kConfig, "Tls.ClientCaFile (empty)"},
        {kConfig, "Tls.AllowedSubjects (empty)"},
        {kConfig, "Tls.HostPort off"},
        {kConfig, "Tls.CommandAndControl off"},
        {kConfig, "Tls.Metrics off"},
        {kConfig, "Tls.HandshakeTimeout 5"},
        {kConfig, "===Further Settings==="},
        {kRuntime, "Target Agent Main Loop"},
        {kRuntime, "XML Configuration successfully loaded"},
    };
    const std::vector<LogLine> lines = parseLogLines(agent.logText());
    // The match is exact in number and order, both end markers included, so a setting added to the
    // report or a changed default needs its line changed in the list above.
    EXPECT_THAT(
        logSection(lines, "Zelk Target Agent Started", "XML Configuration successfully loaded"),
        ElementsAreArray(expected));
    // The section match covers one stretch of the log; this count also catches a second start line
    // elsewhere.
    EXPECT_EQ(agent.countInLog("Zelk Target Agent Started"), 1u);
}

// The level line comes first, the report follows, then the components in start-up order.
TEST(Runtime, StartsTheComponentsInOrder) {
    AgentProcess agent;
    runThroughStartUp(agent, ConfBuilder(21661).xml());
    std::vector<std::string> milestones;
    // The outer loop follows the log, so the milestones are collected in the order they were
    // logged. A milestone logged twice is collected twice and fails the comparison below.
    for (const LogLine& line : parseLogLines(agent.logText()))
        for (const char* milestone :
             {"Set logging level PRIO_INFORMATION", "Zelk Target Agent Started",
              "XML Configuration successfully loaded", "Plugin Proxy created",
              "Plugin Manager Initialized", "Communication Handler Started"})
            if (line.text == milestone) milestones.push_back(line.text);
    EXPECT_THAT(milestones,
                ElementsAreArray({"Set logging level PRIO_INFORMATION", "Zelk Target Agent Started",
                                  "XML Configuration successfully loaded", "Plugin Proxy created",
                                  "Plugin Manager Initialized", "Communication Handler Started"}));
    // Equality rather than a suffix match: any additional output on stdout during the run fails
    // the test.
    EXPECT_EQ(agent.stdoutText(), std::string(kStartupLine) + kShutdownLines);
}

// Without conf.xml the agent reports the failed load and runs on the defaults: host port
// 1234, no logging at all.
TEST(Runtime, RunsOnTheDefaultsWithoutConfigurationFile) {
    // With no configuration to choose another port, a port held by another process can only lead
    // to a skip.
    if (AgentProcess::isListening(1234)) GTEST_SKIP() << "port 1234 is taken on this machine";
    AgentProcess agent;
    ASSERT_TRUE(agent.start({}, 1234));
    // Read before stop, so the shutdown lines are not expected yet. The regex has to match the
    // whole text, which leaves the exception's wording open but confines it to one line.
    EXPECT_THAT(agent.stdoutText(), ::testing::MatchesRegex(std::string(kStartupLine) +
                                                            "initialize::48::Exception[^\n]+\n"));
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_THAT(agent.stdoutText(), ::testing::EndsWith(kShutdownLines));
    EXPECT_EQ(agent.stderrText(), "You have chosen not to have any logging for target agent.\n");
}

// Requests from command-and-control clients and a connected host keep arriving on other
// threads while the agent shuts down and releases its components; the process still ends
// cleanly with both shutdown lines.
TEST(Runtime, LateEventsDuringShutdownDoNotCrashTheProcess) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AgentProcess agent;
        agent.writeConf(ConfBuilder(21662).level("PRIO_DEBUG").xml());
        ASSERT_TRUE(agent.start({}, 21662));

        // Shared with the sender threads by reference, hence atomic, and declared outside the
        // thread bodies so that both outlive the joins below.
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> senders;
        // Clients 0 and 2 send requests of type 200, client 1 sends type 3. The client number is
        // captured by value because the loop variable changes while the threads run.
        for (int client = 0; client < 3; ++client)
            senders.emplace_back([&, client] {
                ControlClient control;
                if (!control.connect()) return;
                while (!done && control.sendRequest(client % 2 ? 3 : 200, "late event")) ++sent;
            });
        senders.emplace_back([&] {
            HostClient host;
            if (!host.connect(21662)) return;
            while (!done && host.sendHeartbeatRequest()) ++sent;
        });
        // Makes sure traffic is flowing before the shutdown begins; the 200 are counted over all
        // four senders. This has to stay an EXPECT: an ASSERT would return with threads still
        // joinable, and destroying those ends the test process.
        EXPECT_TRUE(waitUntil([&] { return sent >= 200; })) << sent << " sent";

        // The senders are told to finish only after stop has returned, so they keep sending
        // throughout the shutdown. Setting done first would remove the overlap under test.
        EXPECT_EQ(agent.stop(), 0);
        done = true;
        for (std::thread& sender : senders) sender.join();
        EXPECT_THAT(agent.stdoutText(), ::testing::EndsWith(kShutdownLines));
    }
}

}  // namespace
