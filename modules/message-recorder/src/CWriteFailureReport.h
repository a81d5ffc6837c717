#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_WRITE_FAILURE_REPORT_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_WRITE_FAILURE_REPORT_H

#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace MessageRecorder {

// What the recorder does while its file cannot be written (a full disk, a removed file): the
// first failure is logged as it comes, later ones only as a count, at most one line a second,
// and a line tells when writing works again. While failing, a write is tried again only now
// and then, so a full disk costs neither an exception nor a log line per record.
class CWriteFailureReport {
public:
    // Whether the next record is to be written; false while failing and the next try is not
    // due yet (the record then counts as lost). Asked for every record: inline while writing
    // works.
    bool mayTry() { return !mFailing || mayTryWhileFailing(); }
    // A record could not be written for `reason`.
    void failed(const std::string& reason);
    // A record was written.
    void succeeded() {
        if (mFailing) recovered();
    }
    // A new or reopened file: its first record is tried at once.
    void tryAgainNow() { mRetryDue = true; }
    bool failing() const { return mFailing; }
    uint64_t lostInAll() const { return mLostInAll; }

private:
    bool mayTryWhileFailing();
    void recovered();
    void countLost();
    void reportIfDue();

    // While failing, writes are tried this often (microseconds) and the count is logged at
    // most this often.
    static constexpr Poco::Timestamp::TimeDiff kRetryInterval = 100000;
    static constexpr Poco::Timestamp::TimeDiff kReportInterval = 1000000;

    bool mFailing = false;
    bool mRetryDue = false;
    Poco::Timestamp mLastTry;
    Poco::Timestamp mLastReport;
    uint64_t mLostSinceReport = 0;
    uint64_t mLostSinceFirst = 0;
    uint64_t mLostInAll = 0;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
