#include "CBufferingHandler.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <functional>
#include <istream>
#include <iterator>

#include "CAgentMetrics.h"
#include "CBacklogDirectory.h"
#include "CDeliveryLedger.h"
#include "CFileReaper.h"
#include "COwnFile.h"
#include "CSerializer.h"
#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

namespace {
// Chunks of a few MiB: dropping the oldest data or deleting what was replayed is one unlink,
// and a crash costs at most the record being written.
const uint64_t kChunkBytes = 4 << 20;
// With a size limit, chunks stay a small part of it, so that a drop costs little of the backlog.
const uint64_t kMinimumChunkBytes = 64 << 10;
const unsigned kChunksWithinLimit = 8;
const Poco::Timestamp::TimeDiff kDropReportInterval = 1000000;  // microseconds
}  // namespace

CBufferingHandler::CBufferingHandler(Configuration::ConfigProvider* config,
                                     PluginInterface::CHostMessageSink* host)
    : CMessageRecorder(config, host, Poco::LocalDateTime()),
      mReaper(new CFileReaper),
      mLedger(new CDeliveryLedger(host)),
      mNextChunk(0),
      mDropped(0),
      mDroppedUnreported(0),
      mDropsReported(false) {
    mSerializer->setFileSizeLimitBytes(chunkBytes());
}

CBufferingHandler::~CBufferingHandler() {
    closeReplayInput();
    if (mDirectory != nullptr && !mDirectory->kept()) removeEveryChunk();
    // mDirectory's destructor removes a temporary directory.
}

uint64_t CBufferingHandler::chunkBytes() const {
    const uint64_t limit =
        mConfigProvider != nullptr ? mConfigProvider->settings().bufferSizeLimitBytes() : 0;
    if (limit == 0) return kChunkBytes;
    return std::min(kChunkBytes, std::max(kMinimumChunkBytes, limit / kChunksWithinLimit));
}

uint64_t CBufferingHandler::droppedMessages() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    return mDropped;
}

void CBufferingHandler::removeFromDisk(Poco::File& file) {
    try {
        if (file.exists()) file.remove();
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
}

bool CBufferingHandler::isOwnChunk(size_t index) const {
    struct stat status;
    return ::lstat(mFiles[index]->path().c_str(), &status) == 0 &&
           (!mTallies[index].identity.known() ||
            (status.st_dev == mTallies[index].identity.device &&
             status.st_ino == mTallies[index].identity.inode));
}

void CBufferingHandler::discardChunk(size_t index) {
    // A name that leads elsewhere now (the chunk was replaced) is not this handler's to remove.
    if (!isOwnChunk(index)) return;
    if (!mReaper->remove(mFiles[index]->path())) removeFromDisk(*mFiles[index]);
}

void CBufferingHandler::removeEveryChunk() {
    for (size_t index = 0; index < mFiles.size(); ++index)
        if (isOwnChunk(index)) removeFromDisk(*mFiles[index]);
}

void CBufferingHandler::releaseTemporaryDirectory() {
    if (mDirectory == nullptr || mDirectory->kept()) return;
    removeEveryChunk();
    while (!mFiles.empty()) eraseFile(mFiles.size() - 1);
    mDirectory.reset();  // removes the directory; the next start makes a new one
    mNextChunk = 0;
}

void CBufferingHandler::takeDirectory() {
    mDirectory.reset(new CBacklogDirectory(mConfigProvider));
    if (!mDirectory->kept()) return;
    for (const auto& chunk : mDirectory->existingChunks()) {
        adoptChunk(chunk.second);
        mNextChunk = std::max(mNextChunk, chunk.first + 1);
    }
    if (mFiles.empty()) return;
    uint64_t records = 0;
    for (const FileTally& tally : mTallies) records += tally.records;
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                    "%Lu unsent messages of an earlier run in %Lu buffer files go to the next "
                    "host first",
                    static_cast<Poco::UInt64>(records), static_cast<Poco::UInt64>(mFiles.size()));
}

void CBufferingHandler::adoptChunk(const std::string& path) {
    // Counts the complete records; a record cut short by a crash ends the chunk and is cut
    // off, so that nothing behind it is ever taken for records.
    FileTally tally;
    const int descriptor = COwnFile::openForReading(path, FileIdentity(), &tally.identity);
    if (descriptor < 0) {
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                        "Buffer file %s cannot be read (%s); it is left alone", path,
                        std::string(std::strerror(errno)));
        return;
    }
    uint64_t size = 0;
    {
        struct stat status;
        if (::fstat(descriptor, &status) == 0) size = static_cast<uint64_t>(status.st_size);
        __gnu_cxx::stdio_filebuf<char> buffer(descriptor,
                                              std::ios_base::in | std::ios_base::binary);
        std::istream input(&buffer);
        Poco::BinaryReader reader(input, Poco::BinaryReader::NATIVE_BYTE_ORDER);
        PluginInterface::ProtocolMessage* message = nullptr;
        while (mSerializer->readRecord(reader, &message) == CSerializer::ReadResult::kRecord) {
            delete message;
            ++tally.records;
            tally.bytes += mSerializer->lastRecordBytes();
        }
    }
    Poco::File file(path);
    if (tally.records == 0) {
        removeFromDisk(file);
        return;
    }
    if (size != tally.bytes) {
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                        "Buffer file %s ends in a record cut short; it is dropped, the %Lu "
                        "before it are kept",
                        path, static_cast<Poco::UInt64>(tally.records));
        if (!COwnFile::truncate(path, tally.bytes))
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                            "Buffer file %s could not be cut back", path);
    }
    adoptFile(new Poco::File(path), tally);
}

Poco::File* CBufferingHandler::fileFactory() {
    if (mDirectory == nullptr) takeDirectory();
    if (!mDirectory->usable()) {
        mDirectory.reset();  // the next file tries again
        throw Poco::CreateFileException("no buffer directory could be made");
    }
    Poco::File* file = new Poco::File(nextFreeChunkPath());
    // The first chunk of a backlog is announced; the ones that follow it (every few MiB, or
    // far more often while the size limit drops chunks) only at debug level.
    LogWriter::logf(LoggerId::MessageRecorder,
                    mFiles.empty() ? Poco::Message::PRIO_ERROR : Poco::Message::PRIO_DEBUG,
                    mDirectory->kept() ? "create buffer file %s" : "create temporary file %s",
                    file->path());
    return file;
}

std::string CBufferingHandler::nextFreeChunkPath() {
    for (;;) {
        const std::string path = mDirectory->chunkPath(mNextChunk++);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) return path;
        // A chunk of this handler's under this name can only be one it gave up on; its
        // records are not part of the backlog. Anything else under it is not the handler's to
        // remove: the name is skipped.
        if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
            return path;
        }
    }
}

void CBufferingHandler::startRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (mDirectory == nullptr) takeDirectory();
    CMessageRecorder::startRecording();
}

void CBufferingHandler::resumeBuffering() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostAway = true;
    // Stopped: the agent shuts down, and a new file would outlive the stop's clean-up.
    if (mStopped) return;
    // Already buffering (a replay not finished, or none since the last loss): the backlog
    // goes on where it is, the rest of it kept for the next host.
    if (!mFiles.empty() && mSerializer->isStreamOpen()) return;
    // The host has just gone: a failure here must not reach the controller's hand-over.
    try {
        startRecording();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
        openAgainWithNextRecord(true);
    }
}

bool CBufferingHandler::replaySome(size_t maxBytes) {
    Poco::Mutex::ScopedLock lock(mMutex);
    // Stopped: what is left is kept as the stop left it.
    if (mStopped && keptDirectory()) return false;
    if (!replaying()) reportDrops(true);
    return CMessageRecorder::replaySome(maxBytes);
}

void CBufferingHandler::sendBufferedData() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A replay that fails part-way still ends with the files gone: they would otherwise be
    // replayed again, and recorded into once more, at the next connection.
    try {
        CMessageRecorder::sendBufferedData();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::MessageRecorder);
        closeReplayInput();
        closeCurrentFile();
        onReplayCaughtUp();
    }
}

bool CBufferingHandler::keptDirectory() const {
    return mDirectory != nullptr && mDirectory->kept();
}

void CBufferingHandler::forwardReplayedMessage(const PluginInterface::ProtocolMessage* message) {
    const std::streamoff start = std::streamoff(mReplayPosition) -
                                 static_cast<std::streamoff>(mSerializer->lastRecordBytes());
    const std::string path = mFiles[mReplayIndex]->path();
    CMessageRecorder::forwardReplayedMessage(message);
    if (keptDirectory()) mLedger->noteHandedOver(path, start);
}

void CBufferingHandler::deleteReplayedChunk(size_t index) {
    const std::string path = mFiles[index]->path();
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING, "Delete Buffer File %s",
                    path);
    // A kept chunk whose records still wait for the host goes once they are out: a stop
    // before then keeps what the host did not get.
    std::function<bool()> due;
    if (keptDirectory() && isOwnChunk(index) && mLedger->awaitsDelivery(path, due))
        mReaper->removeWhen(path, due);
    else
        discardChunk(index);
    eraseFile(index);
}

void CBufferingHandler::onFileReplayed(size_t index) {
    // Deleted at once, so that a kept backlog does not replay it again after a restart.
    deleteReplayedChunk(index);
}

void CBufferingHandler::onReplayCaughtUp() {
    // Everything went out: no file until the next offline period.
    closeCurrentFile();
    while (!mFiles.empty()) deleteReplayedChunk(mFiles.size() - 1);
    mReplayMarked = false;
    mReplayIndex = 0;
    mReplayPosition = 0;
    // No chunk is left, so the names can start again; a kept directory may still hold chunks
    // waiting for their records to reach the host.
    if (!keptDirectory()) mNextChunk = 0;
}

void CBufferingHandler::makeRoomFor(uint64_t recordBytes) {
    const uint64_t limit =
        mConfigProvider != nullptr ? mConfigProvider->settings().bufferSizeLimitBytes() : 0;
    if (limit == 0 || mTotalBytes + recordBytes <= limit) return;
    // The current chunk may have to go as well, so it is closed and the record begins a new
    // one; a record larger than the limit is then alone in its chunk, and the next to go.
    const bool currentHoldsRecords = !mFiles.empty() && mTallies.back().records > 0;
    if (currentHoldsRecords) closeCurrentFile();
    while (!mFiles.empty() && mTotalBytes + recordBytes > limit &&
           !(mFiles.size() == 1 && mSerializer->isStreamOpen()))
        dropOldestChunk();
    if (currentHoldsRecords || mFiles.empty()) beginFile();
}

uint64_t CBufferingHandler::releaseOldestForFloor() {
    if (mFiles.empty() || mTallies.front().records == 0) return 0;
    const uint64_t bytes = mTallies.front().bytes;
    // The current chunk itself may have to go: the record then begins a new one.
    const bool current = mFiles.size() == 1;
    if (current) closeCurrentFile();
    dropOldestChunk(DropReason::kFreeSpace);
    if (current) beginFile();
    return bytes;
}

void CBufferingHandler::dropOldestChunk(DropReason reason) {
    // Drops of the other reason not reported yet are reported under their own.
    if (reason != mDropReason) reportDrops(true);
    mDropReason = reason;
    const uint64_t lost = unsentRecordsIn(0);
    // Room on the file system is counted on at once: the storage goes now, not on the
    // reaper's thread.
    if (reason == DropReason::kFreeSpace) {
        if (isOwnChunk(0)) removeFromDisk(*mFiles[0]);
    } else {
        discardChunk(0);
    }
    eraseFile(0);
    if (reason == DropReason::kFreeSpace)
        Metrics::metrics().droppedDiskFull.add(lost);
    else
        Metrics::metrics().droppedBufferLimit.add(lost);
    mDropped += lost;
    mDroppedUnreported += lost;
    reportDrops(false);
}

void CBufferingHandler::reportDrops(bool now) {
    if (mDroppedUnreported == 0) return;
    if (!now && mDropsReported && !mLastDropReport.isElapsed(kDropReportInterval)) return;
    const uint64_t limit =
        mConfigProvider != nullptr ? mConfigProvider->settings().bufferSizeLimitBytes() : 0;
    const std::string cause =
        mDropReason == DropReason::kSizeLimit
            ? Poco::format("Buffer size limit of %Lu bytes reached",
                           static_cast<Poco::UInt64>(limit))
            : Poco::format("Less than %Lu %% of the file system is free",
                           static_cast<Poco::UInt64>(
                               mConfigProvider != nullptr
                                   ? mConfigProvider->settings().keepFreePercent
                                   : Configuration::OptionalSettings().keepFreePercent));
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                    "%s: dropped the %Lu oldest buffered messages (%Lu since the start)", cause,
                    static_cast<Poco::UInt64>(mDroppedUnreported),
                    static_cast<Poco::UInt64>(mDropped));
    mDroppedUnreported = 0;
    mDropsReported = true;
    mLastDropReport.update();
}

void CBufferingHandler::stopRecording() {
    Poco::Mutex::ScopedLock lock(mMutex);
    reportDrops(true);
    // A host is connected: the last replay deleted the files and nothing is open.
    if (mFiles.empty()) {
        mStopped = true;
        if (keptDirectory()) keepOnlyUnsent();
        releaseTemporaryDirectory();
        return;
    }
    CMessageRecorder::stopRecording();
    if (mDirectory != nullptr && mDirectory->kept()) {
        keepOnlyUnsent();
        closeReplayInput();
        // An empty current chunk is no backlog.
        if (!mFiles.empty() && mTallies.back().records == 0) {
            removeFromDisk(*mFiles.back());
            eraseFile(mFiles.size() - 1);
        }
        uint64_t records = 0;
        for (const FileTally& tally : mTallies) records += tally.records;
        if (records != 0)
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                            "%Lu buffered messages are kept for the next run",
                            static_cast<Poco::UInt64>(records));
        return;
    }
    releaseTemporaryDirectory();
}

void CBufferingHandler::keepOnlyUnsent() {
    std::streamoff runOffset = 0;
    uint64_t delivered = 0;
    uint64_t kept = 0;
    // Replayed to their end, waiting for their records to reach the host.
    for (const std::string& path : mReaper->takeWaitingPaths()) {
        if (mLedger->unsentStart(path, runOffset, delivered))
            kept += keepFrom(path, FileIdentity(), runOffset, delivered);
        else
            ::unlink(path.c_str());
    }
    // The file the replay is in: what the host got of it goes.
    if (replaying() && mReplayIndex < mFiles.size()) {
        const std::string path = mFiles[mReplayIndex]->path();
        closeReplayInput();
        uint64_t left = 0;
        if (mLedger->unsentStart(path, runOffset, delivered))
            left = keepFrom(path, mTallies[mReplayIndex].identity, runOffset, delivered);
        else if (mReplayPosition != std::streampos(0))
            left = keepFrom(path, mTallies[mReplayIndex].identity, mReplayPosition, 0);
        else
            left = mTallies[mReplayIndex].records;
        if (left == 0) {
            eraseFile(mReplayIndex);
        } else {
            mTallies[mReplayIndex].records = left;
        }
    }
    mLedger->clear();
    if (kept != 0)
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                        "%Lu replayed messages had not reached the host; they are kept",
                        static_cast<Poco::UInt64>(kept));
}

uint64_t CBufferingHandler::keepFrom(const std::string& path, const FileIdentity& identity,
                                     std::streamoff offset, uint64_t skip) {
    const int descriptor = COwnFile::openForReading(path, identity);
    if (descriptor < 0) return 0;
    __gnu_cxx::stdio_filebuf<char> buffer(descriptor, std::ios_base::in | std::ios_base::binary);
    std::istream input(&buffer);
    input.seekg(offset);
    Poco::BinaryReader reader(input, Poco::BinaryReader::NATIVE_BYTE_ORDER);
    PluginInterface::ProtocolMessage* message = nullptr;
    for (uint64_t skipped = 0; skipped < skip; ++skipped) {
        if (mSerializer->readRecord(reader, &message) != CSerializer::ReadResult::kRecord) break;
        delete message;
    }
    const std::streamoff start = input.good() ? static_cast<std::streamoff>(input.tellg()) : -1;
    uint64_t records = 0;
    std::string rest;
    if (start >= 0) {
        while (mSerializer->readRecord(reader, &message) == CSerializer::ReadResult::kRecord) {
            delete message;
            ++records;
        }
        input.clear();
        input.seekg(start);
        rest.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
    if (records == 0) {
        ::unlink(path.c_str());
        return 0;
    }
    if (start == 0) return records;
    // The rest under the same name, by a rename: a crash leaves the old file or the new one.
    const std::string draft = path + ".cut";
    ::unlink(draft.c_str());
    FileIdentity made;
    const int output = COwnFile::create(draft, 0600, made);
    bool written = output >= 0;
    for (size_t at = 0; written && at < rest.size();) {
        const ssize_t count = ::write(output, rest.data() + at, rest.size() - at);
        written = count > 0;
        if (written) at += static_cast<size_t>(count);
    }
    if (output >= 0) ::close(output);
    if (!written || ::rename(draft.c_str(), path.c_str()) != 0) {
        ::unlink(draft.c_str());
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                        "Buffer file %s could not be cut back to what the host did not get: %s",
                        path, std::string(std::strerror(errno)));
    }
    return records;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
