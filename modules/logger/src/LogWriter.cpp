#include "LogWriter.h"

#include <Poco/Logger.h>

#include <atomic>
#include <exception>

#include "CLogger.h"

namespace TargetAgent {
namespace logger {

namespace {
// The named loggers and the channel chain live in Poco's registry until the process ends, so
// once the set-up has been built they stay usable even after the CLogger object is gone: late
// messages from other threads are still written. Before the set-up exists nothing is logged.
// Each logger is looked up once and kept: Poco's registry lookup takes a process-wide lock,
// and messages are logged on the per-frame paths.
std::atomic<bool> gLoggingSetUp{false};
std::atomic<Poco::Logger*> gLoggers[static_cast<size_t>(LoggerId::RuntimeComponent) + 1];

Poco::Logger* registryLogger(LoggerId id) {
    std::atomic<Poco::Logger*>& cached = gLoggers[static_cast<size_t>(id)];
    Poco::Logger* logger = cached.load(std::memory_order_acquire);
    if (logger != nullptr) return logger;
    if (!gLoggingSetUp.load(std::memory_order_acquire)) {
        if (!CLogger::isSetUp()) return nullptr;
        gLoggingSetUp.store(true, std::memory_order_release);
    }
    logger = &Poco::Logger::get(LogWriter::name(id));
    cached.store(logger, std::memory_order_release);
    return logger;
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
    if (logger != nullptr && logger->is(priority))
        logger->log(Poco::Message(logger->name(), text, priority));
}

void LogWriter::logException(LoggerId id, const Poco::Exception& exception) {
    Poco::Logger* logger = registryLogger(id);
    if (logger != nullptr) logger->log(exception);
}

void LogWriter::logCurrentException(LoggerId id) {
    try {
        throw;
    } catch (const Poco::Exception& exception) {
        logException(id, exception);
    } catch (const std::exception& exception) {
        log(id, Poco::Message::PRIO_ERROR,
            std::string("Unexpected exception: ") + exception.what());
    } catch (...) {
        log(id, Poco::Message::PRIO_ERROR, "Unexpected exception of unknown type");
    }
}

}  // namespace logger
}  // namespace TargetAgent
