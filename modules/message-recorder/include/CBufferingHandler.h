#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H

#include <string>

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Buffers plugin messages in a temporary file while no host is connected; the file is
// deleted once it has been replayed.
class CBufferingHandler : public CMessageRecorder {
public:
    // Replays to `host` (the communication controller; null: replayed records are deleted).
    explicit CBufferingHandler(Configuration::ConfigProvider* config,
                               PluginInterface::CHostMessageSink* host = nullptr);
    ~CBufferingHandler() override;
    void sendBufferedData() override;
    void resumeBuffering() override;
    void stopRecording() override;
    Poco::File* fileFactory() override;

private:
    static void removeFromDisk(Poco::File& file);

    std::string mBufferPath;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
