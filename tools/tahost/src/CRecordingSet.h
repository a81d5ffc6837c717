#ifndef TARGET_AGENT_HOST_TOOL_C_RECORDING_SET_H
#define TARGET_AGENT_HOST_TOOL_C_RECORDING_SET_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// The recording files a command line names, in the order they were written. A directory
// stands for every recording file in it. Files named as the agent names them
// (`<prefix>-dd.mm.yyyy-HH.MM.SS.mm[-partN].bin`) are grouped by recording and ordered by the
// recording's start time and the part number, whatever the argument order; any other file is
// a recording of its own, after those, in argument order.
class CRecordingSet {
public:
    struct Recording {
        std::string name;  // the directory and file name without part and extension
        std::vector<std::string> files;
    };

    // Throws a usage error for an argument that names nothing (no file, empty directory).
    explicit CRecordingSet(const std::vector<std::string>& arguments);

    const std::vector<Recording>& recordings() const { return mRecordings; }
    // Every file, recording after recording.
    std::vector<std::string> files() const;

private:
    std::vector<Recording> mRecordings;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
