#ifndef TARGET_AGENT_COMMUNICATOR_C_DISPATCHER_LOG_H
#define TARGET_AGENT_COMMUNICATOR_C_DISPATCHER_LOG_H

#include <Poco/Exception.h>

#include <string>

namespace TargetAgent {
namespace Communicator {

// The log lines the parts of the dispatcher share: they name the place of a failure by its
// source file and line.
class CDispatcherLog {
public:
    // The file name of `path` without its directories.
    static std::string fileName(const char* path);

    // The exception, then its what() text with the place it was caught, both through
    // "TargetAgent.RuntimeComponent".
    static void caught(const Poco::Exception& exception, const char* file, int line);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
