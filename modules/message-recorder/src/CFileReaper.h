#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_FILE_REAPER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_FILE_REAPER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TargetAgent {
namespace MessageRecorder {

// Deletes files without making the caller wait for the file system to release their storage:
// the name goes at once, the last descriptor is closed on a thread of its own ("FileReaper",
// started with the first deletion and joined by the destructor). Releasing the pages of a
// few MiB of file costs as much as writing a good part of them, and the buffering handler
// deletes a chunk for every few MiB it writes while its size limit is in force.
class CFileReaper {
public:
    CFileReaper() = default;
    ~CFileReaper();
    CFileReaper(const CFileReaper&) = delete;
    CFileReaper& operator=(const CFileReaper&) = delete;

    // Removes `path` from its directory; false (errno set) when that failed.
    bool remove(const std::string& path);
    // Removes `path` once `due` holds (asked on the reaper's thread every few milliseconds;
    // it must be safe there).
    void removeWhen(const std::string& path, std::function<bool()> due);
    // The paths still waiting for their condition, which are no longer the reaper's.
    std::vector<std::string> takeWaitingPaths();

private:
    void run();
    void startThread();
    // Under mMutex: the conditional removals that are due, taken out of the list.
    std::vector<std::string> takeDue();

    static constexpr long kConditionPollMs = 20;

    // Beyond this many files waiting, the caller closes the next one itself: descriptors are
    // a limited resource.
    static constexpr size_t kMaxWaiting = 32;

    std::mutex mMutex;
    std::condition_variable mWork;
    std::vector<int> mWaiting;
    std::vector<std::pair<std::string, std::function<bool()>>> mConditional;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
