/*
 * Runs the agent once per table row with another target directory for its recorder, stops it, and
 * then looks for the recording on disk and for the expected lines in the log. Directories in a row
 * are relative to the agent's work directory. The agent must have stopped before the directory is
 * read, since only then is the recording final.
 */
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "RecorderAgent.h"
#include "RecorderTestSupport.h"

using namespace TargetAgent::Testing;

namespace {

struct TargetDirCase {
    const char* name;
    std::string targetDir;
    bool createOutputPath;
    bool exists;                        // made before the agent starts
    std::string fileDir;                // where the recording must land, relative to workDir
    std::vector<std::string> logLines;  // each expected in ta.log
};

void PrintTo(const TargetDirCase& c, std::ostream* os) { *os << c.name; }

class recorder_target_dir : public RecorderAgent,
                            public ::testing::WithParamInterface<TargetDirCase> {};

TEST_P(recorder_target_dir, PutsTheRecordingWhereTheSettingsSay) {
    const TargetDirCase& c = GetParam();
    const unsigned short port = 21230;
    if (c.exists) Poco::File(mAgent.path(c.targetDir)).createDirectories();
    startAgent(conf(ConfBuilder(port).recorder(true, 0, c.createOutputPath, "rec", c.targetDir), 2),
               port);
    EXPECT_EQ(mAgent.stop(), 0);

    std::vector<std::string> recordings;
    // The iterator does not descend, so a recording in a subdirectory is not counted. The prefix
    // is needed for the rows with ".", where the work directory also holds the agent's own files.
    for (Poco::DirectoryIterator it(mAgent.path(c.fileDir)), end; it != end; ++it)
        if (it.name().rfind("rec-", 0) == 0) recordings.push_back(it.path().toString());
    ASSERT_EQ(recordings.size(), 1u) << mAgent.logText();
    EXPECT_EQ(sequencesInFile(recordings[0]), range(0, 2));
    // Exactly once: a missing line fails as much as a repeated one.
    for (const std::string& line : c.logLines)
        EXPECT_EQ(mAgent.countInLog(line), 1u) << line << "\n" << mAgent.logText();
}

// MissingCreated and MissingNotCreated give the same absent path and differ only in
// createOutputPath: the recording lands in store/new/x in the first and in the work directory in
// the second. The row names become test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, recorder_target_dir,
    ::testing::Values(
        TargetDirCase{"NoSeparator",
                      "store/out",
                      false,
                      true,
                      "store/out",
                      {"Path Separator added store/out/", "Output path already exists store/out/"}},
        TargetDirCase{"Separator",
                      "store/out/",
                      false,
                      true,
                      "store/out",
                      {"Output path already exists store/out/"}},
        TargetDirCase{"MissingCreated",
                      "store/new/x/",
                      true,
                      false,
                      "store/new/x",
                      {"create not existing directory structure store/new/x/"}},
        TargetDirCase{"MissingNotCreated",
                      "store/new/x/",
                      false,
                      false,
                      ".",
                      {"Target Directory [store/new/x/] does not exist and create output path "
                       "is not enabled",
                       "Use the current directory"}},
        TargetDirCase{
            "NoDirectory", "recordings", false, false, ".", {"Use current folder recordings"}}),
    [](const ::testing::TestParamInfo<TargetDirCase>& info) { return info.param.name; });

}  // namespace
