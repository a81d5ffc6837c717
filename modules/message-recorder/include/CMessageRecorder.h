#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H

#include <Poco/BinaryReader.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "CHostMessageSink.h"
#include "FileIdentity.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

class CFreeSpaceFloor;
class CPathHandler;
class CSerializer;
class CWriteFailureReport;

// Records plugin messages into files and replays them to the communication controller.
// One recursive lock guards the files; recording, rollover and replay all run under it.
// A replay goes step by step (replaySome) and keeps its reading position between steps, so
// that recording may go on between them: what is recorded meanwhile joins the end.
class CMessageRecorder {
public:
    // Records as the configuration says and replays to `host` (the communication controller);
    // either may be null (no configuration: defaults; no host: replayed records are deleted).
    CMessageRecorder(Configuration::ConfigProvider* config,
                     PluginInterface::CHostMessageSink* host);
    virtual ~CMessageRecorder();
    CMessageRecorder(const CMessageRecorder&) = delete;
    CMessageRecorder& operator=(const CMessageRecorder&) = delete;

    virtual void recordMessage(const PluginInterface::ProtocolMessage* message, bool takeOwnership);
    // Replays the whole backlog (replaySome until nothing is left).
    virtual void sendBufferedData();
    // Replays the oldest part of the backlog to the host sink, in order: records of about
    // `maxBytes` in all (at least one record while any is left), and returns whether records
    // are left. Called again and again as the host takes them, so that a large backlog is
    // never read into memory at once. Records recorded meanwhile join the end of the backlog.
    virtual bool replaySome(size_t maxBytes);
    virtual void resumeBuffering() = 0;
    virtual void startRecording();
    virtual void stopRecording();
    virtual void resumeRecording();
    virtual void pauseRecording();
    virtual void sendMessagesInOneFile(Poco::BinaryReader& reader);
    virtual Poco::File* fileFactory() = 0;

    // Paths of the files still of use, oldest first (the last one is the current file).
    std::vector<std::string> filePaths() const;
    // Messages that could not be written (full disk, unwritable file) since the start.
    uint64_t lostMessages() const;

protected:
    // With the creation time that names the recording files.
    CMessageRecorder(Configuration::ConfigProvider* config, PluginInterface::CHostMessageSink* host,
                     const Poco::LocalDateTime& creationTime);

    // Size and record count of what this recorder knows to be in a file.
    struct FileTally {
        uint64_t bytes = 0;
        uint64_t records = 0;
        FileIdentity identity;  // the file this recorder made or adopted under the name
    };

    // Hands one replayed record on; the default gives it to the host sink, which takes
    // ownership (deleted when there is none).
    virtual void forwardReplayedMessage(const PluginInterface::ProtocolMessage* message);
    // Before a record of `recordBytes` is written into the current file (the buffering
    // handler makes room for it there).
    virtual void makeRoomFor(uint64_t recordBytes);
    // A new current file has been opened.
    virtual void onFileStarted();
    // The file system is at its free-space floor: releases the oldest data of this recorder
    // (counted and logged) and returns the bytes freed; 0 when nothing can go.
    virtual uint64_t releaseOldestForFloor();
    // The replay has read the file at `index` to its end, and later files follow. The default
    // moves the reading position to the next file.
    virtual void onFileReplayed(size_t index);
    // The replay has caught up with the end of the current file (and said so in the log).
    virtual void onReplayCaughtUp();

    // Sets the replay mark at the current end of the current file.
    void markCurrentEnd();
    // Closes the current file and resets the byte counter, as a stop does, but leaves the
    // recorder free to begin a file again (a replay's stop, not the agent's).
    void closeCurrentFile();
    // Begins the next file from fileFactory() and opens it; on failure nothing is added.
    void beginFile();
    // Adds a file that already holds `tally` (found on disk) before the current one.
    void adoptFile(Poco::File* file, const FileTally& tally);
    // Forgets the file at `index` (it stays on disk); a replay reading it goes on with the next.
    // What of it was still backlog leaves the backlog.
    void eraseFile(size_t index);
    // Bytes of the file at `index` that the next host has still to get.
    uint64_t backlogBytesIn(size_t index) const;
    // Records of the file at `index` that no host has got yet.
    uint64_t unsentRecordsIn(size_t index) const;
    // Forgets the files that no replay will read again.
    void dropReplayedFiles();
    // Where the replay reads, and whether it is between steps of a replay.
    bool replaying() const { return mReplaying; }
    // Whether the last replay caught up and nothing has been marked for the next one since.
    bool caughtUp() const { return mCaughtUp; }
    uint64_t recordsReplayedFromCursorFile() const { return mReplayedInFile; }
    void closeReplayInput();
    // After the current file could not be opened (logged by the caller): the next record
    // tries again, so that a passing fault such as exhausted descriptors stops no recording.
    // `newFile`: a new file is begun rather than the current one reopened.
    void openAgainWithNextRecord(bool newFile = false);

    CPathHandler* mPathHandler;
    CSerializer* mSerializer;
    unsigned int mPartCounter;
    std::vector<Poco::File*> mFiles;
    std::vector<FileTally> mTallies;  // one per entry of mFiles
    uint64_t mTotalBytes;             // of all entries of mFiles
    // Between replays the mark, during one the reading position: file index and offset.
    std::streampos mReplayPosition;
    size_t mReplayIndex;
    // Set with the first mark, so that a mark at the start of a later file (offset 0) still
    // excludes the files before it.
    bool mReplayMarked;
    mutable Poco::Mutex mMutex;
    PluginInterface::CHostMessageSink* mHostSink;
    Configuration::ConfigProvider* mConfigProvider;

private:
    void appendRecord(const PluginInterface::ProtocolMessage* message);
    void writeRecord(const PluginInterface::ProtocolMessage* message);
    void noteWriteFailure(const std::string& reason);
    // Whether a record of `bytes` keeps the file system's free-space floor, after releasing
    // the oldest data where needed.
    bool keepsFreeSpaceFloor(uint64_t bytes);
    // Closes the current file and begins the next one (the file size limit was reached).
    void rollOver();
    // Counts a record of `bytes` written, in the backlog too while the host is away.
    void noteRecorded(uint64_t bytes);
    // Opens the file that openAgainWithNextRecord left pending (a new one if there is none).
    void reopenPendingFile();
    // The current file was deleted or replaced under the recorder: logged with what was lost,
    // and a new file is begun.
    void replaceVanishedFile(bool deleted);
    // Publishes mBacklogBytes as the backlog figure.
    void publishBacklog() const;
    // Whether the current file may be written (logged when not). The path checks cost more
    // than the write itself, so while they pass they are repeated only every
    // kFileCheckInterval; once one fails, every record checks again.
    bool currentFileWritable();

    void beginReplay();
    void endReplay();
    enum class ReplayInput { kOpen, kTryLater, kGone };
    ReplayInput openReplayInput();
    // Logs a replay file that cannot be read any more and takes its records out of the backlog.
    void noteReplayFileGone(int error);
    // Moves the replay past the file it has read to its end; false when that is the last file.
    bool advancePastReplayedFile();
    bool replayRecordsLeft() const;
    // Bytes of complete records in the file at `index`.
    uint64_t fileEnd(size_t index) const;

    static constexpr Poco::Timestamp::TimeDiff kFileCheckInterval = 50000;  // microseconds
    // On the coarse monotonic clock (a few ms of resolution, but no clock read per record
    // worth the name), in microseconds.
    Poco::Timestamp::TimeDiff mLastFileCheck;
    bool mFileCheckPassed;
    bool mReopenPending;   // the current file could not be opened; the next record tries again
    bool mNewFilePending;  // ... and it is to be a new file
    std::unique_ptr<CWriteFailureReport> mWriteFailures;
    std::unique_ptr<CFreeSpaceFloor> mFreeSpace;

    bool mReplaying;           // a replay has begun and not caught up yet
    bool mCaughtUp;            // the last replay caught up; no backlog is pending since
    uint64_t mReplayedInFile;  // records replayed from the file at mReplayIndex
    Poco::Timestamp mReplayStart;
    std::unique_ptr<std::streambuf> mReplayFileBuffer;
    std::unique_ptr<std::istream> mReplayStream;
    std::unique_ptr<Poco::BinaryReader> mReplayReader;
    // The replay file could not be opened for a passing reason (no descriptors left): the
    // replay waits, and its steps try again.
    bool mReplayBlocked = false;
    uint64_t mReplayOpenFailures = 0;
    // Bytes of records the next host has still to get (ta_backlog_bytes).
    uint64_t mBacklogBytes = 0;

protected:
    // Set by stopRecording() until the next startRecording(): a host lost or found while the
    // agent shuts down must not open a file again.
    bool mStopped;
    // Whether records now join the next host's backlog: from the start, and from each host's
    // loss until a replay has caught up.
    bool mHostAway = true;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
