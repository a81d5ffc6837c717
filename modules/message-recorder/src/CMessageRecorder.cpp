#include "CMessageRecorder.h"

#include <Poco/Format.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <limits>

#include "CAgentMetrics.h"
#include "CFreeSpaceFloor.h"
#include "COwnFile.h"
#include "CPathHandler.h"
#include "CSerializer.h"
#include "CWriteFailureReport.h"
#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;

namespace {
const size_t kReplayBufferSize = 1 << 20;
// sendBufferedData replays in steps of this size, the same road replaySome takes.
const size_t kReplayStepBytes = 4 << 20;
// Names found taken that one new file skips before it gives up.
const unsigned int kTakenNamesSkipped = 16;
// While a replay file cannot be opened for a passing reason, each further step waits this
// long before it tries again, so that the steps do not spin.
const long kReplayRetryPauseMs = 10;

// Reasons an existing file cannot be opened that will not pass by themselves: the file is gone,
// or its name leads to something the recorder did not make.
bool isPermanentOpenFailure(int error) {
    return error == ENOENT || error == ESTALE || error == ELOOP || error == EINVAL ||
           error == ENOTDIR;
}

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
      mTotalBytes(0),
      mReplayPosition(0),
      mReplayIndex(0),
      mReplayMarked(false),
      mHostSink(host),
      mConfigProvider(config),
      mLastFileCheck(0),
      mFileCheckPassed(false),
      mReopenPending(false),
      mNewFilePending(false),
      mWriteFailures(new CWriteFailureReport),
      mFreeSpace(new CFreeSpaceFloor(config != nullptr
                                         ? config->settings().keepFreePercent
                                         : Configuration::OptionalSettings().keepFreePercent)),
      mReplaying(false),
      mCaughtUp(false),
      mReplayedInFile(0),
      mStopped(false) {}

CMessageRecorder::~CMessageRecorder() {
    closeReplayInput();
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

uint64_t CMessageRecorder::lostMessages() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    return mWriteFailures->lostInAll();
}

void CMessageRecorder::startRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mStopped = false;
    beginFile();
}

void CMessageRecorder::beginFile() {
    std::string taken;
    for (unsigned int attempt = 0;; ++attempt) {
        Poco::File* file = fileFactory();
        mFiles.push_back(file);
        mTallies.emplace_back();
        try {
            resumeRecording();
            break;
        } catch (...) {
            // A file that never opened is no file of the recording: trying again must not list
            // it twice.
            mFiles.pop_back();
            mTallies.pop_back();
            const std::string path = file->path();
            delete file;
            // A name something else has taken (planted there by someone who may write the
            // directory) is skipped at once for the next one, while the names differ.
            if (!mSerializer->nameTaken() || path == taken || attempt >= kTakenNamesSkipped) throw;
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                            "%s exists already and is not the agent's file; the next name is "
                            "taken instead",
                            path);
            taken = path;
        }
    }
    mTallies.back().identity = mSerializer->fileIdentity();
    onFileStarted();
}

void CMessageRecorder::adoptFile(Poco::File* file, const FileTally& tally) {
    const size_t at =
        mFiles.empty() || !mSerializer->isStreamOpen() ? mFiles.size() : mFiles.size() - 1;
    mFiles.insert(mFiles.begin() + static_cast<std::ptrdiff_t>(at), file);
    mTallies.insert(mTallies.begin() + static_cast<std::ptrdiff_t>(at), tally);
    mTotalBytes += tally.bytes;
    if (at < mReplayIndex || (mReplaying && at == mReplayIndex)) ++mReplayIndex;
    mBacklogBytes += tally.bytes;
    publishBacklog();
}

uint64_t CMessageRecorder::backlogBytesIn(size_t index) const {
    if (index >= mFiles.size() || (!mHostAway && !mReplaying)) return 0;
    const uint64_t bytes = mTallies[index].bytes;
    if (!mReplayMarked && !mReplaying) return bytes;  // the first replay sends everything
    if (index < mReplayIndex) return 0;
    if (index > mReplayIndex) return bytes;
    const uint64_t read = static_cast<uint64_t>(std::streamoff(mReplayPosition));
    return bytes > read ? bytes - read : 0;
}

uint64_t CMessageRecorder::unsentRecordsIn(size_t index) const {
    if (index >= mFiles.size()) return 0;
    const uint64_t records = mTallies[index].records;
    if (!mReplaying || index != mReplayIndex) return records;
    return records - std::min(records, mReplayedInFile);
}

void CMessageRecorder::publishBacklog() const {
    Metrics::metrics().backlogBytes.set(static_cast<int64_t>(mBacklogBytes));
}

void CMessageRecorder::eraseFile(size_t index) {
    if (index >= mFiles.size()) return;
    mBacklogBytes -= std::min(mBacklogBytes, backlogBytesIn(index));
    publishBacklog();
    if (index == mReplayIndex) {
        // The replay goes on with what follows; what it had not read of this file is gone.
        closeReplayInput();
        mReplayPosition = 0;
        mReplayedInFile = 0;
    } else if (index < mReplayIndex) {
        --mReplayIndex;
    }
    mTotalBytes -= mTallies[index].bytes;
    delete mFiles[index];
    mFiles.erase(mFiles.begin() + static_cast<std::ptrdiff_t>(index));
    mTallies.erase(mTallies.begin() + static_cast<std::ptrdiff_t>(index));
}

void CMessageRecorder::dropReplayedFiles() {
    if (mCaughtUp) {
        // Everything before the current file went out, live or replayed.
        while (mFiles.size() > 1) eraseFile(0);
        return;
    }
    // Before the first mark or replay, the next replay sends everything.
    if (!mReplayMarked && !mReplaying) return;
    while (mReplayIndex > 0 && mFiles.size() > 1) eraseFile(0);
}

void CMessageRecorder::stopRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mStopped = true;
    mReopenPending = false;
    mNewFilePending = false;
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
    // The current file is made by its first open and only ever opened again after that.
    mSerializer->openStream(mFiles.back()->path().c_str(), mTallies.back().identity);
    mReopenPending = false;
    mNewFilePending = false;
    mWriteFailures->tryAgainNow();
}

void CMessageRecorder::recordMessage(const ProtocolMessage* message, bool takeOwnership) {
    Poco::Mutex::ScopedLock lock(mMutex);
    // Stopped: the agent shuts down and nothing is written any more.
    if (!mStopped && (!mFiles.empty() || mReopenPending)) appendRecord(message);
    if (takeOwnership) delete message;
}

void CMessageRecorder::appendRecord(const ProtocolMessage* message) {
    // While writing fails, most records are not even tried: a full disk must cost neither an
    // exception nor a log line per record.
    if (!mWriteFailures->mayTry()) return;
    try {
        if (mReopenPending) reopenPendingFile();
        if (!currentFileWritable()) {
            noteWriteFailure("the file cannot be written");
            return;
        }
        writeRecord(message);
    } catch (std::ios_base::failure& failure) {
        noteWriteFailure(Poco::format("exception writing file %s", std::string(failure.what())));
    } catch (Poco::Exception& exception) {
        if (!mWriteFailures->failing())
            LogWriter::logException(LoggerId::CommunicationHandler, exception);
        noteWriteFailure("exception writing file");
    }
}

void CMessageRecorder::writeRecord(const ProtocolMessage* message) {
    const int64_t size = mSerializer->encodeRecord(message);
    if (size < 0) return;
    if (!keepsFreeSpaceFloor(static_cast<uint64_t>(size))) {
        noteWriteFailure(Poco::format("less than %Lu %% of the file system would be left free",
                                      static_cast<Poco::UInt64>(mFreeSpace->percent())));
        return;
    }
    makeRoomFor(static_cast<uint64_t>(size));
    bool limitReached = false;
    bool written = mSerializer->serializeEncoded(message, limitReached);
    if (limitReached) {
        rollOver();
        limitReached = false;
        written = mSerializer->serializeEncoded(message, limitReached);
    }
    if (!written) return;
    ++mTallies.back().records;
    mTallies.back().bytes += static_cast<uint64_t>(size);
    mTotalBytes += static_cast<uint64_t>(size);
    mFreeSpace->written(static_cast<uint64_t>(size));
    mWriteFailures->succeeded();
    noteRecorded(static_cast<uint64_t>(size));
}

void CMessageRecorder::noteRecorded(uint64_t bytes) {
    Metrics::metrics().messagesRecorded.add(1);
    if (!mHostAway) return;
    mBacklogBytes += bytes;
    publishBacklog();
}

void CMessageRecorder::noteWriteFailure(const std::string& reason) {
    mWriteFailures->failed(reason);
    // A file that did not open (a rollover's, or one cut back after a failed write) is tried
    // again with a later record, instead of every record finding the writer closed.
    if (!mSerializer->isStreamOpen() && !mStopped) {
        mReopenPending = true;
        mNewFilePending = true;
    }
}

void CMessageRecorder::rollOver() {
    closeCurrentFile();
    beginFile();
}

void CMessageRecorder::reopenPendingFile() {
    if (mFiles.empty() || mNewFilePending)
        beginFile();
    else
        resumeRecording();
    mReopenPending = false;
    mNewFilePending = false;
}

void CMessageRecorder::openAgainWithNextRecord(bool newFile) {
    if (mStopped) return;
    mReopenPending = true;
    mNewFilePending = newFile;
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                   "The recording file could not be opened; trying again with the next message");
}

bool CMessageRecorder::currentFileWritable() {
    const Poco::Timestamp::TimeDiff now = coarseMicroseconds();
    if (mFileCheckPassed && now - mLastFileCheck < kFileCheckInterval) return true;
    mFileCheckPassed = false;
    const COwnFile::State state = mSerializer->openFileState();
    if (state != COwnFile::State::kIntact) replaceVanishedFile(state == COwnFile::State::kDeleted);
    Poco::File* current = mFiles.back();
    mFreeSpace->measure(current->path());
    // canWrite raises for a file that no longer exists.
    if (!current->canWrite() || !current->exists()) return false;
    mFileCheckPassed = true;
    mLastFileCheck = now;
    return true;
}

void CMessageRecorder::replaceVanishedFile(bool deleted) {
    const size_t index = mFiles.size() - 1;
    const std::string path = mFiles[index]->path();
    const uint64_t lost = unsentRecordsIn(index);
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "The recording file %s was %s while it was being written: %Lu messages in it "
                    "are lost; a new file is begun",
                    path, std::string(deleted ? "deleted" : "replaced by another file"),
                    static_cast<Poco::UInt64>(lost));
    closeCurrentFile();
    // The name no longer leads to this recorder's file: it is neither read nor removed.
    eraseFile(index);
    beginFile();  // a failure is the caller's to report
    mFileCheckPassed = false;
}

bool CMessageRecorder::keepsFreeSpaceFloor(uint64_t bytes) {
    while (!mFreeSpace->fits(bytes)) {
        const uint64_t freed = releaseOldestForFloor();
        if (freed == 0) return false;
        mFreeSpace->released(freed);
    }
    return true;
}

uint64_t CMessageRecorder::releaseOldestForFloor() { return 0; }

void CMessageRecorder::makeRoomFor(uint64_t) {}

void CMessageRecorder::onFileStarted() {}

void CMessageRecorder::onFileReplayed(size_t) { ++mReplayIndex; }

void CMessageRecorder::onReplayCaughtUp() {}

void CMessageRecorder::markCurrentEnd() {
    if (mFiles.empty()) return;
    mReplayIndex = mFiles.size() - 1;
    mReplayMarked = true;
    mReplayPosition = static_cast<std::streamoff>(fileEnd(mReplayIndex));
    dropReplayedFiles();
    mCaughtUp = false;  // what follows the mark is the next backlog
}

uint64_t CMessageRecorder::fileEnd(size_t index) const {
    if (index + 1 == mFiles.size() && mSerializer->isStreamOpen()) return mSerializer->fileEnd();
    try {
        return mFiles[index]->getSize();
    } catch (Poco::Exception&) {
        return 0;  // gone: nothing of it can be replayed
    }
}

void CMessageRecorder::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A file that cannot be opened now waits for the next replay.
    while (replaySome(kReplayStepBytes) && !mReplayBlocked) {
    }
}

bool CMessageRecorder::replaySome(size_t maxBytes) {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (!mReplaying) beginReplay();
    if (mReplayBlocked) Poco::Thread::sleep(kReplayRetryPauseMs);
    uint64_t forwarded = 0;
    while (mReplayIndex < mFiles.size()) {
        if (mReplayReader == nullptr) {
            const ReplayInput input = openReplayInput();
            // Left where it is, and tried again at the next step: it is neither sent nor
            // counted as replayed, nor deleted.
            if (input == ReplayInput::kTryLater) return true;
            if (input == ReplayInput::kGone) {
                if (!advancePastReplayedFile()) break;
                continue;
            }
        }
        ProtocolMessage* message = nullptr;
        const CSerializer::ReadResult result = mSerializer->readRecord(*mReplayReader, &message);
        if (result == CSerializer::ReadResult::kRecord) {
            const uint64_t bytes = mSerializer->lastRecordBytes();
            mReplayPosition += static_cast<std::streamoff>(bytes);
            ++mReplayedInFile;
            forwarded += bytes;
            mBacklogBytes -= std::min(mBacklogBytes, bytes);
            publishBacklog();
            forwardReplayedMessage(message);
            if (forwarded < maxBytes) continue;
            if (replayRecordsLeft()) return true;
            break;
        }
        if (result == CSerializer::ReadResult::kCutShort)
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                            "The replay of %s ends at a record cut short at offset %Ld",
                            mFiles[mReplayIndex]->path(),
                            static_cast<Poco::Int64>(std::streamoff(mReplayPosition)));
        if (!advancePastReplayedFile()) break;
    }
    endReplay();
    return false;
}

void CMessageRecorder::beginReplay() {
    mReplayStart.update();
    mReplaying = true;
    mCaughtUp = false;
    if (!mReplayMarked || mReplayIndex >= mFiles.size()) {
        mReplayIndex = 0;
        mReplayPosition = 0;
    }
    mReplayedInFile = 0;
    closeReplayInput();
}

void CMessageRecorder::endReplay() {
    closeReplayInput();
    mReplaying = false;
    mCaughtUp = true;
    mHostAway = false;
    mBacklogBytes = 0;
    publishBacklog();
    // Caught up: the next replay starts where this one ended, so that nothing is sent twice.
    if (!mFiles.empty()) {
        mReplayIndex = mFiles.size() - 1;
        mReplayPosition = static_cast<std::streamoff>(fileEnd(mReplayIndex));
        mReplayMarked = true;
    }
    // Said when the backlog is done, however many steps the replay took.
    const Poco::Int64 elapsed = mReplayStart.elapsed() / 1000;
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "It Took %Ld [ms] to send the buffered data", elapsed);
    if (!mFiles.empty())
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, "Send File%s",
                        mFiles.back()->path());
    onReplayCaughtUp();
}

CMessageRecorder::ReplayInput CMessageRecorder::openReplayInput() {
    const std::string& path = mFiles[mReplayIndex]->path();
    const int descriptor = COwnFile::openForReading(path, mTallies[mReplayIndex].identity);
    if (descriptor < 0) {
        const int error = errno;
        if (isPermanentOpenFailure(error)) {
            noteReplayFileGone(error);
            return ReplayInput::kGone;
        }
        if (mReplayOpenFailures++ == 0)
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                            "The replay cannot open %s (%s); it stays and is tried again at the "
                            "next replay step",
                            path, std::string(std::strerror(error)));
        mReplayBlocked = true;
        return ReplayInput::kTryLater;
    }
    if (mReplayOpenFailures != 0)
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                        "The replay opened %s after %Lu failed attempts", path,
                        static_cast<Poco::UInt64>(mReplayOpenFailures));
    mReplayOpenFailures = 0;
    mReplayBlocked = false;
    // A large read buffer: a replay reads its files front to back, and per-record reads of a
    // few kilobytes would cost one system call each.
    mReplayFileBuffer.reset(new __gnu_cxx::stdio_filebuf<char>(
        descriptor, std::ios_base::in | std::ios_base::binary, kReplayBufferSize));
    mReplayStream.reset(new std::istream(mReplayFileBuffer.get()));
    if (mReplayPosition != std::streampos(0)) mReplayStream->seekg(mReplayPosition);
    mReplayReader.reset(
        new Poco::BinaryReader(*mReplayStream, Poco::BinaryReader::NATIVE_BYTE_ORDER));
    return ReplayInput::kOpen;
}

void CMessageRecorder::noteReplayFileGone(int error) {
    const uint64_t lost = unsentRecordsIn(mReplayIndex);
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                    "The replay cannot read %s (%s): the %Lu messages in it that were not sent "
                    "are lost",
                    mFiles[mReplayIndex]->path(), std::string(std::strerror(error)),
                    static_cast<Poco::UInt64>(lost));
    mBacklogBytes -= std::min(mBacklogBytes, backlogBytesIn(mReplayIndex));
    publishBacklog();
    // Nothing of it is left to read.
    mReplayPosition = static_cast<std::streamoff>(mTallies[mReplayIndex].bytes);
    mReplayOpenFailures = 0;
    mReplayBlocked = false;
}

void CMessageRecorder::closeReplayInput() {
    mReplayReader.reset();
    mReplayStream.reset();
    mReplayFileBuffer.reset();  // closes the descriptor
}

bool CMessageRecorder::advancePastReplayedFile() {
    if (mReplayIndex + 1 >= mFiles.size()) return false;
    closeReplayInput();
    onFileReplayed(mReplayIndex);
    mReplayPosition = 0;
    mReplayedInFile = 0;
    return true;
}

bool CMessageRecorder::replayRecordsLeft() const {
    if (mReplayIndex >= mFiles.size()) return false;
    if (mReplayIndex + 1 < mFiles.size()) return true;
    return static_cast<uint64_t>(std::streamoff(mReplayPosition)) < fileEnd(mReplayIndex);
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
