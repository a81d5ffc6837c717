#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_FREE_SPACE_FLOOR_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_FREE_SPACE_FLOOR_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace MessageRecorder {

// The share of a file system the recorder leaves free (Recorder.keepFreePercent). The free
// space is measured now and then (statvfs) and followed in between by what is written and
// released, so that a record costs no system call.
class CFreeSpaceFloor {
public:
    // 0 percent: no floor.
    explicit CFreeSpaceFloor(uint64_t percent) : mPercent(percent) {}

    bool enabled() const { return mPercent != 0; }
    uint64_t percent() const { return mPercent; }
    // Measures the file system that holds `path` again; a path that cannot be measured keeps
    // the last figures.
    void measure(const std::string& path);
    // Whether `bytes` more leave the floor free.
    bool fits(uint64_t bytes) const {
        return !enabled() || !mMeasured || (mFree >= bytes && mFree - bytes >= mFloor);
    }
    void written(uint64_t bytes) { mFree = mFree > bytes ? mFree - bytes : 0; }
    void released(uint64_t bytes) { mFree += bytes; }

private:
    uint64_t mPercent;
    bool mMeasured = false;
    uint64_t mFree = 0;   // bytes an unprivileged writer may still use
    uint64_t mFloor = 0;  // bytes to be left free
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
