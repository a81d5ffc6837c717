#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Keeps a named recording of every plugin message; replays what the host missed.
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
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
