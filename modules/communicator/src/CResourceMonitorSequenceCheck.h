#ifndef TARGET_AGENT_COMMUNICATOR_C_RESOURCE_MONITOR_SEQUENCE_CHECK_H
#define TARGET_AGENT_COMMUNICATOR_C_RESOURCE_MONITOR_SEQUENCE_CHECK_H

#include <Poco/Types.h>

#include <atomic>

namespace TargetAgent {
namespace Communicator {

// Watches the timestamps of the resource-monitor records that go to the host: each must be
// above the one before. It only reports; the records are sent in any case.
class CResourceMonitorSequenceCheck {
public:
    // The check all senders of the process share: a new connection's first resource-monitor
    // record is compared with the last one of the connection before.
    static CResourceMonitorSequenceCheck& processWide();

    // Logs `current`, and an error when it is not above the last timestamp checked (0 before
    // the first); remembers `current`. Returns current - last.
    Poco::Int64 check(unsigned long long current);

private:
    std::atomic<unsigned long long> mLastTimestamp{0};
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
