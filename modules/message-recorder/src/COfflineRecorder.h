#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_OFFLINE_RECORDER_H

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Keeps a named recording of every plugin message; replays what the host missed.
class COfflineRecorder : public CMessageRecorder {
public:
    COfflineRecorder();
    // With an explicit configuration, controller (null: replayed records go to the runtime's
    // controller, if any) and the creation time that names the files.
    explicit COfflineRecorder(Configuration::ConfigProvider* config,
                              Communicator::ComController* controller = nullptr,
                              const Poco::LocalDateTime& creationTime = Poco::LocalDateTime());
    ~COfflineRecorder() override;
    void sendBufferedData() override;
    void resumeBuffering() override;
    Poco::File* fileFactory() override;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
