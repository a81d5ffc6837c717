/*
 * Deletes old recording files, either until a total size is met or one at a time. Both entry
 * points take their candidates from recordingsBeside, which reads the current file's directory
 * anew on each call and returns the matches oldest first, and both pass over the current file and
 * files found locked. A Poco exception is logged and ends the pass, so the caller still receives
 * the paths deleted up to then.
 */
#include "CRecordingRetention.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "CPathHandler.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

namespace {
// A directory entry as it was when scanned; the size is kept because it is needed after the file
// is gone.
struct RecordingFile {
    CPathHandler::NameOrder order;
    std::string path;
    uint64_t size;
};

// Whether another process holds the file locked (the current part of another agent that
// records into the same directory): such a file is not this agent's to delete.
bool heldByAnother(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A file that cannot be opened counts as not held, so its deletion is still attempted.
    if (descriptor < 0) return false;
    // LOCK_NB makes the test return at once, and only EWOULDBLOCK means a conflicting lock. The
    // lock belongs to the open file, not the process, so one this process holds through another
    // descriptor counts as held too.
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);  // releases the lock taken for the test
    return held;
}

std::vector<RecordingFile> recordingsBeside(const Poco::Path& current,
                                            const std::string& namePrefix) {
    std::vector<RecordingFile> files;
    Poco::Path directory(current.parent());
    // A bare file name has an empty parent, so the current directory is named explicitly for the
    // iterator.
    if (directory.toString().empty()) directory = Poco::Path(".");
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it) {
        RecordingFile file;
        if (!CPathHandler::parseFileName(namePrefix, it.name(), file.order)) continue;
        // A file may vanish between the listing and these queries; that must cost only its own
        // entry, not the whole scan.
        try {
            if (!it->isFile()) continue;
            file.size = it->getSize();
        } catch (Poco::Exception&) {
            continue;  // gone meanwhile
        }
        file.path = it.path().toString();
        files.push_back(std::move(file));
    }
    // The directory lists its entries in no useful order. Parts compare as numbers, so part 10
    // follows part 9.
    std::sort(files.begin(), files.end(),
              [](const RecordingFile& a, const RecordingFile& b) { return a.order < b.order; });
    return files;
}
}  // namespace

std::vector<std::string> CRecordingRetention::enforce(const std::string& currentFile,
                                                      const std::string& prefix,
                                                      uint64_t limitBytes) {
    std::vector<std::string> deleted;
    // A limit of 0 means no limit, not that everything has to go.
    if (limitBytes == 0) return deleted;
    const Poco::Path current(currentFile);
    try {
        const std::vector<RecordingFile> files =
            recordingsBeside(current, Poco::Path(prefix).getFileName());
        uint64_t total = 0;
        // The total includes the current and the locked files, though the loop below skips them,
        // so it can stay above the limit. With a limit of 100 and sizes 60, 50 and a current file
        // of 30, the total is 140; deleting the 60 leaves 80 and the loop stops.
        for (const RecordingFile& file : files) total += file.size;
        for (const RecordingFile& file : files) {
            if (total <= limitBytes) break;
            if (Poco::Path(file.path).getFileName() == current.getFileName()) continue;
            if (heldByAnother(file.path)) {
                LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_INFORMATION,
                                "Recording file %s is being written by another agent; the total "
                                "size limit leaves it alone",
                                file.path);
                continue;
            }
            // Removal comes before the bookkeeping: if it throws, the file is neither subtracted
            // nor reported.
            Poco::File(file.path).remove();
            total -= file.size;
            deleted.push_back(file.path);
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                            "Recording files above the total size limit of %Lu bytes: deleted %s",
                            static_cast<Poco::UInt64>(limitBytes), file.path);
        }
    } catch (Poco::Exception& exception) {
        // Retention must not stop the recording it makes room for.
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
    return deleted;
}

std::vector<std::string> CRecordingRetention::deleteOldest(const std::string& currentFile,
                                                           const std::string& prefix,
                                                           const std::string& cause,
                                                           uint64_t& freed) {
    std::vector<std::string> deleted;
    freed = 0;
    const Poco::Path current(currentFile);
    try {
        for (const RecordingFile& file :
             recordingsBeside(current, Poco::Path(prefix).getFileName())) {
            if (Poco::Path(file.path).getFileName() == current.getFileName() ||
                heldByAnother(file.path))
                continue;
            Poco::File(file.path).remove();
            // An empty file gives 0 here as well, so the returned list, not this size, tells
            // whether a file was deleted.
            freed = file.size;
            deleted.push_back(file.path);
            LogWriter::logf(LoggerId::MessageRecorder, Poco::Message::PRIO_WARNING,
                            "%s: deleted %s", cause, file.path);
            break;
        }
    } catch (Poco::Exception& exception) {
        LogWriter::logException(LoggerId::MessageRecorder, exception);
    }
    return deleted;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
