#ifndef TARGET_AGENT_LOGGER_C_LOGGER_H
#define TARGET_AGENT_LOGGER_C_LOGGER_H

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Thread.h>

#include <map>
#include <string>

namespace TargetAgent {
namespace logger {

class CSocketChannel;

// Builds the agent's logging once at start-up: outputs from conf.xml, formatter, async stage,
// level, and the six named loggers.
class CLogger {
public:
    CLogger();
    ~CLogger();

    bool isChannelActive(const std::string& name);
    bool isSocketReaderActive();

    Poco::Logger* mTargetAgentLogger;
    Poco::Logger* mCommunicationLogger;
    Poco::Logger* mConfigLogger;
    Poco::Logger* mRecorderLogger;
    Poco::Logger* mPluginLogger;
    Poco::Logger* mRuntimeLogger;
    std::map<std::string, Poco::Message::Priority> mLogLevels;
    Poco::Thread mSocketThread;
    Poco::AutoPtr<CSocketChannel> mSocketChannel;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
