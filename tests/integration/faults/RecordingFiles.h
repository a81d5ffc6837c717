#ifndef TARGET_AGENT_TESTS_FAULTS_RECORDING_FILES_H
#define TARGET_AGENT_TESTS_FAULTS_RECORDING_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

// One recording file cut into records with the host-side frame assembler.
struct DecodedRecording {
    std::string path;
    uint64_t size = 0;
    std::vector<Frame> records;
    size_t badHeaders = 0;
    size_t trailingBytes = 0;  // bytes at the end that do not make a complete record
};

class RecordingFiles {
public:
    // The *.bin files in `dir`, oldest first: runs by the time of their first file, and the
    // parts of one run by part number ("-part10" after "-part9").
    static std::vector<std::string> list(const std::string& dir);
    static DecodedRecording decode(const std::string& path);
    // Every regular file in `dir` (names only), for checks that a directory was emptied.
    static std::vector<std::string> entries(const std::string& dir);
    // The buffer chunks of agents buffering in `base` (their temp directory): the files of
    // every "target-agent-*" directory in it but the lock, as "<directory>/<name>".
    static std::vector<std::string> temporaryChunks(const std::string& base);
    // Every entry of `dir`, directories included (names only).
    static std::vector<std::string> everything(const std::string& dir);
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
