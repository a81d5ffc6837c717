#include "CConsoleOutput.h"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace TargetAgent {
namespace logger {

constexpr CConsoleOutput::Milliseconds CConsoleOutput::kShutdownWait;

namespace {

using Clock = std::chrono::steady_clock;

// Whether `fd` takes a write of up to PIPE_BUF bytes without blocking before `deadline`.
bool writable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return (entry.revents & POLLOUT) != 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

size_t CConsoleOutput::write(int fd, const std::string& text, Milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    size_t written = 0;
    while (written < text.size()) {
        if (!writable(fd, deadline)) break;
        // A pipe with room takes up to PIPE_BUF bytes at once, without blocking.
        const size_t piece = std::min<size_t>(text.size() - written, PIPE_BUF);
        const ssize_t result = ::write(fd, text.data() + written, piece);
        if (result > 0) {
            written += static_cast<size_t>(result);
        } else if (result < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    return written;
}

void CConsoleOutput::flush(std::FILE* stream, Milliseconds wait) {
    // A thread blocked writing to the stream holds its lock; the stream is then not ours.
    if (::ftrylockfile(stream) != 0) return;
    if (__fpending(stream) > 0) {
        // What the stream buffers is at most one buffer: it fits once the descriptor has room.
        if (writable(::fileno(stream), Clock::now() + wait))
            std::fflush(stream);
        else
            __fpurge(stream);
    }
    ::funlockfile(stream);
}

bool CConsoleOutput::printLine(const std::string& line, Milliseconds wait) {
    // std::cout writes through stdout's buffer (it is synchronised with stdio), whose own
    // flush would wait for the descriptor without bound.
    flush(stdout, wait);
    const std::string text = line + "\n";
    return write(STDOUT_FILENO, text, wait) == text.size();
}

}  // namespace logger
}  // namespace TargetAgent
