/*
 * Pairs an error message with the exit code for the command, with one factory per kind of failure
 * so that throwing code names the kind and not the code.
 */
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

CToolError::CToolError(ExitCode code, const std::string& message)
    : std::runtime_error(message), mCode(code) {}

CToolError CToolError::usage(const std::string& message) { return {EXIT_USAGE, message}; }
CToolError CToolError::data(const std::string& message) { return {EXIT_DATA, message}; }
CToolError CToolError::connection(const std::string& message) { return {EXIT_CONNECTION, message}; }

}  // namespace HostTool
}  // namespace TargetAgent
