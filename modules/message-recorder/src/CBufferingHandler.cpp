#include "CBufferingHandler.h"

#include <Poco/TemporaryFile.h>

#include "CSerializer.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

CBufferingHandler::CBufferingHandler() {}

CBufferingHandler::CBufferingHandler(Configuration::ConfigProvider* config,
                                     Communicator::ComController* controller)
    : CMessageRecorder(config, controller, Poco::LocalDateTime()) {}

CBufferingHandler::~CBufferingHandler() {
    for (Poco::File* file : mFiles) removeFromDisk(*file);
}

void CBufferingHandler::removeFromDisk(Poco::File& file) {
    try {
        if (file.exists()) file.remove();
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
}

Poco::File* CBufferingHandler::fileFactory() {
    Poco::TemporaryFile* file = new Poco::TemporaryFile();
    Poco::TemporaryFile::registerForDeletion(file->path());
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "create temporary file %s", file->path());
    return file;
}

void CBufferingHandler::resumeBuffering() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // Already buffering (no replay since the last loss): keep the current file.
    if (!mFiles.empty() && mSerializer->isStreamOpen()) return;
    startRecording();
}

void CBufferingHandler::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    CMessageRecorder::stopRecording();
    CMessageRecorder::sendBufferedData();
    // Normally one file; any left from an earlier replay that failed went out as well.
    while (!mFiles.empty()) {
        Poco::File* file = mFiles.back();
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                        "Delete Buffer File %s", file->path());
        removeFromDisk(*file);
        mFiles.pop_back();
        delete file;
    }
}

void CBufferingHandler::stopRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A host is connected: the last replay deleted the file and nothing is open.
    if (mFiles.empty()) return;
    CMessageRecorder::stopRecording();
    removeFromDisk(*mFiles.back());
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
