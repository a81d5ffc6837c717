#include "CBufferingHandler.h"

namespace TargetAgent {
namespace MessageRecorder {

CBufferingHandler::CBufferingHandler() {}
CBufferingHandler::~CBufferingHandler() {}
void CBufferingHandler::sendBufferedData() {}
void CBufferingHandler::resumeBuffering() {}
void CBufferingHandler::stopRecording() {}
Poco::File* CBufferingHandler::fileFactory() { return nullptr; }

}  // namespace MessageRecorder
}  // namespace TargetAgent
