#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CPluginLibraryLocator.h"

using TargetAgent::PluginManagement::CPluginLibraryLocator;

namespace {

struct LookupCase {
    std::string configured;
    std::vector<std::string> expected;
};

// A bare file name: the system's search first, then the installed plugin folder; anything with
// a '/' only as given.
TEST(PluginLibraryLocator, TriesTheInstalledFolderOnlyForBareNames) {
    const CPluginLibraryLocator locator("/opt/ta/lib/target-agent/plugins");
    const std::vector<LookupCase> cases{
        {"libecho.so", {"libecho.so", "/opt/ta/lib/target-agent/plugins/libecho.so"}},
        {"./libecho.so", {"./libecho.so"}},
        {"plugins/libecho.so", {"plugins/libecho.so"}},
        {"/usr/lib/libecho.so", {"/usr/lib/libecho.so"}},
        {"", {""}},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(locator.candidates(c.configured), c.expected);
    }
}

// The plugin folder is found from wherever the executable lies, not from where it was meant to
// be installed: a tree installed to any prefix, or moved afterwards, finds its own plugins.
TEST(PluginLibraryLocator, InstalledFolderLiesBesideTheExecutable) {
    for (const std::string prefix : {"/opt/ta", "/tmp/moved tree/x", ""}) {
        SCOPED_TRACE(prefix);
        const std::string dir =
            CPluginLibraryLocator::pluginDirBeside(prefix + "/bin/target-agent");
        EXPECT_EQ(dir.rfind(prefix + "/lib", 0), 0u) << dir;
        EXPECT_EQ(dir.find(".."), std::string::npos) << dir;
        EXPECT_EQ(dir.substr(dir.size() - std::string("/target-agent/plugins").size()),
                  "/target-agent/plugins");
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(CPluginLibraryLocator::installedPluginDir(),
              CPluginLibraryLocator::pluginDirBeside(std::string(self, length)));
    EXPECT_EQ(CPluginLibraryLocator().pluginDir(), CPluginLibraryLocator::installedPluginDir());
}

}  // namespace
