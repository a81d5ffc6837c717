#ifndef TARGET_AGENT_COMMUNICATOR_C_TLS_REFUSAL_LOG_H
#define TARGET_AGENT_COMMUNICATOR_C_TLS_REFUSAL_LOG_H

#include <Poco/Timestamp.h>

#include <mutex>
#include <string>

#include "CMetricCounter.h"

namespace TargetAgent {
namespace Communicator {

// Counts and logs the refused TLS handshakes of one listener: one line per refusal with the
// peer and the reason, at most kBurst lines per minute, so that a scanner cannot fill the log;
// the next line after a quiet spell tells how many went unlogged.
class CTlsRefusalLog {
public:
    CTlsRefusalLog(std::string listener, Metrics::CMetricCounter& counter);

    void refused(const std::string& peer, const std::string& reason);

private:
    static constexpr unsigned kBurst = 10;
    static constexpr Poco::Timestamp::TimeDiff kWindow = 60000000;  // microseconds

    const std::string mListener;
    Metrics::CMetricCounter& mCounter;
    std::mutex mMutex;
    Poco::Timestamp mWindowStart;
    unsigned mLogged = 0;
    unsigned long mUnlogged = 0;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
