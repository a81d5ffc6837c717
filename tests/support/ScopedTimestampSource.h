#ifndef TARGET_AGENT_TESTS_SCOPED_TIMESTAMP_SOURCE_H
#define TARGET_AGENT_TESTS_SCOPED_TIMESTAMP_SOURCE_H

#include <Poco/SharedPtr.h>

#include <atomic>

#include "CAgentClock.h"
#include "CTimestampProvider.h"

namespace TargetAgent {
namespace Testing {

// A timestamp source that answers whatever the test set last.
class FixedTimestampSource : public PluginInterface::CTimestampProvider {
public:
    explicit FixedTimestampSource(unsigned long long value) : mValue(value) {}
    unsigned long long createTimestamp() const override {
        ++mCalls;
        return mValue.load();
    }
    void set(unsigned long long value) { mValue = value; }
    unsigned long long calls() const { return mCalls.load(); }

private:
    std::atomic<unsigned long long> mValue;
    mutable std::atomic<unsigned long long> mCalls{0};
};

// Installs a FixedTimestampSource as the agent-wide source for the life of the object,
// and leaves the runtime without a source afterwards (as unit tests find it).
class ScopedTimestampSource {
public:
    explicit ScopedTimestampSource(unsigned long long value = 1)
        : mSource(new FixedTimestampSource(value)) {
        PluginInterface::CAgentClock::install(mSource);
    }
    ~ScopedTimestampSource() {
        PluginInterface::CAgentClock::install(
            Poco::SharedPtr<PluginInterface::CTimestampProvider>());
    }
    ScopedTimestampSource(const ScopedTimestampSource&) = delete;
    ScopedTimestampSource& operator=(const ScopedTimestampSource&) = delete;

    FixedTimestampSource& source() { return *mSource; }
    void set(unsigned long long value) { mSource->set(value); }

private:
    Poco::SharedPtr<FixedTimestampSource> mSource;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
