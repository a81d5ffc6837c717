/*
 * Turns a run of failed writes into a few log lines and a slow rhythm of retries. While failing, a
 * record either gets a try, which ends in failed() or succeeded(), or is counted as lost at once.
 * Both kinds of loss pass through countLost(), which also logs the summary when one is due, so a
 * summary needs a lost record to set it off.
 */
#include "CWriteFailureReport.h"

#include <Poco/Format.h>

#include "CAgentMetrics.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

bool CWriteFailureReport::mayTryWhileFailing() {
    // Tries are at least 100 ms apart unless tryAgainNow() asked for one.
    if (mRetryDue || mLastTry.isElapsed(kRetryInterval)) {
        mRetryDue = false;
        mLastTry.update();
        return true;
    }
    countLost();
    return false;
}

void CWriteFailureReport::failed(const std::string& reason) {
    // A file opened for this try asked for a try at once; it has had it.
    mRetryDue = false;
    mLastTry.update();
    if (!mFailing) {
        mFailing = true;
        // Starts the report interval here, so that countLost() below does not log a summary right
        // after this first line.
        mLastReport.update();
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, reason);
    }
    countLost();
}

void CWriteFailureReport::countLost() {
    Metrics::metrics().droppedDiskFull.add(1);
    ++mLostSinceReport;
    ++mLostSinceFirst;
    ++mLostInAll;
    reportIfDue();
}

void CWriteFailureReport::reportIfDue() {
    if (!mLastReport.isElapsed(kReportInterval)) return;
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                    "writing the recording file still fails: %Lu messages lost since the last "
                    "report, %Lu since the first failure",
                    static_cast<Poco::UInt64>(mLostSinceReport),
                    static_cast<Poco::UInt64>(mLostSinceFirst));
    mLostSinceReport = 0;
    mLastReport.update();
}

void CWriteFailureReport::recovered() {
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_WARNING,
                    "writing the recording file works again; %Lu messages were lost",
                    static_cast<Poco::UInt64>(mLostSinceFirst));
    // mLostInAll is kept: it runs on across separate failures.
    mFailing = false;
    mLostSinceReport = 0;
    mLostSinceFirst = 0;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
