#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Buffers plugin messages in a temporary file while no host is connected.
class CBufferingHandler : public CMessageRecorder {
public:
    CBufferingHandler();
    ~CBufferingHandler() override;
    void sendBufferedData() override;
    void resumeBuffering() override;
    void stopRecording() override;
    Poco::File* fileFactory() override;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
