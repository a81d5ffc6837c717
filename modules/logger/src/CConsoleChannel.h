#ifndef TARGET_AGENT_LOGGER_C_CONSOLE_CHANNEL_H
#define TARGET_AGENT_LOGGER_C_CONSOLE_CHANNEL_H

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <chrono>
#include <cstdint>

namespace TargetAgent {
namespace logger {

// The Console output: each line to standard error, never waited for without bound. While
// the descriptor takes lines a line may wait up to kLineWait for room (a reader that is slow
// for a moment loses nothing); once one did not go, the console counts as stuck and lines
// are dropped at once (counted, ta_console_lines_dropped_total) until it takes data again,
// when a line says how many were lost. Used by the log writer's thread only.
class CConsoleChannel : public Poco::Channel {
public:
    static constexpr std::chrono::milliseconds kLineWait{1000};

    explicit CConsoleChannel(int fd = 2, std::chrono::milliseconds lineWait = kLineWait);

    void log(const Poco::Message& message) override;

    std::uint64_t droppedLines() const { return mDropped; }

private:
    // Writes one line; false when it did not go out whole.
    bool writeLine(const std::string& line, std::chrono::milliseconds wait);

    const int mFd;
    const std::chrono::milliseconds mLineWait;
    bool mStuck = false;
    std::uint64_t mDropped = 0;
    std::uint64_t mDroppedUnreported = 0;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
