// Plugin libraries that cannot be used: garbage, empty, a truncated ELF, a missing file, a
// directory, a library without the factory. Each is reported (or skipped) and the one good
// plugin configured after them loads and works in both directions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "LogText.h"
#include "ProducerControl.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned short kPort = 21540;
const char* const kLoadFailure = "Cannot load library";

std::string garbage(size_t size) {
    // The fixed seed gives the same bytes on every run, since the standard defines the output of
    // mt19937.
    std::mt19937 random(20240);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Callers append a space to this text before they count it, so that it must be followed by more on
// the same line.
std::string loadedLine(const std::string& name) {
    return "Loaded plugin " + name + " with the following library name";
}

TEST(faults_BrokenPlugin, UnusableLibrariesAreSkippedAndTheOthersWork) {
    AgentProcess agent;
    agent.writeFile("libbroken.so", garbage(4096));
    agent.writeFile("libempty.so", "");
    // The first 200 bytes keep the ELF identification at the start of a real library, but the
    // contents it refers to are cut off.
    agent.writeFile("libtruncated.so",
                    AgentProcess::readFile(ProducerControl::library()).substr(0, 200));
    ::mkdir(agent.path("libdirectory.so").c_str(), 0755);
    struct Unloadable {
        const char* name;
        std::string path;
    };
    // These five must each leave a load failure with their path in the log. Nothing creates
    // libmissing.so, which makes it the missing file.
    const std::vector<Unloadable> unloadable = {
        {"broken", agent.path("libbroken.so")},       {"empty", agent.path("libempty.so")},
        {"truncated", agent.path("libtruncated.so")}, {"missing", agent.path("libmissing.so")},
        {"directory", agent.path("libdirectory.so")},
    };
    ConfBuilder conf(kPort);
    for (const Unloadable& plugin : unloadable) conf.plugin(plugin.name, plugin.path);
    // Kept out of the list above because its outcome differs: its loaded line is expected twice,
    // as for the good plugin, and no load failure is looked for.
    conf.plugin("nofactory", AgentProcess::testPluginDir() + "/libplugins_no_factory.so");
    // Configured last, so it is reached only if none of the entries before it ends the loading.
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(200));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, kPort)) << agent.stdoutText();

    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(kPort));
    EXPECT_TRUE(host.heartbeat());
    // Twenty sequence numbers show a steady flow from plugin to host; the ping below then tests
    // the opposite direction.
    EXPECT_TRUE(host.readUntil([](const HostTrace& t) { return t.sequence.size() >= 20; }))
        << "the good plugin does not send";
    ASSERT_TRUE(host.sendToProducer("ping"));
    EXPECT_TRUE(host.readUntil([](const HostTrace& t) { return t.echoes >= 1; }))
        << "the good plugin does not receive host messages";
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0);
    host.close(false);

    // Read after the agent has stopped, so the log is complete.
    const std::string log = agent.logText();
    for (const Unloadable& plugin : unloadable) {
        // The failure text and the path must be on the same line, so the failure of one plugin
        // cannot stand in for that of another.
        EXPECT_NE(lineWith(log, kLoadFailure, plugin.path), "")
            << plugin.name << ": the load failure was not logged";
        // Only the configuration report names it; the proxy never loaded it.
        EXPECT_EQ(agent.countInLog(loadedLine(plugin.name) + " "), 1u) << plugin.name;
    }
    // One line more than for the unloadable ones: besides the configuration report, the loading
    // itself leaves one.
    EXPECT_EQ(agent.countInLog(loadedLine("nofactory") + " "), 2u);
    EXPECT_EQ(agent.countInLog(loadedLine("producer") + " "), 2u);
    EXPECT_TRUE(SequenceCheck::run({host.trace()}, 0).ok());
    // Zero is the lowest possible number, so the host has missed nothing the plugin sent before
    // it.
    EXPECT_EQ(host.trace().sequence.front(), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
