/*
 * Keeps its own copy of one log message, which outlasts the logging call.
 */
#include "CLogNotification.h"

namespace TargetAgent {
namespace logger {

CLogNotification::CLogNotification(const Poco::Message& message) : mMessage(message) {}

CLogNotification::~CLogNotification() {}

}  // namespace logger
}  // namespace TargetAgent
