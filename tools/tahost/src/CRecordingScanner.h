#ifndef TARGET_AGENT_HOST_TOOL_C_RECORDING_SCANNER_H
#define TARGET_AGENT_HOST_TOOL_C_RECORDING_SCANNER_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// Reads the recording files named on a command line one after the other, with a progress
// bar for large ones. Of each file the first kListedPlaces damaged places are reported on
// `err` as "<prefix><file>: offset <n>: <what>", then one line sums the damage up; a file
// that cannot be read is reported as such. Scanning goes on with the rest.
class CRecordingScanner {
public:
    using FrameHandler =
        std::function<void(const std::string& file, const Protocol::FrameRecord& frame)>;

    static constexpr uint64_t kListedPlaces = 5;

    struct Outcome {
        uint64_t damagedPlaces = 0;
        uint64_t unreadableFiles = 0;
        uint64_t problems() const { return damagedPlaces + unreadableFiles; }
    };

    CRecordingScanner(std::ostream& err, std::string prefix, bool streamsToStdout);

    Outcome scan(const std::vector<std::string>& files, const FrameHandler& handler);

private:
    std::ostream& mErr;
    std::string mPrefix;
    bool mStreamsToStdout;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
