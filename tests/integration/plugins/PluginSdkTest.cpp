#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "PluginTestSupport.h"

using namespace TargetAgent::Testing;

namespace {

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Runs a command with its output in `log`; true when it exits with 0.
bool run(const std::string& command, const std::string& log) {
    return std::system((command + " >>'" + log + "' 2>&1").c_str()) == 0;
}

// A plugin author's path: install the agent, build the example plugin out of tree against the
// installed SDK only, and load it (and an installed sample plugin) into the installed agent.
TEST(plugins_Sdk, ExamplePluginBuildsAgainstTheInstalledSdkAndRuns) {
    AgentProcess agent;
    const std::string prefix = agent.path("prefix");
    const std::string exampleBuild = agent.path("example-build");
    const std::string log = agent.path("sdk.log");
    const std::string cmake = std::string("'") + TA_CMAKE_COMMAND + "'";

    ASSERT_TRUE(run(cmake + " --install '" + TA_BINARY_DIR + "' --prefix '" + prefix + "'", log))
        << AgentProcess::readFile(log);
    EXPECT_EQ(directoryEntries(prefix + "/include/target-agent"),
              (std::vector<std::string>{"CMessageDispatcher.h", "CTimestampProvider.h",
                                        "ProtocolMessage.h", "ProtocolVersion.h",
                                        "TargetAgentPluginInterface.h",
                                        "target_agent_prot_common_definitions.pb.h"}));
    EXPECT_TRUE(exists(prefix + "/lib/target-agent/plugins/libecho.so"));
    EXPECT_TRUE(exists(prefix + "/lib/target-agent/plugins/libresource-monitor.so"));
    ASSERT_TRUE(exists(prefix + "/bin/target-agent"));

    // The example configuration names the installed plugins by file name only, and is sound:
    // the check opens the plugins as the agent finds them, in the plugin folder beside the
    // installed executable.
    const std::string exampleConf = prefix + "/share/target-agent/conf.xml";
    EXPECT_NE(AgentProcess::readFile(exampleConf).find("<Path attr=\"libresource-monitor.so\"/>"),
              std::string::npos);
    EXPECT_TRUE(
        run("'" + prefix + "/bin/target-agent' --check-config --config '" + exampleConf + "'", log))
        << AgentProcess::readFile(log);

    ASSERT_TRUE(run(cmake + " -S '" + TA_SOURCE_DIR + "/examples/plugin-example' -B '" +
                        exampleBuild + "' -DCMAKE_PREFIX_PATH='" + prefix + "'",
                    log))
        << AgentProcess::readFile(log);
    ASSERT_TRUE(run(cmake + " --build '" + exampleBuild + "'", log)) << AgentProcess::readFile(log);
    const std::string examplePlugin = exampleBuild + "/libexample-plugin.so";
    ASSERT_TRUE(exists(examplePlugin));

    agent.setBinary(prefix + "/bin/target-agent");
    agent.writeConf(
        ConfBuilder(21130)
            .plugin("example", examplePlugin,
                    {{"MessageType", "11"}, {"Greeting", "hello from the installed sdk"}})
            .plugin("echo", prefix + "/lib/target-agent/plugins/libecho.so",
                    {{"MessageType", "12"}})
            .xml());
    ASSERT_TRUE(agent.start({}, 21130));
    HostClient host;
    ASSERT_TRUE(host.connect(21130));
    Frame frame;
    ASSERT_TRUE(readPluginFrame(host, frame));
    EXPECT_EQ(frame.header.type(), 11);
    EXPECT_EQ(frame.payload, "hello from the installed sdk");
    ASSERT_TRUE(host.sendFrame(11, "12345"));
    ASSERT_TRUE(readPluginFrame(host, frame));
    EXPECT_EQ(frame.payload, "example-plugin received 5 bytes");
    ASSERT_TRUE(host.sendFrame(12, "echoed"));
    ASSERT_TRUE(readPluginFrame(host, frame));
    EXPECT_EQ(frame.payload, "echoed");
    host.close();
    EXPECT_EQ(agent.stop(), 0);
}

// An installation is found from the agent's own place: installed to a prefix of one's own and
// then moved, the agent started with the installed example configuration loads the sample
// plugins by their bare file names from the moved tree.
TEST(plugins_Sdk, MovedInstallationLoadsItsPluginsByBareName) {
    AgentProcess agent;
    const std::string log = agent.path("install.log");
    const std::string installed = agent.path("installed");
    const std::string moved = agent.path("moved elsewhere");
    ASSERT_TRUE(run(std::string("'") + TA_CMAKE_COMMAND + "' --install '" + TA_BINARY_DIR +
                        "' --prefix '" + installed + "' --component agent",
                    log))
        << AgentProcess::readFile(log);
    ASSERT_EQ(std::rename(installed.c_str(), moved.c_str()), 0);

    agent.setBinary(moved + "/bin/target-agent");
    agent.writeConf(AgentProcess::readFile(moved + "/share/target-agent/conf.xml"));
    ASSERT_TRUE(agent.start({}, 1234));
    // Loading comes before the start.
    ASSERT_TRUE(agent.waitForLog("Start plugins")) << agent.logText();
    // The example bounds the log archives a device keeps.
    EXPECT_NE(agent.logText().find("Logging.FileArchives 10\n"), std::string::npos);
    for (const std::string plugin : {"resource-monitor", "echo"})
        ASSERT_NE(agent.logText().find("Plugin " + plugin + " loaded from " + moved +
                                       "/lib/target-agent/plugins/lib" + plugin + ".so"),
                  std::string::npos)
            << agent.logText();
    HostClient host;
    ASSERT_TRUE(host.connect(1234));
    ASSERT_TRUE(host.sendFrame(7, "moved"));
    Frame frame;
    bool echoed = false;
    while (!echoed && readPluginFrame(host, frame)) echoed = frame.header.type() == 7;
    EXPECT_TRUE(echoed);
    EXPECT_EQ(frame.payload, "moved");
    host.close();
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_EQ(agent.logText().find("Cannot load library"), std::string::npos) << agent.logText();
}

// A library of the plugin's name that the system's search finds but cannot load does not hide
// the installation's own: the agent goes on to its plugin folder, and the check agrees with it.
TEST(plugins_Sdk, AnUnloadableNamesakeOnTheSearchPathLeavesTheInstalledPlugin) {
    AgentProcess agent;
    const std::string log = agent.path("install.log");
    const std::string installed = agent.path("installed");
    ASSERT_TRUE(run(std::string("'") + TA_CMAKE_COMMAND + "' --install '" + TA_BINARY_DIR +
                        "' --prefix '" + installed + "' --component agent",
                    log))
        << AgentProcess::readFile(log);
    ASSERT_EQ(::mkdir(agent.path("search").c_str(), 0755), 0);
    agent.writeFile("search/libecho.so", "not a library\n");
    agent.setBinary(installed + "/bin/target-agent");
    agent.setEnvironment("LD_LIBRARY_PATH", agent.path("search"));
    agent.writeConf(ConfBuilder(1234).plugin("echo", "libecho.so", {{"MessageType", "7"}}).xml());

    ASSERT_TRUE(agent.start({"--check-config"}));
    EXPECT_EQ(agent.waitExit(), 0) << agent.stdoutText();
    EXPECT_NE(agent.stdoutText().find("Loaded plugin echo with the following library name "
                                      "libecho.so\n"),
              std::string::npos)
        << agent.stdoutText();

    ASSERT_TRUE(agent.start({}, 1234));
    ASSERT_TRUE(agent.waitForLog("Start plugins")) << agent.logText();
    EXPECT_NE(agent.logText().find("Plugin echo loaded from " + installed +
                                   "/lib/target-agent/plugins/libecho.so"),
              std::string::npos)
        << agent.logText();
    EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
