#ifndef TARGET_AGENT_LOGGER_LOG_WRITER_H
#define TARGET_AGENT_LOGGER_LOG_WRITER_H

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Message.h>

#include <string>

namespace TargetAgent {
namespace logger {

// The six named loggers of the agent.
enum class LoggerId {
    TargetAgent,           // "TargetAgent"
    CommunicationHandler,  // "TargetAgent.CommunicationHandler"
    ConfigProvider,        // "TargetAgent.ConfigProvider"
    MessageRecorder,       // "TargetAgent.MessageRecorder"
    PluginProvider,        // "TargetAgent.PluginProvider"
    RuntimeComponent,      // "TargetAgent.RuntimeComponent"
};

// How components write to the log: through the named loggers once the runtime has built its
// logger set-up (also after shutdown released it); dropped before that. Safe from any thread.
class LogWriter {
public:
    static const char* name(LoggerId id);
    // True when a message of this priority would be written (skip formatting otherwise).
    static bool enabled(LoggerId id, Poco::Message::Priority priority);
    static void log(LoggerId id, Poco::Message::Priority priority, const std::string& text);
    // Poco::Logger::log for exceptions: the display text at PRIO_ERROR.
    static void logException(LoggerId id, const Poco::Exception& exception);
    // To be called inside a catch block: logs the exception being handled, a Poco one as
    // logException does, any other with its what() text, both at PRIO_ERROR.
    static void logCurrentException(LoggerId id);

    template <typename... Args>
    static void logf(LoggerId id, Poco::Message::Priority priority, const std::string& format,
                     Args&&... args) {
        if (enabled(id, priority))
            log(id, priority, Poco::format(format, std::forward<Args>(args)...));
    }
};

}  // namespace logger
}  // namespace TargetAgent

#endif
