/*
 * Lowers the soft descriptor limit of a running process through prlimit and later puts the saved
 * limits back; mExhausted records whether there is anything to undo.
 */
#include "DescriptorLimit.h"

#include <cerrno>
#include <cstring>

namespace TargetAgent {
namespace Testing {

DescriptorLimit::DescriptorLimit(pid_t pid) : mPid(pid) {
    if (::prlimit(mPid, RLIMIT_NOFILE, nullptr, &mOriginal) != 0) {
        mError = std::strerror(errno);
        return;
    }
    rlimit lowered = mOriginal;
    // The hard limit stays as it was, so raising the soft one again needs no extra privilege.
    lowered.rlim_cur = 0;
    if (::prlimit(mPid, RLIMIT_NOFILE, &lowered, nullptr) == 0)
        mExhausted = true;
    else
        mError = std::strerror(errno);
}

DescriptorLimit::~DescriptorLimit() { restore(); }

bool DescriptorLimit::restore() {
    if (!mExhausted) return true;
    if (::prlimit(mPid, RLIMIT_NOFILE, &mOriginal, nullptr) != 0) {
        mError = std::strerror(errno);
        return false;
    }
    mExhausted = false;
    return true;
}

}  // namespace Testing
}  // namespace TargetAgent
