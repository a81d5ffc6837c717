/*
 * Opens, cuts back and checks files by pairing each descriptor with the device and inode behind
 * it. The functions that open a path pass the new descriptor through keepIfRegular, which judges
 * the opened file itself and not its name, so a change of the name in between cannot mislead it.
 * The identity create fills in is what reopen and check later compare against. No state is kept
 * between calls, and the caller owns and closes each descriptor it is given.
 */
#include "COwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TargetAgent {
namespace MessageRecorder {

namespace {
FileIdentity identityOfStatus(const struct stat& status) {
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

// Keeps `descriptor` when it is a regular file (and `expected`, when known); closes it and
// fails otherwise.
int keepIfRegular(int descriptor, const FileIdentity& expected, FileIdentity* found) {
    // A failed open passes through with its errno untouched, so callers still see EEXIST from
    // create or ELOOP for a symbolic link.
    if (descriptor < 0) return -1;
    struct stat status;
    int error = 0;
    if (::fstat(descriptor, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if (expected.known() && identityOfStatus(status) != expected)
        error = ESTALE;
    if (error != 0) {
        ::close(descriptor);
        // close may overwrite errno, so the reason for the refusal is set after it.
        errno = error;
        return -1;
    }
    if (found != nullptr) *found = identityOfStatus(status);
    return descriptor;
}
}  // namespace

int COwnFile::create(const std::string& path, mode_t mode, FileIdentity& identity) {
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return keepIfRegular(descriptor, FileIdentity(), &identity);
}

int COwnFile::reopen(const std::string& path, const FileIdentity& identity) {
    if (!identity.known()) {
        errno = ESTALE;
        return -1;
    }
    // Non-blocking: a FIFO planted under the name must not hang the open.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int kept = keepIfRegular(descriptor, identity, nullptr);
    // F_SETFL replaces the settable status flags together: naming O_APPEND alone drops O_NONBLOCK,
    // needed only for the open, and keeps appending on.
    if (kept >= 0) ::fcntl(kept, F_SETFL, O_APPEND);
    return kept;
}

int COwnFile::openForReading(const std::string& path, const FileIdentity& expected,
                             FileIdentity* found) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int kept = keepIfRegular(descriptor, expected, found);
    if (kept >= 0) ::fcntl(kept, F_SETFL, 0);
    return kept;
}

bool COwnFile::truncate(const std::string& path, uint64_t length) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (keepIfRegular(descriptor, FileIdentity(), nullptr) < 0) return false;
    const bool cut = ::ftruncate(descriptor, static_cast<off_t>(length)) == 0;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return cut;
}

FileIdentity COwnFile::identityOf(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return FileIdentity();
    return identityOfStatus(status);
}

COwnFile::State COwnFile::check(int descriptor, const std::string& path,
                                const FileIdentity& identity) {
    struct stat open;
    // The link count is tested first because a new file may already have taken the name of a
    // removed one; that case would otherwise read as kReplaced.
    if (::fstat(descriptor, &open) == 0 && open.st_nlink == 0) return State::kDeleted;
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0) return State::kDeleted;
    return identityOfStatus(named) == identity ? State::kIntact : State::kReplaced;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
