// The command-and-control server logs like every other part of the agent: through the
// configured channels, level and line format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "EchoAgent.h"
#include "HostClient.h"

namespace TargetAgent {
namespace Testing {
namespace {

// The prefix 02e is hexadecimal for 46, the length of the header without its newline. With 3
// prefix characters, 46 of header, 1 newline and 5 of payload the request is 55 bytes long, the
// number that kStepTexts looks for.
const std::string kExampleRequest = "02elength: 5 type: 7 timestamp: 0 versionToken: 0\nhello";
const char* const kNoLogging = "You have chosen not to have any logging for target agent.\n";
// Texts of the lines a request's steps leave at debug priority.
const char* const kStepTexts[] = {"bytes received", "successfulReads", "received 55 / expected",
                                  "payload hello"};

// One client connects, sends the example request, which the echo plugin returns to the host,
// and goes; a second one's request, returned after it, shows that the first has been handled.
void serveTwoClients(EchoAgent& agent) {
    {
        // The inner scope destroys this client before the second one connects.
        ControlClient first;
        // A failed ASSERT returns from this helper only; the test is marked as failed, but the
        // caller carries on after the call.
        ASSERT_TRUE(first.connect());
        ASSERT_TRUE(first.sendRaw(kExampleRequest));
        ASSERT_EQ(agent.hostReceives(1), (Received{{7, "hello"}}));
    }
    ControlClient second;
    ASSERT_TRUE(second.connect());
    ASSERT_TRUE(second.sendRequest(8, "second"));
    ASSERT_EQ(agent.hostReceives(1), (Received{{8, "second"}}));
}

// Counts occurrences rather than lines: the search resumes one character after each hit, so a line
// holding the text twice counts as two.
size_t linesWith(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(cc_Log, WithEveryChannelOffNothingOfTheServerIsWritten) {
    EchoAgent agent(21340);
    // The level is set low enough to let detailed lines through, so an empty log is the work of
    // the disabled channels and not of the level.
    agent.conf().channels(false, false, false).level("PRIO_TRACE");
    ASSERT_TRUE(agent.start());
    serveTwoClients(agent);
    EXPECT_EQ(agent.stop(), 0);
    // The notice that logging is off is the only output expected; the comparison is exact, so one
    // extra line from the server would fail it.
    EXPECT_EQ(agent.process().stderrText(), kNoLogging);
    EXPECT_EQ(agent.process().logText(), "");
}

TEST(cc_Log, WithFileOnTheServersLinesAreInTaLogInTheAgentsFormat) {
    EchoAgent agent(21341);
    agent.conf().channels(false, true, false).level("PRIO_DEBUG");
    ASSERT_TRUE(agent.start());
    serveTwoClients(agent);
    // Waiting before the stop ensures that at least one disconnect line is in the log when it is
    // read.
    ASSERT_TRUE(agent.waitForLog("Disconnecting 127.0.0.1:"));
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_EQ(agent.process().stderrText(), "");

    const std::string log = agent.process().logText();
    // The prefix appears in both alternatives of the pattern below because | binds loosest, and
    // MatchesRegex has to match the whole line.
    const std::string prefix =
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} TargetAgent.CommunicationHandler: ";
    std::istringstream lines(log);
    std::string line;
    size_t serverLines = 0;
    while (std::getline(lines, line)) {
        if (line.find("Connection from") == std::string::npos &&
            line.find("Disconnecting") == std::string::npos &&
            line.find("bytes received") == std::string::npos)
            continue;
        ++serverLines;
        EXPECT_THAT(line, ::testing::MatchesRegex(
                              prefix + "(Connection from|Disconnecting) 127\\.0\\.0\\.1:[0-9]+|" +
                              prefix + "[0-9]+ bytes received"));
    }
    // Five is the least possible: two connections, at least one read for each of the two requests,
    // and the one disconnect waited for above.
    EXPECT_GE(serverLines, 5u) << log;
    // Only the first client sends "hello"; the payload of the second is "second".
    EXPECT_EQ(linesWith(log, "payload hello"), 1u) << log;
}

TEST(cc_Log, AtInformationARequestLeavesOnlyTheConnectionLines) {
    EchoAgent agent(21342);
    agent.conf().channels(true, true, false).level("PRIO_INFORMATION");
    ASSERT_TRUE(agent.start());
    serveTwoClients(agent);
    ASSERT_TRUE(agent.waitForLog("Disconnecting 127.0.0.1:"));
    EXPECT_EQ(agent.stop(), 0);
    const std::string log = agent.process().logText();
    EXPECT_EQ(linesWith(log, "Connection from 127.0.0.1:"), 2u) << log;
    // Console and file are both on, and each must carry exactly the same text.
    EXPECT_EQ(agent.process().stderrText(), log) << "console and file differ";
    for (const char* step : kStepTexts) EXPECT_EQ(linesWith(log, step), 0u) << step;
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
