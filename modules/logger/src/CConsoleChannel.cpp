/*
 * Writes each message as one line to a file descriptor with a bounded wait, and counts the lines
 * it could not write in full. One failure makes the following calls try without waiting until a
 * line gets through again.
 */
#include "CConsoleChannel.h"

#include <Poco/Format.h>

#include "CAgentMetrics.h"
#include "CConsoleOutput.h"

namespace TargetAgent {
namespace logger {

constexpr std::chrono::milliseconds CConsoleChannel::kLineWait;

CConsoleChannel::CConsoleChannel(int fd, std::chrono::milliseconds lineWait)
    : mFd(fd), mLineWait(lineWait) {}

void CConsoleChannel::log(const Poco::Message& message) {
    // A stuck console is only looked at, not waited for: the other outputs go on.
    const std::chrono::milliseconds wait = mStuck ? std::chrono::milliseconds(0) : mLineWait;
    // The report goes ahead of the new line, and its count is kept until it has been written
    // whole.
    if (mDroppedUnreported > 0 &&
        writeLine(Poco::format("%Lu log lines dropped: standard error did not take them",
                               static_cast<Poco::UInt64>(mDroppedUnreported)),
                  wait))
        mDroppedUnreported = 0;
    mStuck = !writeLine(message.getText(), wait);
    if (!mStuck) return;
    ++mDropped;
    ++mDroppedUnreported;
    Metrics::metrics().consoleLinesDropped.add(1);
}

bool CConsoleChannel::writeLine(const std::string& line, std::chrono::milliseconds wait) {
    const std::string text = line + "\n";
    // A partial write counts as failure: "abc" needs 4 bytes with its newline.
    return CConsoleOutput::write(mFd, text, wait) == text.size();
}

}  // namespace logger
}  // namespace TargetAgent
