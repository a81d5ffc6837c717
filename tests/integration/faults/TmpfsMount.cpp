#include "TmpfsMount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace TargetAgent {
namespace Testing {

TmpfsMount::TmpfsMount(const std::string& dir, const std::string& size) : mDir(dir) {
    ::mkdir(dir.c_str(), 0755);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mMounted = true;
    } else {
        mError = std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount() {
    // Detached, so that a file still open somewhere cannot keep the mount busy.
    if (mMounted) ::umount2(mDir.c_str(), MNT_DETACH);
}

}  // namespace Testing
}  // namespace TargetAgent
