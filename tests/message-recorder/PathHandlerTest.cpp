/*
 * Checks the paths that CPathHandler composes from a configuration, a creation time and a part
 * counter, and the parsing of such names back into a sortable order. Most cases pass a fixed local
 * time, so the expected names can be written out as literals. Target directories lie mostly in a
 * ScratchDir, and a path without a directory means the working directory. parseFileName is called
 * without a handler, on plain strings.
 */
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "CPathHandler.h"
#include "ConfigProvider.h"
#include "RecorderTestSupport.h"

using namespace TargetAgent;
using namespace TargetAgent::Testing;
using MessageRecorder::CPathHandler;

namespace {

Configuration::ConfigProvider pathConfig(const std::string& prefix, const std::string& dir,
                                         int limitMiB, bool create) {
    Configuration::ConfigProvider config;
    config.mRecorderEnabled = true;
    config.mFilePrefix = prefix;
    config.mTargetDirPath = dir;
    config.mFileSizeLimit = limitMiB;
    config.mDoCreateOutputPath = create;
    return config;
}

// 5 March 2024, 14:07:09 and the given milliseconds, local time.
Poco::LocalDateTime at(int millisecond) {
    return Poco::LocalDateTime(2024, 3, 5, 14, 7, 9, millisecond);
}

struct NameCase {
    std::string prefix;
    int limitMiB;
    int millisecond;
    std::vector<std::string> names;  // of the first paths of a run
};

// Found by GoogleTest through the argument's namespace, so a failing case shows its first file
// name; each row therefore needs at least one name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.names.front(); }

class PathNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PathNames, ComposePrefixCreationTimeAndPart) {
    const NameCase& c = GetParam();
    ScratchDir dir;
    auto config = pathConfig(c.prefix, dir.path() + "/", c.limitMiB, false);
    CPathHandler handler(&config, at(c.millisecond));
    unsigned int counter = 0;
    // The same counter goes through the whole run. With a limit of 10 it yields part0 and then
    // part1; with a limit of 0 both calls give the same name, though the counter still moves from
    // 0 to 2.
    for (size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(handler.createPath(counter), dir / c.names[i]);
        EXPECT_EQ(counter, i + 1);  // advanced with or without a part suffix
    }
}

// Milliseconds are padded to two digits, not three: 0 gives 00, 7 gives 07, 42 stays 42 and 123
// stays 123. An empty prefix keeps the leading dash.
INSTANTIATE_TEST_SUITE_P(
    Table, PathNames,
    ::testing::Values(
        NameCase{"rec",
                 10,
                 42,
                 {"rec-05.03.2024-14.07.09.42-part0.bin", "rec-05.03.2024-14.07.09.42-part1.bin"}},
        NameCase{
            "rec", 0, 42, {"rec-05.03.2024-14.07.09.42.bin", "rec-05.03.2024-14.07.09.42.bin"}},
        NameCase{"rec", 0, 7, {"rec-05.03.2024-14.07.09.07.bin"}},
        NameCase{"rec", 1, 123, {"rec-05.03.2024-14.07.09.123-part0.bin"}},
        NameCase{"", 0, 0, {"-05.03.2024-14.07.09.00.bin"}}));

TEST(PathDirectories, WithAndWithoutTrailingSeparatorGiveTheSamePath) {
    ScratchDir dir;
    for (bool create : {false, true}) {
        auto plain = pathConfig("rec", dir / "out", 0, create);
        auto slashed = pathConfig("rec", dir / "out/", 0, create);
        // Without permission to create it, a missing directory would give the bare file name for
        // both spellings, and the comparison would prove nothing.
        if (!create) Poco::File(dir / "out").createDirectories();
        unsigned int a = 0, b = 0;
        EXPECT_EQ(CPathHandler(&plain, at(1)).createPath(a),
                  CPathHandler(&slashed, at(1)).createPath(b));
        // The counter is already 1 here, but without a size limit it doesn't show in the name.
        EXPECT_EQ(CPathHandler(&plain, at(1)).createPath(a),
                  dir / "out/rec-05.03.2024-14.07.09.01.bin");
    }
}

TEST(PathDirectories, MissingDirectoriesAreCreatedOnlyWhenAllowed) {
    ScratchDir dir;
    const std::string target = dir / "a/x";
    unsigned int counter = 0;

    // The refusing case has to run first: the creating one makes "a", which would spoil the check
    // that nothing was created.
    auto refuse = pathConfig("rec", target, 0, false);
    EXPECT_EQ(CPathHandler(&refuse, at(1)).createPath(counter), "rec-05.03.2024-14.07.09.01.bin");
    EXPECT_FALSE(Poco::File(dir / "a").exists());

    auto create = pathConfig("rec", target, 0, true);
    EXPECT_EQ(CPathHandler(&create, at(1)).createPath(counter),
              target + "/rec-05.03.2024-14.07.09.01.bin");
    EXPECT_TRUE(Poco::File(target).isDirectory());
}

TEST(PathDirectories, ATargetWithoutDirectoryComponentNamesTheFileBesideIt) {
    unsigned int counter = 0;
    // With no directory before it, the last component is dropped rather than used as a directory,
    // even though creation is allowed. "/recordings" below keeps only its root.
    for (const char* target : {"recordings", "./recordings", "", "out.d"}) {
        auto config = pathConfig("rec", target, 0, true);
        EXPECT_EQ(CPathHandler(&config, at(1)).createPath(counter),
                  "rec-05.03.2024-14.07.09.01.bin")
            << target;
    }
    auto rooted = pathConfig("rec", "/recordings", 0, true);
    EXPECT_EQ(CPathHandler(&rooted, at(1)).createPath(counter), "/rec-05.03.2024-14.07.09.01.bin");
}

TEST(PathDirectories, AnUncreatableDirectoryFallsBackToTheWorkingDirectory) {
    ScratchDir dir;
    std::ofstream(dir / "plain").put('x');  // a file where a directory should be
    // Creation is allowed but must fail, since "plain" is a regular file; the handler then returns
    // the bare name instead of throwing.
    auto config = pathConfig("rec", dir / "plain/sub/", 0, true);
    unsigned int counter = 0;
    EXPECT_EQ(CPathHandler(&config, at(1)).createPath(counter), "rec-05.03.2024-14.07.09.01.bin");
}

TEST(PathDirectories, CreationTimeIsTakenOnceAtConstruction) {
    ScratchDir dir;
    auto config = pathConfig("rec", dir.path() + "/", 3, false);
    CPathHandler handler(&config, Poco::LocalDateTime());
    unsigned int counter = 0;
    const std::string first = handler.createPath(counter);
    const std::string second = handler.createPath(counter);
    // A limit of 3 adds a part suffix, and "-part0.bin" has 10 characters. What remains is
    // directory, prefix and time, which must match even if the clock moves on between the calls.
    EXPECT_EQ(first.substr(0, first.size() - 10), second.substr(0, second.size() - 10));
    EXPECT_NE(first, second);
}

}  // namespace

namespace {

struct RecordingNameCase {
    std::string name;
    bool matches;
};

TEST(PathHandlerNames, OnlyNamesThePathHandlerMakesAreRecordings) {
    using TargetAgent::MessageRecorder::CPathHandler;
    // The rejected names each break one rule: a one-digit day, text after the extension, a part
    // that is no number, a longer or different prefix, or no time at all.
    const std::vector<RecordingNameCase> cases = {
        {"rec-05.03.2024-14.07.09.42.bin", true},
        {"rec-05.03.2024-14.07.09.123-part17.bin", true},
        {"rec-05.03.2024-14.07.09.07-part0.bin", true},
        {"rec-5.03.2024-14.07.09.42.bin", false},
        {"rec-05.03.2024-14.07.09.42.bin.tmp", false},
        {"rec-05.03.2024-14.07.09.42-partx.bin", false},
        {"recx-05.03.2024-14.07.09.42.bin", false},
        {"other-05.03.2024-14.07.09.42.bin", false},
        {"rec-notes.bin", false},
    };
    for (const RecordingNameCase& c : cases) {
        CPathHandler::NameOrder order;
        EXPECT_EQ(CPathHandler::parseFileName("rec", c.name, order), c.matches) << c.name;
    }
    CPathHandler::NameOrder older, newer, laterPart;
    // Time outranks the part number, so part 9 of 31.12.2023 sorts before part 0 of 01.01.2024,
    // although "31" follows "01" as text. The part decides only between equal times. ASSERT stops
    // the test before an order that was not parsed is compared.
    ASSERT_TRUE(CPathHandler::parseFileName("rec", "rec-31.12.2023-23.59.59.999-part9.bin", older));
    ASSERT_TRUE(CPathHandler::parseFileName("rec", "rec-01.01.2024-00.00.00.00-part0.bin", newer));
    ASSERT_TRUE(
        CPathHandler::parseFileName("rec", "rec-01.01.2024-00.00.00.00-part10.bin", laterPart));
    EXPECT_TRUE(older < newer);
    EXPECT_TRUE(newer < laterPart);
}

}  // namespace
