#include "CAgentClock.h"

#include <Poco/Exception.h>

#include <mutex>

namespace TargetAgent {
namespace PluginInterface {

namespace {
std::mutex gSourceMutex;
Poco::SharedPtr<CTimestampProvider> gSource;
}  // namespace

void CAgentClock::install(const Poco::SharedPtr<CTimestampProvider>& source) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gSource = source;
}

Poco::SharedPtr<CTimestampProvider> CAgentClock::installed() {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    return gSource;
}

unsigned long long CAgentClock::now() {
    // A copy of the shared pointer keeps the source alive for the duration of the request.
    const Poco::SharedPtr<CTimestampProvider> source = installed();
    if (source.isNull()) throw Poco::NullPointerException("no timestamp source");
    return source->createTimestamp();
}

}  // namespace PluginInterface
}  // namespace TargetAgent
