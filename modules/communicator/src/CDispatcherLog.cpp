/*
 * Logs caught Poco exceptions with their place, cutting the source path down to its last
 * component.
 */
#include "CDispatcherLog.h"

#include <cstring>

#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

std::string CDispatcherLog::fileName(const char* path) {
    const char* name = std::strrchr(path, '/');
    // Without a slash the whole path is the name; "src/a.cpp" gives "a.cpp", starting one past the
    // last slash.
    return name ? name + 1 : path;
}

void CDispatcherLog::caught(const Poco::Exception& exception, const char* file, int line) {
    LogWriter::logException(LoggerId::RuntimeComponent, exception);
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, "%s %s %d",
                    std::string(exception.what()), fileName(file), line);
}

}  // namespace Communicator
}  // namespace TargetAgent
