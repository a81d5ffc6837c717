#include "CFreeSpaceFloor.h"

#include <sys/statvfs.h>

namespace TargetAgent {
namespace MessageRecorder {

void CFreeSpaceFloor::measure(const std::string& path) {
    if (!enabled()) return;
    struct statvfs status;
    if (::statvfs(path.c_str(), &status) != 0) return;
    const uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    // What users may take: the blocks kept for root are no room for anyone else either.
    mFree = static_cast<uint64_t>(status.f_bavail) * unit;
    mFloor = static_cast<uint64_t>(status.f_blocks) * unit / 100 * mPercent;
    mMeasured = true;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
