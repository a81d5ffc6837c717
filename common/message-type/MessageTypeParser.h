#ifndef TARGET_AGENT_COMMON_MESSAGE_TYPE_PARSER_H
#define TARGET_AGENT_COMMON_MESSAGE_TYPE_PARSER_H

#include <optional>
#include <string>

#include "target_agent_prot_common_definitions.pb.h"

namespace TargetAgent {
namespace Protocol {

// Reads a message type of the wire enumeration MessageType, written as a number or as an
// enumerator name. The names come from the generated enumeration helpers, which a plugin
// resolves against the agent executable and a host tool links itself; this library carries
// no copy of them.
class MessageTypeParser {
public:
    enum class Spelling {
        // As a configuration file gives it: digits, at most two of them ("7", "07"), or an
        // enumerator name exactly as declared ("MSG_TYPE_7", "MSG_TYPE_RESOURCE_MONITOR").
        kExact,
        // As people type it on a command line: any number of digits ("007"), names in any
        // case and with or without the "MSG_TYPE_" prefix ("msg_type_7", "resource_monitor").
        kLenient,
    };

    // The enumerator that `text` names; nothing when it names none.
    static std::optional<CommonDefinitions::MessageType> parse(const std::string& text,
                                                               Spelling spelling);

private:
    static std::optional<CommonDefinitions::MessageType> parseNumber(const std::string& digits,
                                                                     Spelling spelling);
    static std::optional<CommonDefinitions::MessageType> parseName(const std::string& name,
                                                                   Spelling spelling);
};

}  // namespace Protocol
}  // namespace TargetAgent

#endif
