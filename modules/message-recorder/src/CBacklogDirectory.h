#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_BACKLOG_DIRECTORY_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_BACKLOG_DIRECTORY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

// Where the buffering handler keeps its backlog, a sequence of chunk files.
// - Kept: the configured directory, "backlog-<seq>.bin", locked by "backlog.lock" for as long
//   as this object lives, so that a second agent on the same directory notices it; what a
//   run leaves unsent is found by the next one.
// - Temporary: the system temp directory, "target-agent-buffer-<pid>-<start>-<seq>.bin",
//   where <start> is the process start time; chunks of agents that no longer run are removed
//   when the directory is taken.
class CBacklogDirectory {
public:
    // Takes the configured directory (created when doCreateOutputPath allows) or, when there
    // is none or it cannot be used (logged), the temporary one.
    explicit CBacklogDirectory(const Configuration::ConfigProvider* config);
    ~CBacklogDirectory();
    CBacklogDirectory(const CBacklogDirectory&) = delete;
    CBacklogDirectory& operator=(const CBacklogDirectory&) = delete;

    bool kept() const { return mLockDescriptor >= 0; }
    std::string chunkPath(uint64_t sequence) const;
    // The chunks already in the directory (left by an earlier run, or by this one), by
    // sequence number.
    std::vector<std::pair<uint64_t, std::string>> existingChunks() const;

    // Temporary chunk files whose agent no longer runs (another process id, or the same one
    // with another start time).
    static bool isStaleTemporary(const std::string& name);

private:
    bool takeKeptDirectory(const std::string& configured, bool mayCreate);
    void removeStaleTemporaries() const;

    std::string mDirectory;  // with a trailing separator
    std::string mStem;       // file name up to the sequence number
    int mLockDescriptor;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
