#ifndef TARGET_AGENT_HOST_TOOL_C_MESSAGE_TYPE_NAMES_H
#define TARGET_AGENT_HOST_TOOL_C_MESSAGE_TYPE_NAMES_H

#include <set>
#include <string>

namespace TargetAgent {
namespace HostTool {

// Names of the wire enumerations as the schema declares them.
class CMessageTypeNames {
public:
    // "MSG_TYPE_RESOURCE_MONITOR" for 2; "UNKNOWN_TYPE_<n>" outside the valid set.
    static std::string typeName(int type);
    // "CTRL_HEARTBEAT_RESPONSE" for 11; "UNKNOWN_ID_<n>" outside the valid set.
    static std::string controlIdName(int id);

    // A message type given by enumerator name (case-insensitive, "MSG_TYPE_" may be left
    // out) or by number; a usage error for anything outside the valid set.
    static int parseType(const std::string& text);
    // A comma-separated list of types.
    static std::set<int> parseTypeList(const std::string& text);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
