/*
 * Picks the directory that holds the backlog's chunk files, locks it against other agents, and
 * names and lists the chunks in it. The constructor tries the configured directory, which is kept,
 * and falls back to a fresh temporary one, first clearing temporary directories whose agents are
 * gone. An flock held through mLockDescriptor marks a directory as in use, so the descriptor must
 * stay open as long as the directory is used. The directory and stem set at that point serve both
 * chunkPath() and existingChunks(), so names written in one run are recognized in the next.
 */
#include "CBacklogDirectory.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

namespace {
// The lock names do not end in ".bin", so a directory scan does not take a lock for a chunk.
const char* const kKeptStem = "backlog-";
const char* const kLockName = "backlog.lock";
const char* const kTemporaryChunkStem = "buffer-";
const char* const kTemporaryLockName = "agent.lock";
// The lock is made under this name and renamed once it is held, so that no other agent
// finds it free in the moment between its creation and the flock.
const char* const kTemporaryLockDraft = ".agent.lock.new";
const char* const kTemporaryTemplateEnd = "XXXXXX";
const char* const kExtension = ".bin";

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The sequence number of a chunk name "<stem><digits>.bin", or false.
bool chunkSequence(const std::string& name, const std::string& stem, uint64_t& sequence) {
    // For the stem "buffer-" (7 characters) and the extension (4), "buffer-0000000012.bin" has 21
    // characters, which leaves 10 digits and the sequence 12. "buffer-.bin" has just 11 and is
    // refused, as nothing is left for the number.
    const size_t extension = std::string(kExtension).size();
    if (name.size() <= stem.size() + extension || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension, extension, kExtension) != 0)
        return false;
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - extension);
    Poco::UInt64 value = 0;
    // The digit check comes first because a number parser may accept more than bare digits, such
    // as a sign. A number too large for 64 bits fails in the parser; `sequence` is left untouched
    // on each failure.
    if (!isDigits(digits) || !Poco::NumberParser::tryParseUnsigned64(digits, value)) return false;
    sequence = value;
    return true;
}

// Callers append file names directly to the result, so a directory must end in exactly the
// separator they rely on.
std::string withSeparator(const std::string& directory) {
    if (!directory.empty() && directory.back() == '/') return directory;
    return directory + "/";
}

void logError(const std::string& text) {
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, text);
}

// The first directory of a service manager's list ("a:b"), empty when the variable is unset.
std::string firstOfList(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return "";
    const std::string list(value);
    return list.substr(0, list.find(':'));
}

// The entries of a directory open as `descriptor` (which stays open), without "." and "..".
std::vector<std::string> entriesOf(int descriptor) {
    std::vector<std::string> names;
    // closedir() also closes the descriptor given to fdopendir(), so a copy is handed over and the
    // caller's stays open. Both share one reading position: a second call on the same descriptor
    // would start where this one ended. A failure gives an empty list, just as an empty directory
    // does.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

// A symbolic link is examined itself rather than its target, so a link to a directory does not
// count as one.
bool isOwnDirectory(int parent, const std::string& name) {
    struct stat status;
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}
}  // namespace

const char* const CBacklogDirectory::kTemporaryStem = "target-agent-";

CBacklogDirectory::CBacklogDirectory(const Configuration::ConfigProvider* config)
    : mLockDescriptor(-1), mKept(false) {
    const std::string configured = config != nullptr ? config->settings().bufferDirPath : "";
    // A null config gives an empty path, and the short circuit then keeps config from being
    // dereferenced here.
    if (!configured.empty() &&
        takeKeptDirectory(withSeparator(configured), config->mDoCreateOutputPath))
        return;
    makeTemporaryDirectory();
}

CBacklogDirectory::~CBacklogDirectory() {
    // For a temporary directory this closes the lock and resets the descriptor to -1, so the next
    // line closes just the lock of a kept directory.
    removeTemporary();
    if (mLockDescriptor >= 0) ::close(mLockDescriptor);  // releases the lock
}

// A service manager's runtime directory is preferred, then its state directory, then the system
// temp directory. With RUNTIME_DIRECTORY set to "/run/a:/run/b" the result is "/run/a/".
std::string CBacklogDirectory::temporaryBase() {
    for (const char* variable : {"RUNTIME_DIRECTORY", "STATE_DIRECTORY"}) {
        const std::string directory = firstOfList(variable);
        if (!directory.empty()) return withSeparator(directory);
    }
    return withSeparator(Poco::Path::temp());
}

// On false no member has been changed, so the constructor can go on to the temporary directory.
bool CBacklogDirectory::takeKeptDirectory(const std::string& configured, bool mayCreate) {
    try {
        Poco::File directory(configured);
        if (!directory.exists()) {
            if (!mayCreate) {
                logError(
                    Poco::format("Buffer directory [%s] does not exist and create output "
                                 "path is not enabled; buffering in the temporary directory",
                                 configured));
                return false;
            }
            // Only this user may read what the agent keeps there.
            const Poco::Path path(configured);
            // The path ends in a separator, so its last part counts as a directory: "/var/agent/"
            // has depth 2 and its parent "/var/" is created if needed, while "/agent/" has depth 1
            // and needs no parent made.
            if (path.depth() > 1) Poco::File(path.parent()).createDirectories();
            // EEXIST is accepted because another process may have made the directory since the
            // check above.
            if (::mkdir(configured.c_str(), 0700) != 0 && errno != EEXIST)
                throw Poco::CreateFileException(configured, std::strerror(errno));
        }
    } catch (Poco::Exception& exception) {
        logError(
            Poco::format("Buffer directory [%s] cannot be used (%s); buffering in the "
                         "temporary directory",
                         configured, exception.displayText()));
        return false;
    }
    const std::string lockPath = configured + kLockName;
    // Read-only: a lock needs no write access, and a file open for writing would keep the file
    // system from being remounted read-only. Never through a symbolic link, never a FIFO.
    int descriptor =
        ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat status;
    // The open file is examined, not its name, so the answer holds for what will be locked.
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, and the
    // FIFO is then refused here.
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (descriptor < 0) {
        logError(
            Poco::format("Buffer directory [%s] cannot be locked; buffering in the "
                         "temporary directory",
                         configured));
        return false;
    }
    // LOCK_NB makes a held lock fail immediately, so a second agent with the same setting starts
    // on a temporary directory instead of hanging.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        logError(
            Poco::format("Buffer directory [%s] is in use by another agent; buffering in "
                         "the temporary directory",
                         configured));
        return false;
    }
    mLockDescriptor = descriptor;
    mDirectory = configured;
    mStem = kKeptStem;
    mKept = true;
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_INFORMATION,
                    "Buffering into %s, kept across restarts", mDirectory);
    return true;
}

bool CBacklogDirectory::makeTemporaryDirectory() {
    const std::string base = temporaryBase();
    // No directory of this agent exists yet, hence the empty own name.
    removeStaleTemporaries(base, "");
    std::string name = base + kTemporaryStem + kTemporaryTemplateEnd;
    // mkdtemp() replaces the trailing X characters in the string itself, so `name` holds the real
    // path afterwards. It creates the directory for this user alone.
    if (::mkdtemp(&name[0]) == nullptr) {
        logError(Poco::format("No buffer directory can be made in %s: %s", base,
                              std::string(std::strerror(errno))));
        return false;
    }
    const std::string directory = withSeparator(name);
    const std::string draft = directory + kTemporaryLockDraft;
    const int descriptor =
        ::open(draft.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The lock belongs to the open file and not to its name, so it survives the rename. If a step
    // fails, the draft and the directory are removed again and mDirectory stays empty.
    if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(draft.c_str(), (directory + kTemporaryLockName).c_str()) != 0) {
        logError(Poco::format("The buffer directory %s cannot be locked: %s", directory,
                              std::string(std::strerror(errno))));
        if (descriptor >= 0) ::close(descriptor);
        ::unlink(draft.c_str());
        ::rmdir(name.c_str());
        return false;
    }
    mLockDescriptor = descriptor;
    mDirectory = directory;
    mStem = kTemporaryChunkStem;
    return true;
}

// The chunks must be deleted before this call, since rmdir() refuses a directory that still has
// entries; that failure is logged. The cleared mDirectory makes a repeated call, such as the
// destructor's, do nothing.
void CBacklogDirectory::removeTemporary() {
    if (mKept || mDirectory.empty()) return;
    ::unlink((mDirectory + kTemporaryLockName).c_str());
    if (::rmdir(mDirectory.c_str()) != 0)
        logError(Poco::format("The buffer directory %s could not be removed: %s", mDirectory,
                              std::string(std::strerror(errno))));
    if (mLockDescriptor >= 0) ::close(mLockDescriptor);
    mLockDescriptor = -1;
    mDirectory.clear();
}

// Sequence 12 becomes "0000000012". Numbers of more than ten digits simply widen the name, and
// chunkSequence() still reads them.
std::string CBacklogDirectory::chunkPath(uint64_t sequence) const {
    // Zero-padded so that a directory listing shows the chunks in their order.
    return mDirectory + mStem + Poco::format("%010Lu", static_cast<Poco::UInt64>(sequence)) +
           kExtension;
}

std::vector<std::pair<uint64_t, std::string>> CBacklogDirectory::existingChunks() const {
    std::vector<std::pair<uint64_t, std::string>> chunks;
    if (mDirectory.empty()) return chunks;
    try {
        for (Poco::DirectoryIterator it(mDirectory), end; it != end; ++it) {
            uint64_t sequence = 0;
            if (!chunkSequence(it.name(), mStem, sequence)) continue;
            // Only what this agent could have made: a link or another user's file planted
            // under a chunk name is not sent to the host.
            struct stat status;
            const std::string path = it.path().toString();
            if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                status.st_uid != ::geteuid()) {
                logError(
                    Poco::format("%s is no buffer file of this agent; it is left alone", path));
                continue;
            }
            chunks.emplace_back(sequence, path);
        }
    } catch (Poco::Exception& exception) {
        // A scan that breaks off is logged, and the chunks found up to then are still returned.
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
    // Pairs compare by sequence first, so the order is numeric and oldest first even where names
    // differ in width: 9999999999 comes before 10000000000, although its name sorts after.
    std::sort(chunks.begin(), chunks.end());
    return chunks;
}

void CBacklogDirectory::removeStaleTemporaries(const std::string& base, const std::string& own) {
    const int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    const std::string stem(kTemporaryStem);
    const size_t nameSize = stem.size() + std::string(kTemporaryTemplateEnd).size();
    for (const std::string& name : entriesOf(parent)) {
        // The length must match too: 13 characters of stem and 6 filled in by mkdtemp(), 19 in
        // all.
        if (name.size() != nameSize || name.compare(0, stem.size(), stem) != 0 || name == own ||
            !isOwnDirectory(parent, name))
            continue;
        // The entries below are opened and unlinked relative to this descriptor, so renaming or
        // replacing the directory's path meanwhile cannot lead those deletions elsewhere.
        const int directory =
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0) continue;
        // A lock another agent holds, or none yet (an agent just making its directory): the
        // directory is left alone.
        const int lock =
            ::openat(directory, kTemporaryLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // The kernel drops an flock when its holder ends, even after a crash, so getting the lock
        // shows that the owner is gone. Holding it also keeps a second agent from clearing the
        // same directory at the same time.
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            for (const std::string& entry : entriesOf(directory)) {
                uint64_t sequence = 0;
                // Entries with other names are not deleted; AT_REMOVEDIR then fails on the
                // non-empty directory, which stays.
                if (!chunkSequence(entry, kTemporaryChunkStem, sequence)) continue;
                LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                                "Remove the buffer file %s of an agent that no longer runs",
                                base + name + "/" + entry);
                ::unlinkat(directory, entry.c_str(), 0);
            }
            ::unlinkat(directory, kTemporaryLockName, 0);
            ::unlinkat(directory, kTemporaryLockDraft, 0);
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        }
        if (lock >= 0) ::close(lock);
        ::close(directory);
    }
    ::close(parent);
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
