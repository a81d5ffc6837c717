/*
 * Appends messages to the newest of a list of files and later reads them back, oldest first, for
 * the host. Subclasses create the files and choose where the next backlog begins. Recording and
 * replay share one mutex, so a running replay holds up recording.
 */
#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_MESSAGE_RECORDER_H

#include <Poco/BinaryReader.h>
#include <Poco/File.h>
#include <Poco/Mutex.h>

#include <ios>
#include <vector>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {
class ComController;
}
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

class CPathHandler;
class CSerializer;

// Records plugin messages into files and replays them to the communication controller.
class CMessageRecorder {
public:
    CMessageRecorder();
    virtual ~CMessageRecorder();

    // With takeOwnership the message is deleted even when nothing was written.
    virtual void recordMessage(const PluginInterface::ProtocolMessage* message, bool takeOwnership);
    virtual void sendBufferedData();
    virtual void resumeBuffering() = 0;
    virtual void startRecording();
    virtual void stopRecording();
    virtual void resumeRecording();
    virtual void pauseRecording();
    virtual void sendMessagesInOneFile(Poco::BinaryReader& reader);
    virtual Poco::File* fileFactory() = 0;

protected:
    CPathHandler* mPathHandler;
    CSerializer* mSerializer;
    unsigned int mPartCounter;
    // Owned; the last entry is the one being written.
    std::vector<Poco::File*> mFiles;
    // Offset of the next unread record within the file at mReplayIndex, so both change together.
    std::streampos mReplayPosition;
    size_t mReplayIndex;
    // Must be recursive: stopRecording still holds it when pauseRecording locks again.
    Poco::Mutex mMutex;
    Communicator::ComController* mComController;
    Configuration::ConfigProvider* mConfigProvider;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
