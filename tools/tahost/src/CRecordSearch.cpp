#include "CRecordSearch.h"

#include <algorithm>
#include <cstring>

#include "CRecordStart.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// Field 4 (versionToken) as a varint with the value 4477: tag 0x20, then FD 22.
const unsigned char kVersionTokenField[] = {0x20, 0xFD, 0x22};
const size_t kFieldSize = sizeof kVersionTokenField;
}  // namespace

bool CRecordSearch::isCandidate(CFileWindow& file, uint64_t offset) {
    const CRecordStart start = CRecordStart::at(file, offset);
    if (!start.plausible()) return false;
    if (start.end() == file.size() || start.canonical(file)) return true;
    return CRecordStart::at(file, start.end()).plausible();
}

uint64_t CRecordSearch::next(CFileWindow& file, uint64_t from) {
    uint64_t untried = from;  // candidates below it have been tried
    uint64_t scan = from;
    while (scan + kFieldSize <= file.size()) {
        size_t available = 0;
        const unsigned char* bytes = file.view(scan, CFileWindow::kChunkSize, available);
        const void* hit = ::memmem(bytes, available, kVersionTokenField, kFieldSize);
        if (hit == nullptr) {
            // The field may straddle the end of the bytes looked at.
            scan += available - (kFieldSize - 1);
            continue;
        }
        const uint64_t field =
            scan + static_cast<uint64_t>(static_cast<const unsigned char*>(hit) - bytes);
        // A header of at most kMaxPlausibleHeader bytes that holds the field starts this far
        // before it.
        const uint64_t earliest = field + kFieldSize > CRecordStart::kMaxPlausibleHeader + 1
                                      ? field + kFieldSize - CRecordStart::kMaxPlausibleHeader - 1
                                      : 0;
        for (uint64_t offset = std::max(untried, earliest); offset < field; ++offset)
            if (isCandidate(file, offset)) return offset;
        untried = std::max(untried, field);
        scan = field + 1;
    }
    return file.size();
}

}  // namespace HostTool
}  // namespace TargetAgent
