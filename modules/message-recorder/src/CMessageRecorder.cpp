#include "CMessageRecorder.h"

#include <Poco/Format.h>
#include <Poco/Timestamp.h>
#include <time.h>

#include <fstream>

#include "CAgentMetrics.h"
#include "CPathHandler.h"
#include "CSerializer.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;

namespace {
const size_t kReplayBufferSize = 1 << 20;

// The coarse clock is read from the vDSO without touching the hardware clock: cheap enough for
// every record, and fine enough for an interval of tens of milliseconds.
Poco::Timestamp::TimeDiff coarseMicroseconds() {
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<Poco::Timestamp::TimeDiff>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
}  // namespace

CMessageRecorder::CMessageRecorder(Configuration::ConfigProvider* config,
                                   PluginInterface::CHostMessageSink* host)
    : CMessageRecorder(config, host, Poco::LocalDateTime()) {}

CMessageRecorder::CMessageRecorder(Configuration::ConfigProvider* config,
                                   PluginInterface::CHostMessageSink* host,
                                   const Poco::LocalDateTime& creationTime)
    : mPathHandler(new CPathHandler(config, creationTime)),
      mSerializer(new CSerializer(config)),
      mPartCounter(0),
      mReplayPosition(0),
      mReplayIndex(0),
      mReplayMarked(false),
      mHostSink(host),
      mConfigProvider(config),
      mLastFileCheck(0),
      mFileCheckPassed(false),
      mReopenPending(false),
      mStopped(false) {}

CMessageRecorder::~CMessageRecorder() {
    delete mPathHandler;
    delete mSerializer;
    for (Poco::File* file : mFiles) delete file;
}

std::vector<std::string> CMessageRecorder::filePaths() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    std::vector<std::string> paths;
    for (const Poco::File* file : mFiles) paths.push_back(file->path());
    return paths;
}

void CMessageRecorder::startRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mStopped = false;
    mFiles.push_back(fileFactory());
    resumeRecording();
}

void CMessageRecorder::stopRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mStopped = true;
    mReopenPending = false;
    closeCurrentFile();
}

void CMessageRecorder::closeCurrentFile() {
    Poco::Mutex::ScopedLock lock(mMutex);
    pauseRecording();
    mSerializer->resetCounters();
}

void CMessageRecorder::pauseRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // Closing a stream that is not open would raise; a pause then has nothing to do.
    if (mSerializer->isStreamOpen()) mSerializer->closeStream();
}

void CMessageRecorder::resumeRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mFileCheckPassed = false;  // a new or reopened file is checked with its first record
    if (mFiles.empty()) return;
    mSerializer->openStream(mFiles.back()->path().c_str());
    mReopenPending = false;
}

void CMessageRecorder::recordMessage(const ProtocolMessage* message, bool takeOwnership) {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (!mFiles.empty() || mReopenPending) appendRecord(message);
    if (takeOwnership) delete message;
}

void CMessageRecorder::appendRecord(const ProtocolMessage* message) {
    try {
        if (mReopenPending) reopenPendingFile();
        if (!currentFileWritable()) return;
        uint64_t bytesBefore = mSerializer->bytesWritten();
        bool limitReached = false;
        bool written = mSerializer->serializeMessage(message, limitReached);
        if (limitReached) {
            stopRecording();
            startRecording();
            limitReached = false;
            bytesBefore = 0;
            written = mSerializer->serializeMessage(message, limitReached);
        }
        if (written) noteRecorded(mSerializer->bytesWritten() - bytesBefore);
    } catch (std::ios_base::failure& failure) {
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "exception writing file %s", std::string(failure.what()));
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::CommunicationHandler, exception);
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                       "exception writing file");
    }
}

void CMessageRecorder::noteRecorded(uint64_t bytes) {
    Metrics::metrics().messagesRecorded.add(1);
    if (mHostAway) Metrics::metrics().backlogBytes.add(static_cast<int64_t>(bytes));
}

void CMessageRecorder::reopenPendingFile() {
    if (mFiles.empty())
        startRecording();
    else
        resumeRecording();
}

void CMessageRecorder::openAgainWithNextRecord() {
    if (mStopped) return;
    mReopenPending = true;
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                   "The recording file could not be opened; trying again with the next message");
}

bool CMessageRecorder::currentFileWritable() {
    const Poco::Timestamp::TimeDiff now = coarseMicroseconds();
    if (mFileCheckPassed && now - mLastFileCheck < kFileCheckInterval) return true;
    mFileCheckPassed = false;
    Poco::File* current = mFiles.back();
    // canWrite raises for a file that no longer exists.
    if (!current->canWrite() || !current->exists()) {
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                       "the file cannot be written");
        return false;
    }
    mFileCheckPassed = true;
    mLastFileCheck = now;
    return true;
}

void CMessageRecorder::markCurrentEnd() {
    if (mFiles.empty()) return;
    mReplayIndex = mFiles.size() - 1;
    mReplayMarked = true;
    try {
        mReplayPosition = static_cast<std::streamoff>(mFiles.back()->getSize());
    } catch (Poco::Exception& exception) {
        // The current file has gone: nothing of it can be replayed, and the files before
        // it were sent already.
        LogWriter::logException(LoggerId::MessageRecorder, exception);
        mReplayPosition = 0;
    }
}

void CMessageRecorder::sendBufferedData() {
    mHostAway = false;
    Poco::Timestamp start;
    const bool marked =
        (mReplayMarked || mReplayPosition != std::streampos(0)) && mReplayIndex < mFiles.size();
    const size_t first = marked ? mReplayIndex : 0;
    for (size_t index = first; index < mFiles.size(); ++index)
        replayFile(index, marked && index == first);
    Metrics::metrics().backlogBytes.set(0);

    const Poco::Int64 elapsed = start.elapsed() / 1000;
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "It Took %Ld [ms] to send the buffered data", elapsed);
    if (!mFiles.empty())
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, "Send File%s",
                        mFiles.back()->path());
}

bool CMessageRecorder::replaySome(size_t) {
    sendBufferedData();
    return false;
}

void CMessageRecorder::replayFile(size_t index, bool fromMark) {
    // A large read buffer: a replay reads the whole file front to back, and per-record reads
    // of a few kilobytes would cost one system call each.
    std::vector<char> buffer(kReplayBufferSize);
    std::ifstream input;
    input.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    input.open(mFiles[index]->path().c_str(), std::ios_base::in | std::ios_base::binary);
    if (!input.is_open()) return;
    if (fromMark && mReplayPosition != std::streampos(0)) input.seekg(mReplayPosition);
    Poco::BinaryReader reader(input, Poco::BinaryReader::NATIVE_BYTE_ORDER);
    sendMessagesInOneFile(reader);
    input.close();
}

void CMessageRecorder::sendMessagesInOneFile(Poco::BinaryReader& reader) {
    while (reader.good()) {
        ProtocolMessage* message = nullptr;
        if (mSerializer->deserialzeMessage(reader, &message)) forwardReplayedMessage(message);
    }
}

void CMessageRecorder::forwardReplayedMessage(const ProtocolMessage* message) {
    Metrics::metrics().messagesReplayed.add(1);
    if (mHostSink != nullptr)
        mHostSink->sendMessage(message);
    else
        delete message;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
