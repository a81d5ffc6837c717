#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H

#include <Poco/BinaryReader.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "CHostMessageSink.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

class CPathHandler;
class CSerializer;

// Records plugin messages into files and replays them to the communication controller.
// One recursive lock guards the files; recording, rollover and replay all run under it.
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

    // Paths of the files begun so far, oldest first (the last one is the current file).
    std::vector<std::string> filePaths() const;

protected:
    // With the creation time that names the recording files.
    CMessageRecorder(Configuration::ConfigProvider* config, PluginInterface::CHostMessageSink* host,
                     const Poco::LocalDateTime& creationTime);

    // Hands one replayed record on; the default gives it to the host sink, which takes
    // ownership (deleted when there is none).
    virtual void forwardReplayedMessage(const PluginInterface::ProtocolMessage* message);
    // Sets the replay mark at the current end of the current file.
    void markCurrentEnd();
    // Closes the current file and resets the byte counter, as a stop does, but leaves the
    // recorder free to begin a file again (a replay's stop, not the agent's).
    void closeCurrentFile();
    // After the current file could not be opened (logged by the caller): the next record
    // tries again, so that a passing fault such as exhausted descriptors stops no recording.
    void openAgainWithNextRecord();

    CPathHandler* mPathHandler;
    CSerializer* mSerializer;
    unsigned int mPartCounter;
    std::vector<Poco::File*> mFiles;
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
    // Counts a record of `bytes` written, in the backlog too while the host is away.
    void noteRecorded(uint64_t bytes);
    // Opens the file that openAgainWithNextRecord left pending (a new one if there is none).
    void reopenPendingFile();
    // Whether the current file may be written (logged when not). The path checks cost more
    // than the write itself, so while they pass they are repeated only every
    // kFileCheckInterval; once one fails, every record checks again.
    bool currentFileWritable();

    static constexpr Poco::Timestamp::TimeDiff kFileCheckInterval = 50000;  // microseconds
    // On the coarse monotonic clock (a few ms of resolution, but no clock read per record
    // worth the name), in microseconds.
    Poco::Timestamp::TimeDiff mLastFileCheck;
    bool mFileCheckPassed;
    bool mReopenPending;  // the current file could not be opened; the next record tries again

protected:
    // Set by stopRecording() until the next startRecording(): a host lost or found while the
    // agent shuts down must not open a file again.
    bool mStopped;
    // Whether records now join the next host's backlog: from the start, and from each host's
    // loss until the next replay.
    bool mHostAway = true;
    void replayFile(size_t index, bool fromMark);
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
