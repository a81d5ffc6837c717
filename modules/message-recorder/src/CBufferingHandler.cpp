#include "CBufferingHandler.h"

#include <Poco/TemporaryFile.h>

#include "CSerializer.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

CBufferingHandler::CBufferingHandler(Configuration::ConfigProvider* config,
                                     PluginInterface::CHostMessageSink* host)
    : CMessageRecorder(config, host, Poco::LocalDateTime()) {}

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
    // One buffer path per run: the file of an offline period is deleted after its replay, so
    // the next period can take the same name. Registering a new name for deletion at exit on
    // every reconnection would grow the registry for as long as the agent runs.
    Poco::File* file = nullptr;
    if (mBufferPath.empty()) {
        file = new Poco::TemporaryFile();
        mBufferPath = file->path();
        // The name is made of the process id: a file under it was left by an earlier process
        // that had the same id and ended without its clean-up. Its records are not ours, and
        // appending to it would replay them to our host.
        removeFromDisk(*file);
        Poco::TemporaryFile::registerForDeletion(mBufferPath);
    } else {
        file = new Poco::File(mBufferPath);
    }
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "create temporary file %s", file->path());
    return file;
}

void CBufferingHandler::resumeBuffering() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostAway = true;
    // Stopped: the agent shuts down, and a new file would outlive the stop's clean-up.
    if (mStopped) return;
    // Already buffering (no replay since the last loss): keep the current file.
    if (!mFiles.empty() && mSerializer->isStreamOpen()) return;
    // The host has just gone: a failure here must not reach the controller's hand-over.
    try {
        startRecording();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
        openAgainWithNextRecord();
    }
}

void CBufferingHandler::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A replay that fails part-way still ends with the files gone: they would otherwise be
    // replayed again, and recorded into once more, at the next connection.
    try {
        closeCurrentFile();
        CMessageRecorder::sendBufferedData();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
    }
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
    if (mFiles.empty()) {
        mStopped = true;
        return;
    }
    CMessageRecorder::stopRecording();
    removeFromDisk(*mFiles.back());
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
