#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "AgentProcess.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21640;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The file commands the demo prints, each as a shell command line.
std::vector<std::string> printedFileCommands(const std::string& hints) {
    std::vector<std::string> commands;
    std::istringstream in(hints);
    for (std::string line; std::getline(in, line);)
        for (const char* command : {"tahost dump ", "tahost stats ", "tahost plot "})
            if (line.find(command) != std::string::npos)
                commands.push_back(line.substr(line.find_first_not_of(' ')));
    return commands;
}

// The demo's configuration records, so that the commands it prints find their input and
// succeed once the agent has run a while.
TEST(Demo, PrintedToolCommandsWorkOnWhatTheDemoRecords) {
    AgentProcess agent;
    const std::string hints = agent.path("hints.txt");
    ASSERT_TRUE(run("'" TA_SOURCE_DIR "/scripts/demo-prepare' '" TA_BINARY_DIR "' '" +
                    agent.workDir() + "' > '" + hints + "'"));
    const std::vector<std::string> commands = printedFileCommands(AgentProcess::readFile(hints));
    ASSERT_EQ(commands.size(), 3u) << AgentProcess::readFile(hints);

    // The demo's own port may be in use on this machine, and its disk may be fuller than the
    // free-space floor lets the agent record; the rest stays as the demo has it.
    const std::string conf =
        replaced(AgentProcess::readFile(agent.path("conf.xml")), "<Port>1234</Port>",
                 "<Port>" + std::to_string(kPort) + "</Port>");
    agent.writeConf(
        replaced(conf, "</Recorder>", "<keepFreePercent>0</keepFreePercent></Recorder>"));
    ASSERT_TRUE(agent.start({}, kPort));
    ASSERT_TRUE(agent.waitForLog("Recording into " + agent.path("recordings/rec-")));
    // Two resource-monitor samples, one second apart.
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(agent.path("recordings"), error))
            if (entry.file_size(error) > 100) return true;
        return false;
    }));
    EXPECT_EQ(agent.stop(), 0);

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string out = agent.path("out.txt");
        EXPECT_TRUE(run(command + " > '" + out + "' 2>&1")) << AgentProcess::readFile(out);
    }
    EXPECT_TRUE(std::filesystem::exists(agent.path("cpu.svg")));
}

}  // namespace
