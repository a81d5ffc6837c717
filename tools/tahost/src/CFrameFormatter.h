#ifndef TARGET_AGENT_HOST_TOOL_C_FRAME_FORMATTER_H
#define TARGET_AGENT_HOST_TOOL_C_FRAME_FORMATTER_H

#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// One line per frame, as text or as a JSON object, for `monitor` and `dump`.
class CFrameFormatter {
public:
    struct Context {
        bool hasReceiveTime = false;
        Poco::Timestamp receiveTime;
        bool hasOffset = false;
        uint64_t offset = 0;
        std::string file;  // empty: not from a file
    };

    // Binary payloads longer than this are shortened in text lines (JSON keeps all bytes).
    static constexpr size_t kTextHexLimit = 256;

    static std::string textLine(const Protocol::FrameRecord& frame, const Context& context);
    static std::string jsonLine(const Protocol::FrameRecord& frame, const Context& context);

    static std::string formatLocalTime(const Poco::Timestamp& time, bool iso);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
