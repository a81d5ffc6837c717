#ifndef TARGET_AGENT_HOST_TOOL_C_PAYLOAD_DECODER_H
#define TARGET_AGENT_HOST_TOOL_C_PAYLOAD_DECODER_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace HostTool {

// What a payload holds: a control message by field, text, or bytes.
class CPayloadDecoder {
public:
    enum Kind { kEmpty, kControl, kText, kBinary };

    struct Control {
        int id = 0;
        bool hasVersionInfo = false;
        int majorVersion = 0;
        int minorVersion = 0;
        bool hasTimestamp = false;
        int64_t milliseconds = 0;
        bool hasMicroseconds = false;
        int32_t microseconds = 0;
    };

    struct Decoded {
        Kind kind = kEmpty;
        Control control;          // kControl
        bool badControl = false;  // type 3 whose payload does not parse (kind kBinary)
    };

    // Type 3 payloads are parsed as control messages; other payloads are text when they are
    // printable UTF-8, bytes otherwise.
    static Decoded decode(int type, const std::string& payload);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
