#ifndef TARGET_AGENT_LOGGER_C_LOGGER_H
#define TARGET_AGENT_LOGGER_C_LOGGER_H

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "ConfigProvider.h"

namespace TargetAgent {
namespace logger {

class CSocketChannel;

// Builds the agent's logging once at start-up: outputs from conf.xml, formatter, async stage,
// level, and the six named loggers.
class CLogger {
public:
    explicit CLogger(const Configuration::ConfigProvider& configuration);
    ~CLogger();

    bool isChannelActive(const std::string& name);
    bool isSocketReaderActive();

    // Waits (at most timeoutMs) until the asynchronous stage has written every line queued so
    // far, so that the process may end right afterwards without losing log output. Works on
    // the root logger's chain and therefore also after the CLogger object is gone.
    static void drainOutputs(long timeoutMs = 5000);
    // True once a logger set-up has been built in this process; it stays so after the object
    // is gone, since the chain stays attached to the root logger.
    static bool isSetUp();
    // True for a `Logging.LoggingLevel` text the set-up applies (`PRIO_INFORMATION`, ...).
    static bool isLevelName(const std::string& name);

    Poco::Logger* mTargetAgentLogger;
    Poco::Logger* mCommunicationLogger;
    Poco::Logger* mConfigLogger;
    Poco::Logger* mRecorderLogger;
    Poco::Logger* mPluginLogger;
    Poco::Logger* mRuntimeLogger;
    static const std::map<std::string, Poco::Message::Priority>& levelNames();
    std::map<std::string, Poco::Message::Priority> mLogLevels;
    std::thread mSocketThread;  // the forwarding start-up, which ends after its delay
    Poco::AutoPtr<CSocketChannel> mSocketChannel;

private:
    static std::atomic<bool> sSetUp;
    const Configuration::ConfigProvider& mConfiguration;

    // Attaches the formatter and the asynchronous stage in front of the outputs and applies
    // the configured level.
    void attachChain(const Poco::AutoPtr<Poco::Channel>& outputs);
    void applyLevel(const std::string& levelName);
    void reportNoOutput();
    // The size at which ta.log is rotated, in the file channel's notation ("10 M").
    static std::string rotationSize();
};

}  // namespace logger
}  // namespace TargetAgent

#endif
