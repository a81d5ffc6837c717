#ifndef TARGET_AGENT_HOST_TOOL_C_RECORD_START_H
#define TARGET_AGENT_HOST_TOOL_C_RECORD_START_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "CFileWindow.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace HostTool {

// The bytes at one offset of a recording file read as the start of a record: a length byte
// N, N bytes of header, the payload the header announces.
class CRecordStart {
public:
    enum Kind {
        kEndOfFile,   // nothing at the offset
        kRecord,      // a header that parses, and all of its payload
        kNoHeader,    // length byte 0
        kHeaderCut,   // the file ends inside the header
        kBadHeader,   // the header does not parse
        kPayloadCut,  // the file ends inside the payload
    };

    // The longest header a record found after a damaged place may have; the agent writes
    // at most 36 bytes.
    static constexpr size_t kMaxPlausibleHeader = 100;

    static CRecordStart at(CFileWindow& file, uint64_t offset);

    Kind kind() const { return mKind; }
    uint64_t offset() const { return mOffset; }
    size_t headerLength() const { return mHeaderLength; }
    const Protocol::Frame::Header& header() const { return mHeader; }
    // Offset behind the record (its payload as announced, even where the file ends first).
    uint64_t end() const { return mEnd; }

    // A record that a search after a damaged place may take as the next one: a short header
    // with the version token, a length that is not negative, the whole record in the file.
    bool plausible() const;
    // The header is byte for byte what the agent writes for these four values.
    bool canonical(CFileWindow& file) const;
    // What is wrong at the offset, for the damage report ("header of 7 bytes does not
    // parse"); `recordFollows` tells whether a record was found further on, which makes a
    // record that runs past the end a damaged header rather than a record cut short.
    std::string describe(uint64_t fileSize, bool recordFollows) const;

private:
    Kind mKind = kEndOfFile;
    uint64_t mOffset = 0;
    size_t mHeaderLength = 0;
    Protocol::Frame::Header mHeader;
    uint64_t mEnd = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
