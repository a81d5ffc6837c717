#include "COfflineRecorder.h"

#include <Poco/Path.h>

#include "CPathHandler.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

COfflineRecorder::COfflineRecorder(Configuration::ConfigProvider* config,
                                   PluginInterface::CHostMessageSink* host,
                                   const Poco::LocalDateTime& creationTime)
    : CMessageRecorder(config, host, creationTime) {}

// The recording files stay on disk.
COfflineRecorder::~COfflineRecorder() {}

Poco::File* COfflineRecorder::fileFactory() {
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, "create new file");
    Poco::File* file = new Poco::File(mPathHandler->createPath(mPartCounter));
    // The full name, so that it can be handed to the host tools as it stands.
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_INFORMATION, "Recording into %s",
                    Poco::Path(file->path()).absolute().toString());
    return file;
}

void COfflineRecorder::resumeBuffering() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostAway = true;
    markCurrentEnd();
}

void COfflineRecorder::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // Neither a failed replay nor a failed reopening may reach the controller's hand-over;
    // recording goes on with the next record at the latest.
    try {
        pauseRecording();
        CMessageRecorder::sendBufferedData();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
    }
    try {
        if (!mStopped) resumeRecording();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
        openAgainWithNextRecord();
    }
    if (!mFiles.empty())
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                        "keep recorded file due to offline mode %s", mFiles.back()->path());
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
