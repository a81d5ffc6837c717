/*
 * Cuts the system clock's microseconds down to whole milliseconds, so 1999 gives 1; setting the
 * clock moves the results too.
 */
#include "CAbsoluteTimeTsProvider.h"

#include <Poco/Timestamp.h>

namespace TargetAgent {
namespace PluginManagement {

unsigned long long CAbsoluteTimeTsProvider::createTimestamp() const {
    return static_cast<unsigned long long>(Poco::Timestamp().epochMicroseconds() / 1000);
}

}  // namespace PluginManagement
}  // namespace TargetAgent
