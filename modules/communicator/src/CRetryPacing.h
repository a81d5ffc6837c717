#ifndef TARGET_AGENT_COMMUNICATOR_C_RETRY_PACING_H
#define TARGET_AGENT_COMMUNICATOR_C_RETRY_PACING_H

#include <Poco/Timestamp.h>

namespace TargetAgent {
namespace Communicator {

// Paces the retries of an operation that keeps failing, such as accepting while the process
// has no descriptors left: the wait before the next attempt grows from 100 ms to 1 s, and of
// a run of failures only the first and then one every 10 s is worth a log line.
class CRetryPacing {
public:
    // Counts one failure; true when this one is to be logged.
    bool failed();
    // Ends a run of failures.
    void succeeded();

    // The wait before the next attempt, in milliseconds.
    long delayMs() const { return mDelayMs; }
    // Failures since the last success.
    unsigned failures() const { return mFailures; }

private:
    static constexpr long kFirstDelayMs = 100;
    static constexpr long kLongestDelayMs = 1000;
    static constexpr Poco::Timestamp::TimeDiff kLogInterval = 10000000;  // microseconds

    long mDelayMs = 0;
    unsigned mFailures = 0;
    Poco::Timestamp mLastLogged;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
