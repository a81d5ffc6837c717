#include <gtest/gtest.h>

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

TEST(PluginLibraryLocator, InstalledFolderFollowsTheInstallPrefix) {
    const std::string dir = CPluginLibraryLocator::installedPluginDir();
    EXPECT_EQ(dir.front(), '/');
    EXPECT_NE(dir.find("/target-agent/plugins"), std::string::npos);
    EXPECT_EQ(dir.rfind("/target-agent/plugins"),
              dir.size() - std::string("/target-agent/plugins").size());
}

}  // namespace
