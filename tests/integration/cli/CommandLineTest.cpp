#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "ListeningSocket.h"

using namespace TargetAgent::Testing;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const char* const kStartupLine = "Target Agent->Zelk Protocol Version\t4477\t\n";
const char* const kVersionLine = "Target Agent Version\t\tTavelmorian-v0.9.0\t\n";
const char* const kProtocolLine = "Target Agent->Zelk Protocol Version\t\t4477\t\n";
const char* const kBeginShutdown = "Target Agent Begin Shutdown Phase\n";
const char* const kEndShutdown = "Target Agent End Shutdown Phase\n";

// A configuration that would leave traces (ta.log, console lines) if the runtime started.
std::string loggingConf(unsigned short port) {
    return ConfBuilder(port).channels(true, true, false).xml();
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

std::string threadName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct InfoCase {
    std::vector<std::string> args;
    std::string out;
};

// Each informational option prints its line and nothing else; only the first one counts.
TEST(CommandLine, InformationalOptionsPrintExactlyTheirLineAndStartNothing) {
    const std::vector<InfoCase> cases{
        {{"-v"}, kVersionLine},        {{"--version"}, kVersionLine},
        {{"-p"}, kProtocolLine},       {{"--prot_version"}, kProtocolLine},
        {{"-v", "-p"}, kVersionLine},  {{"-p", "-v"}, kProtocolLine},
        {{"-p", "-h"}, kProtocolLine},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        AgentProcess agent;
        agent.writeConf(loggingConf(21600));
        ASSERT_TRUE(agent.start(c.args));
        EXPECT_EQ(agent.waitExit(), 0);
        EXPECT_EQ(agent.stdoutText(), c.out);
        EXPECT_EQ(agent.stderrText(), "");
        EXPECT_FALSE(fileExists(agent.path("ta.log")));
    }
}

TEST(CommandLine, HelpShowsUsageHeaderAndTheThreeOptions) {
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        AgentProcess agent;
        agent.writeConf(loggingConf(21600));
        ASSERT_TRUE(agent.start({option, "-v"}));
        EXPECT_EQ(agent.waitExit(), 0);
        const std::string out = agent.stdoutText();
        EXPECT_THAT(out,
                    StartsWith("usage: target-agent OPTIONS\nTarget Agent Server Application\n"));
        // The framework's own server options come first, then the agent's three in this order.
        EXPECT_THAT(out, ContainsRegex("--daemon[^\n]*\n(.*\n)*"
                                       "-h, --help +display argument help information\n"
                                       "-p, --prot_version +display protocol version information\n"
                                       "-v, --version +display version information\n$"));
        EXPECT_THAT(out, Not(HasSubstr("Target Agent Version")));
        EXPECT_THAT(out, Not(HasSubstr("Target Agent->Zelk")));
        EXPECT_THAT(out, Not(HasSubstr("Shutdown")));
        EXPECT_EQ(agent.stderrText(), "");
        EXPECT_FALSE(fileExists(agent.path("ta.log")));
    }
}

// An option the framework does not know is reported by it; the runtime never starts and the
// process ends with the framework's exit code for a configuration error.
TEST(CommandLine, UnknownOptionStartsNoRuntime) {
    const int configurationError = 78;
    AgentProcess agent;
    agent.writeConf(loggingConf(21601));
    ASSERT_TRUE(agent.start({"--no-such-option"}));
    EXPECT_EQ(agent.waitExit(), configurationError);
    EXPECT_EQ(agent.stdoutText(), "");
    EXPECT_THAT(agent.stderrText(), HasSubstr("no-such-option"));
    EXPECT_FALSE(fileExists(agent.path("ta.log")));
}

// A normal run prints the start-up line, names its main thread, and on each termination
// signal prints both shutdown lines and exits with 0.
TEST(CommandLine, StartsAndShutsDownCleanlyOnEachTerminationSignal) {
    for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signal);
        AgentProcess agent;
        agent.writeConf(ConfBuilder(21602).xml());
        ASSERT_TRUE(agent.start({}, 21602));
        EXPECT_EQ(threadName(agent.pid()), "ZelkTargetAgent");
        EXPECT_EQ(agent.stdoutText(), kStartupLine);
        EXPECT_EQ(agent.stop(signal), 0);
        EXPECT_EQ(agent.stdoutText(), std::string(kStartupLine) + kBeginShutdown + kEndShutdown);
        EXPECT_EQ(agent.stderrText(), "");
    }
}

// The shutdown lines reach every log channel as well as the console, and the pid file of
// --pidfile (relative to the working directory) goes with a clean stop.
TEST(CommandLine, ShutdownIsLoggedOnEveryChannelAndThePidFileRemoved) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21604).channels(true, true, false).xml());
    ASSERT_TRUE(agent.start({"--pidfile=agent.pid"}, 21604));
    EXPECT_EQ(AgentProcess::readFile(agent.path("agent.pid")), std::to_string(agent.pid()) + "\n");
    EXPECT_EQ(agent.stop(SIGTERM), 0);
    EXPECT_EQ(agent.stdoutText(), std::string(kStartupLine) + kBeginShutdown + kEndShutdown);
    for (const std::string& channel : {agent.logText(), agent.stderrText()}) {
        const size_t begin = channel.find(": Target Agent Begin Shutdown Phase\n");
        ASSERT_NE(begin, std::string::npos) << channel;
        EXPECT_NE(channel.find(": Target Agent End Shutdown Phase\n", begin), std::string::npos)
            << channel;
    }
    EXPECT_FALSE(fileExists(agent.path("agent.pid")));
}

// A termination request that arrives while the runtime is still starting is kept until the
// agent waits for it; it does not kill the process half-way.
TEST(CommandLine, TerminationDuringStartUpStillShutsDownInOrder) {
    for (int round = 0; round < 3; ++round) {
        AgentProcess agent;
        agent.writeConf(ConfBuilder(21603).xml());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitForStdout(kStartupLine));
        EXPECT_EQ(agent.stop(SIGTERM), 0);
        EXPECT_EQ(agent.stdoutText(), std::string(kStartupLine) + kBeginShutdown + kEndShutdown);
        EXPECT_TRUE(agent.waitForLog("Communication Handler Started", 0));
    }
}

// A start-up failure is reported in the console's exception form; the agent stays up with
// what was built, still reacts to the termination request, and then does not end with
// success: the shutdown of the half-built runtime fails (the framework's software error).
TEST(CommandLine, StartUpFailureIsReportedAndTheAgentWaitsForTermination) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21604).xml());
    ASSERT_TRUE(agent.lockFixedPorts());
    // Port 1235 is fixed: it is free again before the agent exits and gives up the lock.
    ListeningSocket blocker(1235, ListeningSocket::Scope::kAllInterfaces);
    ASSERT_TRUE(blocker.listening());
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForStdout("main::105::Exception"));
    EXPECT_TRUE(agent.running());
    EXPECT_THAT(agent.stdoutText(), ContainsRegex(std::string("^") + kStartupLine +
                                                  "main::105::Exception[^\n]+ [^\n]+\n$"));
    blocker.close();
    const int softwareError = 70;
    EXPECT_EQ(agent.stop(SIGTERM), softwareError);
    EXPECT_THAT(agent.stdoutText(), HasSubstr(kBeginShutdown));
}

}  // namespace
