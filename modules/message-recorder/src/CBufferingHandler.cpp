#include "CBufferingHandler.h"

#include <Poco/Format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "CAgentMetrics.h"
#include "CBacklogDirectory.h"
#include "CFileReaper.h"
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
      mNextChunk(0),
      mDropped(0),
      mDroppedUnreported(0),
      mDropsReported(false) {
    mSerializer->setFileSizeLimitBytes(chunkBytes());
}

CBufferingHandler::~CBufferingHandler() {
    closeReplayInput();
    if (mDirectory != nullptr && !mDirectory->kept()) removeEveryChunk();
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

void CBufferingHandler::discardChunk(Poco::File& file) {
    if (!mReaper->remove(file.path())) removeFromDisk(file);
}

void CBufferingHandler::removeEveryChunk() {
    for (Poco::File* file : mFiles) removeFromDisk(*file);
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
    {
        std::ifstream input(path, std::ios_base::in | std::ios_base::binary);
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
    if (file.getSize() != tally.bytes) {
        LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                        "Buffer file %s ends in a record cut short; it is dropped, the %Lu "
                        "before it are kept",
                        path, static_cast<Poco::UInt64>(tally.records));
        if (::truncate(path.c_str(), static_cast<off_t>(tally.bytes)) != 0)
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR,
                            "Buffer file %s could not be cut back", path);
    }
    adoptFile(new Poco::File(path), tally);
    Metrics::metrics().backlogBytes.add(static_cast<int64_t>(tally.bytes));
}

Poco::File* CBufferingHandler::fileFactory() {
    if (mDirectory == nullptr) takeDirectory();
    Poco::File* file = new Poco::File(mDirectory->chunkPath(mNextChunk++));
    // A chunk under this name can only be one this handler gave up on; its records are
    // not part of the backlog.
    removeFromDisk(*file);
    // The first chunk of a backlog is announced; the ones that follow it (every few MiB, or
    // far more often while the size limit drops chunks) only at debug level.
    LogWriter::logf(LoggerId::MessageRecorder,
                    mFiles.empty() ? Poco::Message::PRIO_ERROR : Poco::Message::PRIO_DEBUG,
                    mDirectory->kept() ? "create buffer file %s" : "create temporary file %s",
                    file->path());
    return file;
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

void CBufferingHandler::deleteReplayedChunk(size_t index) {
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING, "Delete Buffer File %s",
                    mFiles[index]->path());
    discardChunk(*mFiles[index]);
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
    mNextChunk = 0;  // no chunk is left, so the names can start again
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

void CBufferingHandler::dropOldestChunk() {
    const bool beingReplayed = replaying() && mReplayIndex == 0;
    Metrics::metrics().backlogBytes.add(-static_cast<int64_t>(mTallies.front().bytes));
    const uint64_t lost =
        mTallies.front().records -
        (beingReplayed ? std::min(mTallies.front().records, recordsReplayedFromCursorFile()) : 0);
    discardChunk(*mFiles.front());
    eraseFile(0);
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
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                    "Buffer size limit of %Lu bytes reached: dropped the %Lu oldest buffered "
                    "messages (%Lu since the start)",
                    static_cast<Poco::UInt64>(limit), static_cast<Poco::UInt64>(mDroppedUnreported),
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
        return;
    }
    CMessageRecorder::stopRecording();
    closeReplayInput();
    if (mDirectory != nullptr && mDirectory->kept()) {
        // An empty current chunk is no backlog.
        if (mTallies.back().records == 0) {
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
    removeEveryChunk();
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
