/*
 * Finds recording files, puts them in the order they were recorded and decodes them into records,
 * and also lists directory contents for checks on leftover files. Callers that expect consecutive
 * numbers across files depend on the order that list() returns. A directory that cannot be opened
 * gives an empty result instead of an exception.
 */
#include "RecordingFiles.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "AgentProcess.h"

namespace TargetAgent {
namespace Testing {

namespace fs = std::filesystem;

namespace {
// Splits "<run>-part<N>.bin" into the run's stem and N; a name without a part is part 0.
std::pair<std::string, unsigned long> runAndPart(const std::string& name) {
    // The name must end in ".bin", which list() checks first. "rec-part12.bin" gives "rec" and 12;
    // text after "-part" that does not start with a number makes std::stoul throw.
    const std::string stem = name.substr(0, name.size() - 4);  // without ".bin"
    const size_t at = stem.rfind("-part");
    if (at == std::string::npos) return {stem, 0};
    return {stem.substr(0, at), std::stoul(stem.substr(at + 5))};
}
}  // namespace

std::vector<std::string> RecordingFiles::list(const std::string& dir) {
    struct Entry {
        std::string path;
        std::string run;
        unsigned long part;
        fs::file_time_type written;
    };
    std::vector<Entry> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error)) {
        const std::string name = item.path().filename().string();
        if (!item.is_regular_file() || name.size() < 5 ||
            name.compare(name.size() - 4, 4, ".bin") != 0)
            continue;
        auto [run, part] = runAndPart(name);
        files.push_back({item.path().string(), run, part, fs::last_write_time(item.path())});
    }
    // A run starts at the earliest write time among its files, so all its parts share one sort key
    // and stay together.
    std::map<std::string, fs::file_time_type> runStart;
    for (const Entry& file : files) {
        auto found = runStart.find(file.run);
        if (found == runStart.end() || file.written < found->second)
            runStart[file.run] = file.written;
    }
    // Runs go by start time, then by name when the times are equal. Parts compare as numbers, so
    // part 10 follows part 9 and not part 1.
    std::sort(files.begin(), files.end(), [&](const Entry& a, const Entry& b) {
        return std::tie(runStart[a.run], a.run, a.part) < std::tie(runStart[b.run], b.run, b.part);
    });
    std::vector<std::string> paths;
    for (const Entry& file : files) paths.push_back(file.path);
    return paths;
}

DecodedRecording RecordingFiles::decode(const std::string& path) {
    DecodedRecording decoded;
    decoded.path = path;
    const std::string bytes = AgentProcess::readFile(path);
    decoded.size = bytes.size();
    Protocol::CFrameAssembler assembler;
    assembler.append(bytes.data(), bytes.size());
    Frame record;
    while (true) {
        const Protocol::CFrameAssembler::Result result = assembler.next(record);
        // The whole file was appended at once, so a request for more means that no complete record
        // is left. What is still pending is the cut-off end of the file.
        if (result == Protocol::CFrameAssembler::kNeedMore) break;
        if (result == Protocol::CFrameAssembler::kBadHeader) {
            ++decoded.badHeaders;
            continue;
        }
        decoded.records.push_back(record);
    }
    decoded.trailingBytes = assembler.pending();
    return decoded;
}

std::vector<std::string> RecordingFiles::entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error))
        if (item.is_regular_file()) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> RecordingFiles::temporaryChunks(const std::string& base) {
    std::vector<std::string> chunks;
    for (const std::string& directory : everything(base)) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. A
        // plain file with such a name adds nothing, because entries() cannot open it as a
        // directory.
        if (directory.rfind("target-agent-", 0) != 0) continue;
        for (const std::string& name : entries(base + "/" + directory))
            if (name != "agent.lock") chunks.push_back(directory + "/" + name);
    }
    return chunks;
}

// Unlike entries(), this keeps subdirectories, which temporaryChunks() needs to find the
// directories it searches.
std::vector<std::string> RecordingFiles::everything(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace Testing
}  // namespace TargetAgent
