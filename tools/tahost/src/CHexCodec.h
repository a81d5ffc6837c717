#ifndef TARGET_AGENT_HOST_TOOL_C_HEX_CODEC_H
#define TARGET_AGENT_HOST_TOOL_C_HEX_CODEC_H

#include <string>

namespace TargetAgent {
namespace HostTool {

class CHexCodec {
public:
    // Lower-case hex digits, two per byte, optionally with a blank between bytes.
    static std::string encode(const std::string& bytes, bool spaced = false);
    // Hex digits in pairs; blanks between them and a leading "0x" are allowed.
    // A data error names the first offending character and its position.
    static std::string decode(const std::string& text);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
