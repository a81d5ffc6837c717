#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

// Placeholder until the recorder lands.
CMessageRecorder::CMessageRecorder()
    : mPathHandler(nullptr),
      mSerializer(nullptr),
      mPartCounter(0),
      mReplayPosition(0),
      mReplayIndex(0),
      mComController(nullptr),
      mConfigProvider(nullptr) {}
CMessageRecorder::~CMessageRecorder() {}
void CMessageRecorder::recordMessage(const PluginInterface::ProtocolMessage* message,
                                     bool takeOwnership) {
    if (takeOwnership) delete message;
}
void CMessageRecorder::sendBufferedData() {}
void CMessageRecorder::startRecording() {}
void CMessageRecorder::stopRecording() {}
void CMessageRecorder::resumeRecording() {}
void CMessageRecorder::pauseRecording() {}
void CMessageRecorder::sendMessagesInOneFile(Poco::BinaryReader&) {}

}  // namespace MessageRecorder
}  // namespace TargetAgent
