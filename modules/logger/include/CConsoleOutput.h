#ifndef TARGET_AGENT_LOGGER_C_CONSOLE_OUTPUT_H
#define TARGET_AGENT_LOGGER_C_CONSOLE_OUTPUT_H

#include <chrono>
#include <cstdio>
#include <string>

namespace TargetAgent {
namespace logger {

// Writes to standard output or error without ever waiting for them beyond a bound: a pipe
// nobody reads (a reader that stopped, a full journal) must not hold up the agent, least of
// all its stop. What cannot be written within the bound is dropped.
class CConsoleOutput {
public:
    using Milliseconds = std::chrono::milliseconds;

    // Writes `text` to `fd` in pieces the descriptor takes without blocking (at most
    // PIPE_BUF, each once poll() says it has room), waiting at most `wait` in all. Returns the
    // bytes written; fewer than the text's when the time ran out or the write failed.
    static size_t write(int fd, const std::string& text, Milliseconds wait);
    // A line of the shell's console (standard output): what std::cout holds goes first, then
    // the line; each within `wait`.
    static bool printLine(const std::string& line, Milliseconds wait = kShutdownWait);
    // Writes what `stream` buffers, if its descriptor takes it within `wait`; otherwise the
    // buffered bytes are dropped. Skips a stream another thread holds locked.
    static void flush(std::FILE* stream, Milliseconds wait = kShutdownWait);

    static constexpr Milliseconds kShutdownWait{1000};
};

}  // namespace logger
}  // namespace TargetAgent

#endif
