/*
 * Sorts command-line paths into recordings, going by the file names and not by the content. The
 * constructor expands directories, parses the names and collects the matches in a map from start
 * time to parts, so that the map's own ordering yields the order of recordings and parts. Names
 * that do not fit the pattern are kept aside and appended last. files() flattens the groups into
 * one list.
 */
#include "CRecordingSet.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {

namespace fs = std::filesystem;

// Where a file of an agent recording belongs: its recording and its place in it.
struct RecordingName {
    // Start time (year, month, day, hours, minutes, seconds, milliseconds), then the name.
    std::tuple<int, int, int, int, int, int, int, std::string> order;
    std::string recording;
    int part = 0;
};

bool parseName(const std::string& path, RecordingName& name) {
    static const std::regex layout(
        "^(.*)-([0-9]{2})\\.([0-9]{2})\\.([0-9]{4})-([0-9]{2})\\.([0-9]{2})\\.([0-9]{2})\\."
        "([0-9]{2,3})(-part([0-9]+))?\\.bin$");
    const fs::path file(path);
    const std::string fileName = file.filename().string();
    std::smatch m;
    if (!std::regex_match(fileName, m, layout)) return false;
    auto number = [&](int group) { return std::stoi(m[group].str()); };
    // Cuts off "-partN.bin" or just ".bin", so that all parts of a recording share one stem and
    // thus one key.
    const size_t stemLength =
        m[9].matched ? static_cast<size_t>(m.position(9)) : fileName.size() - 4;  // ".bin"
    const std::string stem = fileName.substr(0, stemLength);
    name.recording = (file.parent_path() / stem).string();
    // Year before month before day makes the tuple comparison chronological, although the file
    // name holds the day first. The full name comes last to keep apart recordings that started at
    // the same moment.
    name.order = std::make_tuple(number(4), number(3), number(2), number(5), number(6), number(7),
                                 number(8), name.recording);
    // A file without a part suffix gets 0 and sorts before part 1; compared as numbers, part 2
    // comes before part 10.
    name.part = m[10].matched ? number(10) : 0;
    return true;
}

// The recording files of a directory, by name.
std::vector<std::string> recordingFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    RecordingName name;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && parseName(entry.path().string(), name))
            files.push_back(entry.path().string());
    if (files.empty()) throw CToolError::usage("no recording file in directory '" + dir + "'");
    // A directory_iterator returns the entries in no set order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

CRecordingSet::CRecordingSet(const std::vector<std::string>& arguments) {
    using Key = decltype(RecordingName::order);
    std::map<Key, std::map<int, std::string>> named;  // recording, then part
    std::vector<Recording> others;
    auto add = [&](const std::string& file) {
        RecordingName name;
        // emplace keeps the first file for a recording and part, so a path that comes up twice is
        // listed once; the files in `others` are not checked for duplicates.
        if (parseName(file, name))
            named[name.order].emplace(name.part, file);
        else
            others.push_back({file, {file}});
    };
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error))
            for (const std::string& file : recordingFilesIn(argument)) add(file);
        else
            add(argument);
    }
    for (const auto& recording : named) {
        Recording entry{std::get<7>(recording.first), {}};
        for (const auto& part : recording.second) entry.files.push_back(part.second);
        mRecordings.push_back(entry);
    }
    mRecordings.insert(mRecordings.end(), others.begin(), others.end());
}

std::vector<std::string> CRecordingSet::files() const {
    std::vector<std::string> files;
    for (const Recording& recording : mRecordings)
        files.insert(files.end(), recording.files.begin(), recording.files.end());
    return files;
}

}  // namespace HostTool
}  // namespace TargetAgent
