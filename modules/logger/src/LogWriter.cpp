#include "LogWriter.h"

#include <Poco/Logger.h>

#include "CTargetAgentRuntime.h"

namespace TargetAgent {
namespace logger {

namespace {
// The named loggers live in Poco's registry until the process ends, so a reference taken
// once the set-up exists stays valid even after the CLogger object is gone.
Poco::Logger* registryLogger(LoggerId id) {
    if (Mediator::CTargetAgentRuntime::getUniqueInstance()->getLogger() == nullptr) return nullptr;
    return &Poco::Logger::get(LogWriter::name(id));
}
}  // namespace

const char* LogWriter::name(LoggerId id) {
    switch (id) {
        case LoggerId::TargetAgent:
            return "TargetAgent";
        case LoggerId::CommunicationHandler:
            return "TargetAgent.CommunicationHandler";
        case LoggerId::ConfigProvider:
            return "TargetAgent.ConfigProvider";
        case LoggerId::MessageRecorder:
            return "TargetAgent.MessageRecorder";
        case LoggerId::PluginProvider:
            return "TargetAgent.PluginProvider";
        case LoggerId::RuntimeComponent:
            return "TargetAgent.RuntimeComponent";
    }
    return "TargetAgent";
}

bool LogWriter::enabled(LoggerId id, Poco::Message::Priority priority) {
    Poco::Logger* logger = registryLogger(id);
    return logger != nullptr && logger->is(priority);
}

void LogWriter::log(LoggerId id, Poco::Message::Priority priority, const std::string& text) {
    Poco::Logger* logger = registryLogger(id);
    if (logger != nullptr && logger->is(priority)) logger->log(Poco::Message(logger->name(), text, priority));
}

void LogWriter::logException(LoggerId id, const Poco::Exception& exception) {
    Poco::Logger* logger = registryLogger(id);
    if (logger != nullptr) logger->log(exception);
}

}  // namespace logger
}  // namespace TargetAgent
