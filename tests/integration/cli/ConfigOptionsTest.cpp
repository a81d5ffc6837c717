/*
 * Runs the agent as a separate process to pin down how it treats --config, --check-config, stray
 * arguments and configuration elements it does not read. Tests write configurations built by
 * goodConf or ConfBuilder, often damaged by replaced, and judge the run by exit code, console
 * text, ta.log, created files and listening ports. A file found sound must print the same report
 * that a real start logs; reportInLog and lines turn both texts into comparable vectors. Tests
 * that start the agent use port numbers of their own, so an open port also tells which
 * configuration was read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"

using namespace TargetAgent::Testing;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Expected both for an unsound file and for a refused argument, so the code alone does not tell
// the two apart; the checks on stdout and stderr do.
const int kConfigurationError = 78;

// The recorder and the echo plugin are switched on so that a real start leaves visible traces: a
// recordings directory and a "Loaded plugin" line. Several bad cases edit literal pieces of this
// XML, such as the file prefix "rec", so changing a value here means changing those edits too.
std::string goodConf(unsigned short port) {
    return ConfBuilder(port)
        .recorder(true, 4, true, "rec", "recordings/")
        .plugin("echo", AgentProcess::pluginDir() + "/libecho.so", {{"MessageType", "7"}})
        .xml();
}

// The texts of the log lines from the first report section to the last.
std::vector<std::string> reportInLog(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    // Stays false until the network heading is met, so log lines written before the report are
    // dropped. A log without that heading gives an empty vector.
    bool inReport = false;
    while (std::getline(in, line)) {
        // The time stamp takes 19 characters and a space, so position 20 is where the logger name
        // starts and the first ": " found ends the prefix. "<stamp> X: Port Number 21623" yields
        // "Port Number 21623". A line shorter than that, or one without a separator, is kept
        // whole.
        const size_t colon = line.find(": ", 20);  // after "YYYY-MM-DD hh:mm:ss <logger>"
        const std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
        if (text == "===Network Configuration===") inReport = true;
        // The order of these three tests sets the bounds: the flag is raised before the push, so
        // the heading is included, while the main loop line leaves the loop before the push and is
        // excluded.
        if (text == "Target Agent Main Loop") break;
        if (inReport) texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // A final newline adds no empty element: "a\nb\n" gives two entries. The caller relies on this
    // to find the verdict in the last one.
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

TEST(ConfigOptions, HelpListsBoth) {
    const AgentProcess::Result result = AgentProcess::runToCompletion({"-h"});
    EXPECT_EQ(result.exitCode, 0);
    // The leading \n requires the option to start a line, and " +" accepts whatever column padding
    // the help text uses.
    EXPECT_THAT(result.out, ContainsRegex("\n--config=PATH +read the configuration from PATH"));
    EXPECT_THAT(result.out, ContainsRegex("\n--check-config +check the configuration"));
}

// --config reads that file instead of ./conf.xml; relative paths in it stay relative to the
// working directory.
TEST(ConfigOptions, ConfigReadsTheGivenFile) {
    AgentProcess agent;
    // A valid conf.xml with another port lies beside the given file, so the later checks on 21621
    // and 21620 show which of the two was read.
    agent.writeConf(ConfBuilder(21620).xml());
    std::filesystem::create_directory(agent.path("etc"));
    agent.writeFile("etc/agent.xml", goodConf(21621));
    ASSERT_TRUE(agent.start({"--config", "etc/agent.xml"}, 21621));
    EXPECT_FALSE(AgentProcess::isListening(21620));
    EXPECT_TRUE(agent.waitForLog("Loaded plugin echo"));
    // The file lies in etc/ but its "recordings/" must appear directly in the working directory,
    // not under etc/.
    EXPECT_TRUE(std::filesystem::is_directory(agent.path("recordings")));
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_THAT(agent.stdoutText(), Not(HasSubstr("::Exception")));
}

// A file that is not there is reported as a missing conf.xml is; the defaults stay.
TEST(ConfigOptions, ConfigOfAMissingFileIsReported) {
    AgentProcess agent;
    // With a usable conf.xml present, a closed port 21622 shows that the agent does not fall back
    // to it when the named file is missing.
    agent.writeConf(ConfBuilder(21622).xml());
    ASSERT_TRUE(agent.start({"--config=missing.xml"}));
    EXPECT_TRUE(agent.waitForStdout("initialize::48::Exception"));
    EXPECT_THAT(agent.stdoutText(), HasSubstr("missing.xml"));
    EXPECT_FALSE(AgentProcess::isListening(21622));
    // The exit code is deliberately not compared; this test covers just the report and the missing
    // fallback.
    agent.stop();
}

// A sound configuration: the report the agent logs, a verdict, exit 0, nothing started.
TEST(ConfigOptions, CheckConfigOfASoundFile) {
    for (bool viaConfig : {false, true}) {
        SCOPED_TRACE(viaConfig);
        AgentProcess agent;
        const std::string file = viaConfig ? "other.xml" : "conf.xml";
        agent.writeFile(file, goodConf(21623));
        std::vector<std::string> args{"--check-config"};
        if (viaConfig) args.insert(args.end(), {"--config", file});
        ASSERT_TRUE(agent.start(args));
        EXPECT_EQ(agent.waitExit(), 0);
        // These two checks must come before the second start below, because that run uses the same
        // working directory and creates both the log and the recordings.
        EXPECT_FALSE(std::filesystem::exists(agent.path("ta.log")));
        EXPECT_FALSE(std::filesystem::exists(agent.path("recordings")));
        std::vector<std::string> out = lines(agent.stdoutText());
        ASSERT_FALSE(out.empty());
        EXPECT_THAT(out.back(), ContainsRegex("^configuration .*" + file + " is sound$"));
        // The verdict exists only in the check's output, so it is removed before the rest is
        // compared with the log.
        out.pop_back();
        EXPECT_EQ(agent.stderrText(), "");

        // The same lines as the agent logs for it.
        ASSERT_TRUE(agent.start(
            viaConfig ? std::vector<std::string>{"--config", file} : std::vector<std::string>{},
            21623));
        // The log is written by a separate thread. Waiting for the line at which reportInLog stops
        // ensures that the whole report is there before it is read.
        ASSERT_TRUE(agent.waitForLog("Target Agent Main Loop"));
        EXPECT_EQ(out, reportInLog(agent.logText()));
        // Two empty vectors would also compare equal; this proves that the report has content and
        // comes from the file under test.
        EXPECT_THAT(out, testing::Contains("Port Number 21623"));
        EXPECT_EQ(agent.stop(), 0);
    }
}

// One damaged configuration and what the check must say about it. The problems are regular
// expressions, not plain text, so literal brackets, parentheses and question marks in them need
// escaping.
struct BadCase {
    std::string name;
    // Empty means that no conf.xml is written at all, which is how the "no file" case arises.
    std::string xml;
    std::vector<std::string> problems;  // each line expected, in order
};

// Changes the first occurrence only. If the text to replace is absent, find returns npos and
// replace throws std::out_of_range, so a case whose edit no longer matches the builder's XML fails
// instead of running undamaged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Every problem is listed with its key, not only the first; the exit code says it is unsound.
TEST(ConfigOptions, CheckConfigListsEveryProblem) {
    const std::string good = goodConf(21624);
    // Problems are expected in the order the check prints them, which need not be that of the
    // edits or of the file: the repeated channel is listed before the repeated Network section.
    const std::vector<BadCase> cases{
        {"no file", "", {"problem: .*/conf.xml: file not found"}},
        {"not XML", "<TargetAgent>", {"problem: .*conf.xml: .+"}},
        {"two bad values",
         replaced(replaced(good, "<Port>21624", "<Port>70000"), "<enabled>true", "<enabled>maybe"),
         {"problem: Network.Port: .*0..65535", "problem: Recorder.enabled: .*maybe"}},
        {"missing keys",
         replaced(replaced(good, "<filePrefix>rec</filePrefix>", ""),
                  "<TimeReference>UP_TIME</TimeReference>", ""),
         {"problem: Recorder.filePrefix: missing", "problem: Units.TimeReference: missing"}},
        {"unknown texts",
         replaced(replaced(good, "PRIO_INFORMATION", "INFO"), ">UP_TIME<", ">up_time<"),
         {"problem: Units.TimeReference: .*up_time", "problem: Logging.LoggingLevel: .*INFO"}},
        {"channel and plugin",
         replaced(replaced(good, "<File><ChannelActive>true", "<File><ChannelActive>x"),
                  "<Path attr=", "<Path at="),
         {"problem: Logging.Channels.File.ChannelActive: .*x",
          "problem: Plugin.echo.Path\\[@attr\\]: missing"}},
        {"bind addresses that are not IP addresses",
         ConfBuilder(21624)
             .setting("Network.BindAddress", "agent.local")
             .setting("CommandAndControl.BindAddress", "10.0.0.300")
             .xml(),
         {"problem: Network.BindAddress: 'agent.local' is not an IP address, the host port",
          "problem: CommandAndControl.BindAddress: '10.0.0.300' is not an IP address, port 1235"}},
        {"typos in known keys, one of them in case only",
         ConfBuilder(21624)
             .setting("Network.SendQueueLimt", "8")
             .setting("Recorder.totalsizelimit", "8")
             .xml(),
         {"problem: Network.SendQueueLimt: not a setting of the agent \\(did you mean "
          "Network.SendQueueLimit\\?\\)",
          "problem: Recorder.totalsizelimit: not a setting of the agent \\(did you mean "
          "Recorder.totalSizeLimit\\?\\)"}},
        {"a known key in the wrong section",
         ConfBuilder(21624).setting("Recorder.MaxPayloadSize", "8").xml(),
         {"problem: Recorder.MaxPayloadSize: not a setting of the agent \\(did you mean "
          "Network.MaxPayloadSize\\?\\)"}},
        {"unknown sections, one near a known one",
         replaced(good, "<Units>", "<Netwrok><Port>1</Port></Netwrok><Extras><a/></Extras><Units>"),
         {"problem: Netwrok: not a section of the agent \\(did you mean Network\\?\\)",
          "problem: Extras: not a section of the agent"}},
        {"a second section and a repeated channel",
         replaced(replaced(good, "<Units>", "<Network><Port>21625</Port></Network><Units>"),
                  "</Channels>", "<File><ChannelActive>false</ChannelActive></File></Channels>"),
         {"problem: Logging.Channels.File: <File> given 2 times; the agent reads the first",
          "problem: Network: <Network> given 2 times; the agent reads the first and ignores the "
          "others"}},
        {"plugins that do not load",
         ConfBuilder(21624)
             .plugin("echo", "libnothere.so", {{"MessageType", "7"}})
             .plugin("moved", "plugins/libecho.so")
             .plugin("nofactory", AgentProcess::testPluginDir() + "/libplugins_no_factory.so")
             .plugin("good", AgentProcess::pluginDir() + "/libecho.so", {{"Own", "child"}})
             .xml(),
         {"problem: Plugin.echo: libnothere.so not found in the system's library path "
          "\\(LD_LIBRARY_PATH.*\\) or /.*/plugins",
          "problem: Plugin.moved: plugins/libecho.so not found in /.*/plugins",
          "problem: Plugin.nofactory: /.*libplugins_no_factory.so has no createPluginInstance "
          "symbol"}},
        {"a value that does not parse, printed only as a problem",
         ConfBuilder(21624).setting("Network.SendQueueLimit", "lots").xml(),
         {"problem: Network.SendQueueLimit: .*lots"}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProcess agent;
        if (!c.xml.empty()) agent.writeConf(c.xml);
        ASSERT_TRUE(agent.start({"--check-config"}));
        EXPECT_EQ(agent.waitExit(), kConfigurationError);
        const std::string out = agent.stdoutText();
        std::string pattern;
        // After each problem the pattern takes the rest of its line and then any number of whole
        // lines, so report lines may stand in between but the problems must keep their order.
        for (const std::string& problem : c.problems) pattern += problem + ".*\n(.*\n)*";
        // The number in the verdict catches surplus problems that the loose pattern would let
        // through: a case listing two texts needs "has 2 problems" as the last line, so a third
        // one fails it. The optional "s" serves the cases with one.
        EXPECT_THAT(out, ContainsRegex(pattern + "configuration .*conf.xml has " +
                                       std::to_string(c.problems.size()) + " problems?\n$"));
        // The report must reach its plugin section even when the file is missing or is not XML.
        EXPECT_THAT(out, HasSubstr("===Per Plugin Configuration===\n"));
        // These words belong to the start-up line of a normal run, which a check must not print.
        EXPECT_THAT(out, Not(HasSubstr("Protocol Version")));
        EXPECT_THAT(out, Not(HasSubstr("::Exception")));
        // A plugin that would not load is not reported as loaded.
        EXPECT_THAT(out, Not(ContainsRegex(
                             "Loaded plugin (echo|moved|nofactory) with the following library "
                             "name (libnothere|plugins/|/.*no_factory)")));
        EXPECT_FALSE(std::filesystem::exists(agent.path("ta.log")));
    }
}

// The check loads the libraries that load, as the agent would, and says so.
TEST(ConfigOptions, CheckConfigNamesThePluginsThatLoad) {
    AgentProcess agent;
    // The library that cannot be found is configured first, so the test also shows that its
    // failure does not keep the next plugin from being loaded.
    agent.writeConf(ConfBuilder(21626)
                        .plugin("missing", "libnothere.so")
                        .plugin("good", AgentProcess::pluginDir() + "/libecho.so")
                        .xml());
    ASSERT_TRUE(agent.start({"--check-config"}));
    EXPECT_EQ(agent.waitExit(), kConfigurationError);
    EXPECT_THAT(agent.stdoutText(),
                HasSubstr("\nLoaded plugin good with the following library name /"));
    EXPECT_THAT(agent.stdoutText(),
                HasSubstr("\nPlugin missing with the following library name libnothere.so does "
                          "not load\n"));
    // The plugin that loads adds nothing to the count, and a single problem is written in the
    // singular.
    EXPECT_THAT(agent.stdoutText(), HasSubstr("has 1 problem\n"));
}

// The file is named only with --config: an argument beside the options is an error, not a
// file silently left unread.
TEST(ConfigOptions, StrayArgumentsAreRefused) {
    // In the second case other.xml is the value of --config and conf.xml is the stray argument; in
    // the other two other.xml is the stray one. The expected message therefore accepts either
    // name.
    const std::vector<std::vector<std::string>> cases{
        {"--check-config", "other.xml"},
        {"--config", "other.xml", "conf.xml"},
        {"other.xml"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        AgentProcess agent;
        // Both files exist and are sound, so only the extra argument can cause the refusal. They
        // share one port, so a single probe covers whichever file might have been used.
        agent.writeConf(goodConf(21627));
        agent.writeFile("other.xml", goodConf(21627));
        ASSERT_TRUE(agent.start(args));
        EXPECT_EQ(agent.waitExit(), kConfigurationError);
        // Not even the report may appear: the arguments are refused before any check is printed,
        // and the message and usage go to stderr.
        EXPECT_EQ(agent.stdoutText(), "");
        EXPECT_THAT(agent.stderrText(),
                    ContainsRegex("unexpected argument '(other|conf).xml': the configuration "
                                  "file is given as --config=FILE\nusage: target-agent OPTIONS"));
        EXPECT_FALSE(AgentProcess::isListening(21627));
        EXPECT_FALSE(std::filesystem::exists(agent.path("ta.log")));
    }
}

// The agent itself warns of each element it does not read, once, and runs on with the rest.
TEST(ConfigOptions, AgentWarnsOfUnusedElementsAndRuns) {
    AgentProcess agent;
    // The extra section goes in front of <Units> and must land after the builder's own Network
    // section, since the agent reads the first one: 21628 has to open and 21629 must stay closed.
    agent.writeConf(replaced(ConfBuilder(21628)
                                 .setting("Network.SendQueueLimt", "8")
                                 .plugin("echo", AgentProcess::pluginDir() + "/libecho.so",
                                         {{"MessageType", "7"}, {"PluginsOwnKey", "1"}})
                                 .xml(),
                             "<Units>", "<Network><Port>21629</Port></Network><Units>"));
    ASSERT_TRUE(agent.start({}, 21628));
    // The repeated section is the last warning: the log is written by a thread of its own, so
    // the report's earlier lines may be in ta.log before the warnings are.
    ASSERT_TRUE(agent.waitForLog("Configuration element Network ignored: <Network> given 2 times"));
    // Taken only after the last warning has arrived, so the absence check on PluginsOwnKey below
    // looks at a complete set of warnings.
    const std::string log = agent.logText();
    EXPECT_THAT(log, HasSubstr("TargetAgent.ConfigProvider: Configuration element "
                               "Network.SendQueueLimt ignored: not a setting of the agent (did "
                               "you mean Network.SendQueueLimit?)\n"));
    EXPECT_THAT(log, HasSubstr("Configuration element Network ignored: <Network> given 2 times"));
    // Keys inside a plugin's element are the plugin's own business, so an unfamiliar one there
    // must not be reported as unused.
    EXPECT_THAT(log, Not(HasSubstr("PluginsOwnKey ignored")));
    EXPECT_FALSE(AgentProcess::isListening(21629));
    EXPECT_EQ(agent.stop(), 0);
    // Ignored elements are warnings in the log only; they neither show up as exceptions on the
    // console nor change the exit code.
    EXPECT_THAT(agent.stdoutText(), Not(HasSubstr("::Exception")));
}

}  // namespace
