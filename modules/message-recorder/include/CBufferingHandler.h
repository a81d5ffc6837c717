#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_BUFFERING_HANDLER_H

#include <Poco/Timestamp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CMessageRecorder.h"

namespace TargetAgent {
namespace MessageRecorder {

class CBacklogDirectory;
class CDeliveryLedger;
class CFileReaper;

// Buffers plugin messages while no host is connected (or while the host path diverts them)
// in a sequence of chunk files; each chunk is deleted as soon as it has been replayed. In the
// system temp directory the backlog goes at the stop; in Recorder.bufferDirPath it is kept
// across stops and crashes and replayed first at the next run. Recorder.bufferSizeLimit
// bounds it: the oldest chunks go to make room, counted and logged.
class CBufferingHandler : public CMessageRecorder {
public:
    // Replays to `host` (the communication controller; null: replayed records are deleted).
    explicit CBufferingHandler(Configuration::ConfigProvider* config,
                               PluginInterface::CHostMessageSink* host = nullptr);
    ~CBufferingHandler() override;
    void sendBufferedData() override;
    bool replaySome(size_t maxBytes) override;
    void resumeBuffering() override;
    void startRecording() override;
    void stopRecording() override;
    Poco::File* fileFactory() override;

    // Messages dropped to keep the backlog within its limit, since the start.
    uint64_t droppedMessages() const;

protected:
    void forwardReplayedMessage(const PluginInterface::ProtocolMessage* message) override;
    void makeRoomFor(uint64_t recordBytes) override;
    uint64_t releaseOldestForFloor() override;
    void onFileReplayed(size_t index) override;
    void onReplayCaughtUp() override;

private:
    static void removeFromDisk(Poco::File& file);
    // Whether the name of the chunk at `index` still leads to the file this handler made.
    bool isOwnChunk(size_t index) const;
    // Deletes the chunk at `index`, replayed or dropped, its storage released off this thread.
    void discardChunk(size_t index);
    // At the stop: the temporary chunks, their entries and their directory go.
    void releaseTemporaryDirectory();
    // The backlog directory, taken with the first start; chunks an earlier run left there
    // join the backlog first.
    void takeDirectory();
    void adoptChunk(const std::string& path);
    // The path of the next chunk, past names that something else has taken.
    std::string nextFreeChunkPath();
    void deleteReplayedChunk(size_t index);
    // Why chunks are dropped: the size limit, or the file system's free-space floor.
    enum class DropReason { kSizeLimit, kFreeSpace };
    void dropOldestChunk(DropReason reason = DropReason::kSizeLimit);
    // Logs the drops not reported yet: at once for the first, then at most once a second,
    // and whatever is left before a replay and at the stop (`now`).
    void reportDrops(bool now);
    void removeEveryChunk();
    uint64_t chunkBytes() const;
    bool keptDirectory() const;
    // At the stop of a kept backlog: the records the host got are cut off the files, those it
    // did not get (still queued for it when the connection closed) are kept.
    void keepOnlyUnsent();
    // Cuts `path` so that it begins with the record `skip` records after `offset`; the records
    // left (0: the file is removed).
    uint64_t keepFrom(const std::string& path, const FileIdentity& identity, std::streamoff offset,
                      uint64_t skip);

    std::unique_ptr<CBacklogDirectory> mDirectory;
    std::unique_ptr<CFileReaper> mReaper;
    std::unique_ptr<CDeliveryLedger> mLedger;
    uint64_t mNextChunk;
    uint64_t mDropped;
    uint64_t mDroppedUnreported;
    Poco::Timestamp mLastDropReport;
    bool mDropsReported;
    DropReason mDropReason = DropReason::kSizeLimit;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
