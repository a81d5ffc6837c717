#include "CBacklogDirectory.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

namespace {
const char* const kKeptStem = "backlog-";
const char* const kLockName = "backlog.lock";
const char* const kTemporaryStem = "target-agent-buffer-";
const char* const kExtension = ".bin";

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); empty
// when there is no such process.
std::string processStartTime(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "";
    // The command name in parentheses may hold blanks; the fields after it are counted from
    // its closing parenthesis (field 3 comes first).
    const size_t end = line.rfind(')');
    if (end == std::string::npos) return "";
    std::istringstream fields(line.substr(end + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22) return field;
    return "";
}

const std::string& ownStartTime() {
    static const std::string start = processStartTime(std::to_string(::getpid()));
    return start;
}

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The sequence number of a chunk name "<stem><digits>.bin", or false.
bool chunkSequence(const std::string& name, const std::string& stem, uint64_t& sequence) {
    const size_t extension = std::string(kExtension).size();
    if (name.size() <= stem.size() + extension || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension, extension, kExtension) != 0)
        return false;
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - extension);
    Poco::UInt64 value = 0;
    if (!isDigits(digits) || !Poco::NumberParser::tryParseUnsigned64(digits, value)) return false;
    sequence = value;
    return true;
}

std::string withSeparator(const std::string& directory) {
    if (!directory.empty() && directory.back() == '/') return directory;
    return directory + "/";
}

void logError(const std::string& text) {
    LogWriter::log(LoggerId::MessageRecorder, Poco::Message::PRIO_ERROR, text);
}
}  // namespace

CBacklogDirectory::CBacklogDirectory(const Configuration::ConfigProvider* config)
    : mLockDescriptor(-1) {
    const std::string configured = config != nullptr ? config->settings().bufferDirPath : "";
    if (!configured.empty() &&
        takeKeptDirectory(withSeparator(configured), config->mDoCreateOutputPath))
        return;
    mDirectory = withSeparator(Poco::Path::temp());
    mStem = kTemporaryStem + std::to_string(::getpid()) + "-" + ownStartTime() + "-";
    removeStaleTemporaries();
}

CBacklogDirectory::~CBacklogDirectory() {
    if (mLockDescriptor >= 0) ::close(mLockDescriptor);  // releases the lock
}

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
            directory.createDirectories();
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
    // system from being remounted read-only.
    const int descriptor = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        logError(
            Poco::format("Buffer directory [%s] cannot be locked; buffering in the "
                         "temporary directory",
                         configured));
        return false;
    }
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
    LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_INFORMATION,
                    "Buffering into %s, kept across restarts", mDirectory);
    return true;
}

std::string CBacklogDirectory::chunkPath(uint64_t sequence) const {
    // Zero-padded so that a directory listing shows the chunks in their order.
    return mDirectory + mStem + Poco::format("%010Lu", static_cast<Poco::UInt64>(sequence)) +
           kExtension;
}

std::vector<std::pair<uint64_t, std::string>> CBacklogDirectory::existingChunks() const {
    std::vector<std::pair<uint64_t, std::string>> chunks;
    try {
        for (Poco::DirectoryIterator it(mDirectory), end; it != end; ++it) {
            uint64_t sequence = 0;
            if (chunkSequence(it.name(), mStem, sequence))
                chunks.emplace_back(sequence, it.path().toString());
        }
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
    std::sort(chunks.begin(), chunks.end());
    return chunks;
}

bool CBacklogDirectory::isStaleTemporary(const std::string& name) {
    const std::string stem(kTemporaryStem);
    if (name.compare(0, stem.size(), stem) != 0) return false;
    // target-agent-buffer-<pid>-<start>-<seq>.bin
    std::vector<std::string> parts;
    std::istringstream fields(name.substr(stem.size()));
    for (std::string part; std::getline(fields, part, '-');) parts.push_back(part);
    if (parts.size() != 3 || !isDigits(parts[0]) || !isDigits(parts[1])) return false;
    uint64_t sequence = 0;
    if (!chunkSequence(name, stem + parts[0] + "-" + parts[1] + "-", sequence)) return false;
    const std::string start = processStartTime(parts[0]);
    return start.empty() || start != parts[1];
}

void CBacklogDirectory::removeStaleTemporaries() const {
    try {
        for (Poco::DirectoryIterator it(mDirectory), end; it != end; ++it) {
            if (!isStaleTemporary(it.name())) continue;
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                            "Remove the buffer file %s of an agent that no longer runs",
                            it.path().toString());
            Poco::File(it.path()).remove();
        }
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
