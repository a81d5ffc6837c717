#include "COfflineRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

COfflineRecorder::COfflineRecorder() {}
COfflineRecorder::~COfflineRecorder() {}
void COfflineRecorder::sendBufferedData() {}
void COfflineRecorder::resumeBuffering() {}
Poco::File* COfflineRecorder::fileFactory() { return nullptr; }

}  // namespace MessageRecorder
}  // namespace TargetAgent
