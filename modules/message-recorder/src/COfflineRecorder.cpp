#include "COfflineRecorder.h"

#include <Poco/Format.h>
#include <Poco/Path.h>
#include <sys/file.h>
#include <unistd.h>

#include "COwnFile.h"
#include "CPathHandler.h"
#include "CRecordingRetention.h"
#include "CSerializer.h"
#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

COfflineRecorder::COfflineRecorder(Configuration::ConfigProvider* config,
                                   PluginInterface::CHostMessageSink* host,
                                   const Poco::LocalDateTime& creationTime)
    : CMessageRecorder(config, host, creationTime) {
    // Recordings are kept for people to read; the buffer's chunks stay the agent's own (0600).
    mSerializer->setFileMode(static_cast<mode_t>(
        config != nullptr ? config->settings().recordingFileMode
                          : Configuration::OptionalSettings().recordingFileMode));
}

// The recording files stay on disk.
COfflineRecorder::~COfflineRecorder() {
    if (mCurrentPartLock >= 0) ::close(mCurrentPartLock);
}

void COfflineRecorder::lockCurrentPart() {
    if (mCurrentPartLock >= 0) ::close(mCurrentPartLock);
    mCurrentPartLock = COwnFile::openForReading(mFiles.back()->path(), mTallies.back().identity);
    if (mCurrentPartLock >= 0 && ::flock(mCurrentPartLock, LOCK_SH | LOCK_NB) != 0) {
        ::close(mCurrentPartLock);
        mCurrentPartLock = -1;
    }
}

Poco::File* COfflineRecorder::fileFactory() {
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, "create new file");
    Poco::File* file = new Poco::File(mPathHandler->createPath(mPartCounter));
    // The full name, so that it can be handed to the host tools as it stands.
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_INFORMATION, "Recording into %s",
                    Poco::Path(file->path()).absolute().toString());
    return file;
}

void COfflineRecorder::onFileStarted() {
    lockCurrentPart();
    // The list keeps only what a replay may still read: a small file size limit would
    // otherwise grow it for as long as the agent runs.
    dropReplayedFiles();
    if (mConfigProvider == nullptr) return;
    const uint64_t limit = mConfigProvider->settings().totalSizeLimitBytes();
    if (limit == 0) return;
    forgetDeleted(CRecordingRetention::enforce(mFiles.back()->path(),
                                               mConfigProvider->getRecorderFilePrefix(), limit));
}

uint64_t COfflineRecorder::releaseOldestForFloor() {
    if (mConfigProvider == nullptr || mFiles.empty()) return 0;
    uint64_t freed = 0;
    const std::vector<std::string> deleted = CRecordingRetention::deleteOldest(
        mFiles.back()->path(), mConfigProvider->getRecorderFilePrefix(),
        Poco::format("Less than %Lu %% of the file system is free",
                     static_cast<Poco::UInt64>(mConfigProvider->settings().keepFreePercent)),
        freed);
    forgetDeleted(deleted);
    return freed;
}

void COfflineRecorder::forgetDeleted(const std::vector<std::string>& deleted) {
    for (const std::string& path : deleted) {
        const std::string name = Poco::Path(path).getFileName();
        for (size_t index = 0; index + 1 < mFiles.size(); ++index) {
            if (Poco::Path(mFiles[index]->path()).getFileName() != name) continue;
            // A replay or mark in it goes on with the oldest file left.
            eraseFile(index);
            break;
        }
    }
}

void COfflineRecorder::resumeBuffering() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostAway = true;
    // Only after a replay caught up does the next backlog begin here. A host lost in the
    // middle of a replay, or before its replay began, leaves the rest for the next one.
    if (caughtUp()) markCurrentEnd();
}

void COfflineRecorder::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A failed replay must not reach the controller's hand-over; recording goes on.
    try {
        CMessageRecorder::sendBufferedData();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
    }
}

void COfflineRecorder::onReplayCaughtUp() {
    if (!mFiles.empty())
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                        "keep recorded file due to offline mode %s", mFiles.back()->path());
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
