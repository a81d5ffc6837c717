/*
 * Serves byte ranges of a regular file from one buffer. view answers from the buffer when it
 * covers the whole range, otherwise fill reloads it starting at the requested offset.
 */
#include "CFileWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
std::string systemError() { return errno != 0 ? std::strerror(errno) : "read error"; }
}  // namespace

CFileWindow::CFileWindow(const std::string& path) : mPath(path) {
    errno = 0;
    mDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mDescriptor < 0) throw CToolError::data("cannot open " + path + ": " + systemError());
    struct stat status {};
    if (::fstat(mDescriptor, &status) != 0) {
        // The reason is taken before close, which may overwrite errno. The closing is done by hand
        // because a constructor that throws never reaches the destructor.
        const std::string reason = systemError();
        ::close(mDescriptor);
        throw CToolError::data("cannot read " + path + ": " + reason);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(mDescriptor);
        throw CToolError::data("cannot read " + path + ": " +
                               (S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file"));
    }
    mSize = static_cast<uint64_t>(status.st_size);
}

CFileWindow::~CFileWindow() { ::close(mDescriptor); }

const unsigned char* CFileWindow::view(uint64_t offset, size_t count, size_t& available) {
    // The range is cut at the size taken at opening: in a file of 100 bytes, offset 90 with count
    // 20 gives 10 available bytes, and offset 100 gives none and a null pointer.
    const uint64_t end = std::min<uint64_t>(mSize, offset + count);
    available = offset < end ? static_cast<size_t>(end - offset) : 0;
    if (available == 0) return nullptr;
    if (offset < mStart || end > mStart + mLength) fill(offset, available);
    return mBuffer.data() + (offset - mStart);
}

void CFileWindow::fill(uint64_t offset, size_t count) {
    // Reads at least a chunk ahead where the file has it: with 500000 bytes left and a count of
    // 100, wanted is 500000.
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(mSize - offset, std::max(count, kChunkSize)));
    if (mBuffer.size() < wanted) mBuffer.resize(wanted);
    mStart = offset;
    // Marked empty before reading, so a failed read leaves no stale bytes that view could serve.
    mLength = 0;
    while (mLength < wanted) {
        errno = 0;
        const ssize_t got = ::pread(mDescriptor, mBuffer.data() + mLength, wanted - mLength,
                                    static_cast<off_t>(offset + mLength));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CToolError::data("cannot read " + mPath + ": " + systemError());
        if (got == 0) {
            // An early end matters only if the requested bytes are missing; a shorter read-ahead
            // is accepted.
            if (mLength >= count) break;
            throw CToolError::data("cannot read " + mPath + ": file shrank while being read");
        }
        mLength += static_cast<size_t>(got);
    }
}

}  // namespace HostTool
}  // namespace TargetAgent
