#ifndef TARGET_AGENT_HOST_TOOL_C_UTF8_H
#define TARGET_AGENT_HOST_TOOL_C_UTF8_H

#include <cstddef>
#include <string>

namespace TargetAgent {
namespace HostTool {

class CUtf8 {
public:
    // Length of the well-formed UTF-8 sequence at `pos` (1 to 4), or 0 when the bytes there
    // are not one (stray continuation byte, overlong form, surrogate, cut-off sequence).
    static size_t sequenceLength(const std::string& text, size_t pos);
    // Well-formed UTF-8 with no control characters other than tab, newline and carriage
    // return; an empty text is not printable.
    static bool isPrintable(const std::string& text);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
