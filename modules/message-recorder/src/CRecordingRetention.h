#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_RECORDING_RETENTION_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_RECORDING_RETENTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace TargetAgent {
namespace MessageRecorder {

// Keeps the recording files of one prefix within a total size: this run's and those earlier
// runs left in the same directory alike. Only names the path handler makes count; other files
// in the directory are neither counted nor touched.
class CRecordingRetention {
public:
    // Deletes the oldest recording files of `prefix` beside `currentFile` (by the start time
    // and part number in their names) until all of them together are at most `limitBytes`.
    // The current file is never deleted. Each deletion is logged; the paths deleted come
    // back oldest first.
    static std::vector<std::string> enforce(const std::string& currentFile,
                                            const std::string& prefix, uint64_t limitBytes);
    // Deletes the oldest recording file of `prefix` beside `currentFile` (never the current
    // one, nor one another process holds), logged as "<cause>: deleted <path>"; its size goes
    // to `freed`. The path deleted, or none.
    static std::vector<std::string> deleteOldest(const std::string& currentFile,
                                                 const std::string& prefix,
                                                 const std::string& cause, uint64_t& freed);
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
