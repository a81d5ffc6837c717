/*
 * Compares each message with the one checked just before it, keeping a copy of that one's position
 * so that a violation can name both places, even across files.
 */
#include "CTimestampOrderChecker.h"

namespace TargetAgent {
namespace HostTool {

// The first message never violates, and `violation` is left untouched when the order holds.
bool CTimestampOrderChecker::check(const Position& position, std::string& violation) {
    const bool violated = mHavePrevious && position.timestamp <= mPrevious.timestamp;
    if (violated) {
        ++mViolations;
        violation = position.file + ": offset " + std::to_string(position.offset) + ": timestamp " +
                    std::to_string(position.timestamp) +
                    (position.timestamp == mPrevious.timestamp ? " repeats" : " goes back from") +
                    " the previous one " + std::to_string(mPrevious.timestamp) + " (" +
                    (mPrevious.file == position.file ? "" : mPrevious.file + ": ") + "offset " +
                    std::to_string(mPrevious.offset) + ")";
    }
    ++mChecked;
    // The previous position moves on even after a violation: of 10, 5, 6 only the 5 is reported.
    mPrevious = position;
    mHavePrevious = true;
    return violated;
}

}  // namespace HostTool
}  // namespace TargetAgent
