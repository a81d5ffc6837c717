#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "FoundationSupport.h"

using namespace TargetAgent::Testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kNoLogging = "You have chosen not to have any logging for target agent.\n";

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// Replaces the three standard channel elements of a ConfBuilder document.
std::string withChannels(const std::string& xml, const std::string& channels) {
    const size_t begin = xml.find("<Channels>") + std::string("<Channels>").size();
    const size_t end = xml.find("</Channels>");
    return xml.substr(0, begin) + channels + xml.substr(end);
}

std::string channel(const std::string& name, bool active) {
    return "<" + name + "><ChannelActive>" + (active ? "true" : "false") + "</ChannelActive></" +
           name + ">";
}

// Console and file carry the same lines, each in the agent's form, the level line first.
TEST(Logging, ConsoleAndFileCarryTheSameFormattedLines) {
    AgentProcess agent;
    runThroughStartUp(agent, ConfBuilder(21620).channels(true, true, false).xml());
    const std::string file = agent.logText();
    EXPECT_EQ(agent.stderrText(), file);

    const std::vector<LogLine> lines = parseLogLines(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (LogLine{"TargetAgent", "Set logging level PRIO_INFORMATION"}));
    std::istringstream raw(file);
    std::string line;
    while (std::getline(raw, line))
        EXPECT_THAT(line,
                    ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                            "TargetAgent(\\.[A-Za-z]+)?: .*"));
}

struct LevelCase {
    std::string level;
    std::string levelLine;  // the set-up's message about the level, empty when filtered
    bool informationShown;  // the runtime's configuration report (information priority)
};

// The level applies to all agent loggers when its name is valid; an invalid name is reported
// and leaves the agent's loggers at the framework default, information.
TEST(Logging, LevelDecidesWhatIsWritten) {
    const std::vector<LevelCase> cases{
        {"PRIO_TRACE", "Set logging level PRIO_TRACE", true},
        {"PRIO_DEBUG", "Set logging level PRIO_DEBUG", true},
        {"PRIO_INFORMATION", "Set logging level PRIO_INFORMATION", true},
        {"PRIO_NOTICE", "Set logging level PRIO_NOTICE", false},
        {"PRIO_WARNING", "Set logging level PRIO_WARNING", false},
        {"PRIO_ERROR", "", false},
        {"PRIO_FATAL", "", false},
        {"prio_error", "Invalid Log level: prio_error", true},
        {"Prio_Debug", "Invalid Log level: Prio_Debug", true},
        {"", "Invalid Log level: ", true},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE("level '" + c.level + "'");
        AgentProcess agent;
        runThroughStartUp(agent, ConfBuilder(21621).level(c.level).xml());
        const std::vector<LogLine> lines = parseLogLines(agent.logText());
        if (c.levelLine.empty()) {
            EXPECT_FALSE(containsText(lines, "Set logging level " + c.level));
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), (LogLine{"TargetAgent", c.levelLine}));
        }
        EXPECT_EQ(containsText(lines, "Zelk Target Agent Started"), c.informationShown);
        EXPECT_EQ(containsText(lines, "Communication Handler Started"), c.informationShown);
    }
}

struct OutputCase {
    std::string name;
    std::string channels;
    std::string plugin;  // a configured plugin's element name, or empty
    bool consoleLines;
    bool fileLines;
    bool noLoggingNotice;
};

// Which outputs are active follows the channel flags; the first entry of a name decides;
// with no output at all the console shows one notice and nothing is ever written.
TEST(Logging, ChannelsSelectTheOutputs) {
    const std::vector<OutputCase> cases{
        {"file only", channel("Console", false) + channel("File", true), "", false, true, false},
        {"console only", channel("Console", true) + channel("File", false), "", true, false, false},
        {"all off", channel("Console", false) + channel("File", false) + channel("Socket", false),
         "", false, false, true},
        {"no channels", "", "", false, false, true},
        {"other names only", channel("console", true) + channel("Syslog", true), "", false, false,
         true},
        {"first entry decides",
         channel("Console", false) + channel("Console", true) + channel("File", true) +
             channel("File", false),
         "", false, true, false},
        {"socket without a log reader", channel("Socket", true), "", false, false, true},
        {"socket with a log reader", channel("Socket", true), "my-socket-reader-plugin-2", false,
         false, false},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfBuilder conf(21622);
        if (!c.plugin.empty()) conf.plugin(c.plugin, "/nonexistent/libreader.so");
        AgentProcess agent;
        runThroughStartUp(agent, withChannels(conf.xml(), c.channels));

        const std::string console = agent.stderrText();
        if (c.noLoggingNotice) {
            EXPECT_EQ(console, kNoLogging);
        } else if (c.consoleLines) {
            EXPECT_THAT(console, HasSubstr("TargetAgent: Set logging level PRIO_INFORMATION\n"));
            EXPECT_THAT(console, Not(HasSubstr(kNoLogging)));
        } else {
            EXPECT_EQ(console, "");
        }
        EXPECT_EQ(fileExists(agent.path("ta.log")), c.fileLines);
        if (c.fileLines) {
            EXPECT_EQ(agent.countInLog("TargetAgent: Set logging level PRIO_INFORMATION\n"), 1u);
        }
    }
}

// Lines queued in the asynchronous stage when the termination request arrives still reach
// ta.log before the process ends.
TEST(Logging, EveryLineLoggedBeforeTheEndReachesTheFile) {
    const int channelCount = 3000;
    std::string channels;
    // One repeated name: the XML reader lists the repeats as C[1], C[2], ...
    for (int i = 0; i < channelCount; ++i) channels += channel("C", true);
    channels += channel("File", true);

    AgentProcess agent;
    runThroughStartUp(agent, withChannels(ConfBuilder(21623).xml(), channels));

    EXPECT_EQ(agent.countInLog("Log Channel Configuration Active 1 Name C"),
              static_cast<size_t>(channelCount));
    EXPECT_EQ(agent.countInLog("Name C[2999]\n"), 1u);
    EXPECT_EQ(agent.countInLog("TargetAgent.RuntimeComponent: Communication Handler Started\n"),
              1u);
}

}  // namespace
