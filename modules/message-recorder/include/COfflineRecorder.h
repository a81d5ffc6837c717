#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Keeps a named recording of every plugin message; replays what the host missed. With
// Recorder.totalSizeLimit the oldest recording files of the prefix go when a new part begins.
class COfflineRecorder : public CMessageRecorder {
public:
    // Replays to `host` (the communication controller; null: replayed records are deleted);
    // the creation time names the files.
    explicit COfflineRecorder(Configuration::ConfigProvider* config,
                              PluginInterface::CHostMessageSink* host = nullptr,
                              const Poco::LocalDateTime& creationTime = Poco::LocalDateTime());
    ~COfflineRecorder() override;
    void sendBufferedData() override;
    void resumeBuffering() override;
    Poco::File* fileFactory() override;

protected:
    void onFileStarted() override;
    void onReplayCaughtUp() override;
    uint64_t releaseOldestForFloor() override;

private:
    // Forgets the entries of files the retention deleted.
    void forgetDeleted(const std::vector<std::string>& deleted);
    // Holds a shared lock (flock) on the current part for as long as it is current, so that
    // the retention of another agent recording into the same directory leaves it alone.
    void lockCurrentPart();

    int mCurrentPartLock = -1;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
