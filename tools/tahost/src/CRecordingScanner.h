#ifndef TARGET_AGENT_HOST_TOOL_C_RECORDING_SCANNER_H
#define TARGET_AGENT_HOST_TOOL_C_RECORDING_SCANNER_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// Reads the recording files named on a command line one after the other, with a progress
// bar for large ones. Every damaged spot and every unreadable file is reported on `err` as
// "<prefix><file>: offset <n>: <what>"; scanning goes on with the rest.
class CRecordingScanner {
public:
    using FrameHandler =
        std::function<void(const std::string& file, const Protocol::FrameRecord& frame)>;

    CRecordingScanner(std::ostream& err, std::string prefix, bool streamsToStdout);

    // Returns the number of problems found (0: all files read cleanly).
    uint64_t scan(const std::vector<std::string>& files, const FrameHandler& handler);

private:
    std::ostream& mErr;
    std::string mPrefix;
    bool mStreamsToStdout;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
