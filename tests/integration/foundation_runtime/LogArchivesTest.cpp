#include <dirent.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"

using namespace TargetAgent::Testing;

namespace {

// Rotated archives of ta.log in the agent's working directory (ta.log.<time stamp>).
size_t archivesIn(const std::string& directory) {
    size_t archives = 0;
    if (DIR* entries = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(entries))
            if (std::string(entry->d_name).rfind("ta.log.", 0) == 0) ++archives;
        ::closedir(entries);
    }
    return archives;
}

struct ArchivesCase {
    const char* name;
    const char* fileArchives;  // null: the key left out
    size_t expected;           // 0: every archive is kept
};

void PrintTo(const ArchivesCase& archives, std::ostream* out) { *out << archives.name; }

class Logging_FileArchives : public ::testing::TestWithParam<ArchivesCase> {};

// ta.log rotates after a few hundred bytes here (the test hook TA_TEST_LOG_ROTATION_SIZE, not a
// setting), so that the start-up and shutdown lines alone rotate it more often than any case
// keeps.
TEST_P(Logging_FileArchives, KeepsTheNewestArchivesItIsToldTo) {
    const ArchivesCase& archives = GetParam();
    AgentProcess agent;
    ConfBuilder conf(21630);
    if (archives.fileArchives != nullptr)
        conf.setting("Logging.FileArchives", archives.fileArchives);
    agent.writeConf(conf.xml());
    agent.setEnvironment("TA_TEST_LOG_ROTATION_SIZE", "300");
    ASSERT_TRUE(agent.start({}, 21630));
    EXPECT_EQ(agent.stop(), 0);
    const size_t kept = archivesIn(agent.workDir());
    if (archives.expected == 0)
        EXPECT_GT(kept, 3u);
    else
        EXPECT_EQ(kept, archives.expected);
    // The newest line, the end of the shutdown, is in ta.log itself, whatever was purged.
    EXPECT_NE(agent.logText().find("Target Agent End Shutdown Phase"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Logging_FileArchives,
    ::testing::Values(ArchivesCase{"LeftOut", nullptr, 0}, ArchivesCase{"Zero", "0", 0},
                      ArchivesCase{"Three", "3", 3}, ArchivesCase{"One", "1", 1}),
    [](const ::testing::TestParamInfo<ArchivesCase>& info) { return info.param.name; });

}  // namespace
