#ifndef TARGET_AGENT_HOST_TOOL_C_RECORD_SEARCH_H
#define TARGET_AGENT_HOST_TOOL_C_RECORD_SEARCH_H

#include <cstdint>

#include "CFileWindow.h"

namespace TargetAgent {
namespace HostTool {

// Finds where records start again after a damaged place of a recording file, instead of
// reading payload bytes as length bytes one record length at a time. A candidate is a
// plausible record (CRecordStart::plausible) that is also the last one of the file, has a
// header exactly as the agent writes it, or is followed by another plausible record. Only
// offsets shortly before the version token's bytes (20 FD 22) are tried, so that searching a
// large file that holds no record costs one pass over it.
class CRecordSearch {
public:
    // The offset of the first candidate at or after `from`, or the file size when there is none.
    static uint64_t next(CFileWindow& file, uint64_t from);

private:
    static bool isCandidate(CFileWindow& file, uint64_t offset);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
