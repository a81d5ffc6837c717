/*
 * Measures how far each timestamp lies above the one before, with the last value held in one
 * atomic for the process.
 */
#include "CResourceMonitorSequenceCheck.h"

#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

CResourceMonitorSequenceCheck& CResourceMonitorSequenceCheck::processWide() {
    static CResourceMonitorSequenceCheck check;
    return check;
}

Poco::Int64 CResourceMonitorSequenceCheck::check(unsigned long long current) {
    // Exchange reads the old value and stores the new in one step, so concurrent callers each
    // compare with the value they replaced. A lower timestamp is stored too: after 100 and 40, 50
    // is in order.
    const unsigned long long last = mLastTimestamp.exchange(current);
    // Signed, so that 40 after 100 gives -60.
    const Poco::Int64 diff = static_cast<Poco::Int64>(current) - static_cast<Poco::Int64>(last);
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                    "The timestamp %Lu \n", static_cast<Poco::UInt64>(current));
    if (diff <= 0)
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "Error in Resource Monitor Message Sequence lastTimestamp %Lu current %Lu "
                        "diff %Ld",
                        static_cast<Poco::UInt64>(last), static_cast<Poco::UInt64>(current), diff);
    return diff;
}

}  // namespace Communicator
}  // namespace TargetAgent
