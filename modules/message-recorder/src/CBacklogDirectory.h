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
// - Kept: the configured directory (created 0700), "backlog-<seq>.bin", locked by
//   "backlog.lock" for as long as this object lives, so that a second agent on the same
//   directory notices it; what a run leaves unsent is found by the next one.
// - Temporary: a directory of this agent's own, "target-agent-XXXXXX" made by mkdtemp (0700)
//   in $RUNTIME_DIRECTORY, $STATE_DIRECTORY or the system temp directory, with
//   "buffer-<seq>.bin" chunks and "agent.lock", which this agent holds locked (flock) while it
//   runs. Directories of agents that no longer run, found by their lock being free (whatever
//   process id or PID namespace they had), are removed when the directory is taken; this
//   agent's own goes with removeTemporary() (the stop) or the destructor.
class CBacklogDirectory {
public:
    // Takes the configured directory (created when doCreateOutputPath allows) or, when there
    // is none or it cannot be used (logged), a temporary one.
    explicit CBacklogDirectory(const Configuration::ConfigProvider* config);
    ~CBacklogDirectory();
    CBacklogDirectory(const CBacklogDirectory&) = delete;
    CBacklogDirectory& operator=(const CBacklogDirectory&) = delete;

    bool kept() const { return mKept; }
    // Whether chunks can be made here (a temporary directory could not be made: logged).
    bool usable() const { return !mDirectory.empty(); }
    const std::string& path() const { return mDirectory; }
    std::string chunkPath(uint64_t sequence) const;
    // The chunks already in the directory (left by an earlier run, or by this one), by
    // sequence number: regular files of this user only.
    std::vector<std::pair<uint64_t, std::string>> existingChunks() const;
    // Removes a temporary directory with its lock (its chunks must be gone); nothing for a
    // kept one.
    void removeTemporary();

    // Where temporary directories are made: $RUNTIME_DIRECTORY, $STATE_DIRECTORY (the first
    // of a list each) or the system temp directory; with a trailing separator.
    static std::string temporaryBase();
    static const char* const kTemporaryStem;

private:
    bool takeKeptDirectory(const std::string& configured, bool mayCreate);
    bool makeTemporaryDirectory();
    // Removes the temporary directories in `base` whose agent no longer holds their lock.
    static void removeStaleTemporaries(const std::string& base, const std::string& own);

    std::string mDirectory;  // with a trailing separator; empty when none could be taken
    std::string mStem;       // file name up to the sequence number
    int mLockDescriptor;
    bool mKept;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
