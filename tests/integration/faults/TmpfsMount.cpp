/*
 * Mounts a tmpfs over a directory, remounts it read-only or writable on request, and detaches it
 * at destruction only if the first mount succeeded.
 */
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

bool TmpfsMount::setReadOnly(bool readOnly) {
    // A remount sets the mount's flags anew, so nosuid and nodev are repeated here; leaving out
    // MS_RDONLY is what makes it writable again.
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV;
    if (readOnly) flags |= MS_RDONLY;
    if (::mount("tmpfs", mDir.c_str(), "tmpfs", flags, nullptr) == 0) return true;
    mError = std::strerror(errno);
    return false;
}

TmpfsMount::~TmpfsMount() {
    // Detached, so that a file still open somewhere cannot keep the mount busy.
    if (mMounted) ::umount2(mDir.c_str(), MNT_DETACH);
}

}  // namespace Testing
}  // namespace TargetAgent
