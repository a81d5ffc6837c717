#ifndef TARGET_AGENT_MESSAGE_RECORDER_FILE_IDENTITY_H
#define TARGET_AGENT_MESSAGE_RECORDER_FILE_IDENTITY_H

#include <sys/types.h>

namespace TargetAgent {
namespace MessageRecorder {

// Which file a name led to when the recorder made or opened it (device and inode).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
