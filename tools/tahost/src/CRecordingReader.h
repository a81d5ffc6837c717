#ifndef TARGET_AGENT_HOST_TOOL_C_RECORDING_READER_H
#define TARGET_AGENT_HOST_TOOL_C_RECORDING_READER_H

#include <cstdint>
#include <functional>
#include <string>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// Reads a recording file (records laid out as frames, nothing else) in chunks and reports
// every complete record, every header that does not parse and a record cut short at the end.
class CRecordingReader {
public:
    struct Problem {
        uint64_t offset = 0;
        std::string message;  // "header of 7 bytes does not parse", ...
    };

    struct Handlers {
        std::function<void(const Protocol::FrameRecord&)> frame;
        std::function<void(const Problem&)> problem;
        std::function<void(uint64_t done, uint64_t total)> progress;  // optional
    };

    struct Result {
        uint64_t frames = 0;
        uint64_t problems = 0;
        uint64_t bytes = 0;
    };

    static constexpr size_t kChunkSize = 1 << 20;

    // A data error when the file cannot be opened or read. After a header that does not
    // parse, reading goes on right behind it, as the agent's replay does.
    static Result read(const std::string& path, const Handlers& handlers);

private:
    // `head` holds the first bytes of the `pending` bytes left over at `offset`.
    static Problem describeTruncation(const std::string& head, uint64_t pending, uint64_t offset);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
