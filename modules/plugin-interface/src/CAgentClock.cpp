#include "CAgentClock.h"

#include <Poco/Exception.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace TargetAgent {
namespace PluginInterface {

namespace {
std::mutex gSourceMutex;
Poco::SharedPtr<CTimestampProvider> gSource;
// The installed source as now() reads it for every record: without a lock and without a
// reference count, which would make every plugin thread write the same cache lines.
std::atomic<const CTimestampProvider*> gCurrentSource{nullptr};
std::atomic<bool> gMonotonicMilliseconds{false};

// Sources replaced by a later install stay alive to the end of the process, since a stamp
// taken just before the install may still be using one. The runtime installs one source;
// tests a few each.
std::vector<Poco::SharedPtr<CTimestampProvider>>& replacedSources() {
    static std::vector<Poco::SharedPtr<CTimestampProvider>> sources;
    return sources;
}
}  // namespace

void CAgentClock::install(const Poco::SharedPtr<CTimestampProvider>& source,
                          bool monotonicMilliseconds) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    if (!gSource.isNull()) replacedSources().push_back(gSource);
    gSource = source;
    gMonotonicMilliseconds.store(monotonicMilliseconds && !source.isNull(),
                                 std::memory_order_relaxed);
    gCurrentSource.store(source.get(), std::memory_order_release);
}

Poco::SharedPtr<CTimestampProvider> CAgentClock::installed() {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    return gSource;
}

unsigned long long CAgentClock::now() {
    const CTimestampProvider* source = gCurrentSource.load(std::memory_order_acquire);
    if (source == nullptr) throw Poco::NullPointerException("no timestamp source");
    return source->createTimestamp();
}

unsigned long long CAgentClock::stampAt(unsigned long long monotonicNanoseconds) {
    // Set only together with an installed source.
    if (gMonotonicMilliseconds.load(std::memory_order_relaxed))
        return monotonicNanoseconds / 1000000ULL;
    return now();
}

}  // namespace PluginInterface
}  // namespace TargetAgent
