#ifndef TARGET_AGENT_HOST_TOOL_C_RECORDING_READER_H
#define TARGET_AGENT_HOST_TOOL_C_RECORDING_READER_H

#include <cstdint>
#include <functional>
#include <string>

#include "CFileWindow.h"
#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// Reads a recording file (records laid out as frames, nothing else) and reports every
// complete record and every damaged place: a header that does not parse, a record whose
// length runs into the next one, a record cut short at the end. After a damaged place reading
// goes on at the next plausible record (CRecordSearch), so that damage costs the damaged
// record and not the rest of the file.
class CRecordingReader {
public:
    struct Problem {
        uint64_t offset = 0;
        uint64_t skipped = 0;  // bytes from `offset` on that were not read as records
        std::string message;   // "header of 7 bytes does not parse; 30 bytes skipped ..."
    };

    struct Handlers {
        std::function<void(const Protocol::FrameRecord&)> frame;
        std::function<void(const Problem&)> problem;
        std::function<void(uint64_t done, uint64_t total)> progress;  // optional
    };

    struct Result {
        uint64_t frames = 0;
        uint64_t problems = 0;  // damaged places
        uint64_t bytes = 0;     // size of the file
        uint64_t skipped = 0;   // bytes of the damaged places
    };

    static constexpr size_t kChunkSize = CFileWindow::kChunkSize;

    // A data error when the file cannot be opened or read.
    static Result read(const std::string& path, const Handlers& handlers);

private:
    class Pass;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
