/*
 * Translates between message type numbers and their schema names, in both directions. Numbers
 * going out are checked against the generated enumerations and get a placeholder name if unknown;
 * text coming in goes through the shared parser, and failures become usage errors.
 */
#include "CMessageTypeNames.h"

#include <cctype>

#include "CToolError.h"
#include "MessageTypeParser.h"
#include "target_agent_prot_common_definitions.pb.h"
#include "target_agent_prot_ctrl.pb.h"

namespace TargetAgent {
namespace HostTool {

namespace CommonDefinitions = Protocol::CommonDefinitions;
namespace Ctrl = Protocol::Ctrl;
using Protocol::MessageTypeParser;

std::string CMessageTypeNames::typeName(int type) {
    // Checked before the cast, because protobuf has no name for a number outside the enumeration
    // and would return an empty string.
    if (!CommonDefinitions::MessageType_IsValid(type))
        return "UNKNOWN_TYPE_" + std::to_string(type);
    return CommonDefinitions::MessageType_Name(static_cast<CommonDefinitions::MessageType>(type));
}

std::string CMessageTypeNames::controlIdName(int id) {
    if (!Ctrl::ProtHandlerCtrlMessageId_IsValid(id)) return "UNKNOWN_ID_" + std::to_string(id);
    return Ctrl::ProtHandlerCtrlMessageId_Name(static_cast<Ctrl::ProtHandlerCtrlMessageId>(id));
}

int CMessageTypeNames::parseType(const std::string& text) {
    if (text.empty()) throw CToolError::usage("empty message type");
    const auto type = MessageTypeParser::parse(text, MessageTypeParser::Spelling::kLenient);
    if (type) return *type;
    // The first character picks the message: "55" was meant as a number, so just the valid numbers
    // are listed; other text also gets a sample name.
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        throw CToolError::usage("bad message type '" + text +
                                "': valid numbers are 0 to 20 and 99");
    throw CToolError::usage("bad message type '" + text +
                            "': use a number (0 to 20, 99) or a name such as "
                            "MSG_TYPE_RESOURCE_MONITOR");
}

std::set<int> CMessageTypeNames::parseTypeList(const std::string& text) {
    std::set<int> types;
    size_t start = 0;
    // The bound includes text.size() so that an empty item at the end is still parsed, and
    // rejected. For "2," the comma at 1 moves start to 2, the size of the text, and parseType("")
    // throws.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        types.insert(parseType(text.substr(start, end - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return types;
}

}  // namespace HostTool
}  // namespace TargetAgent
