/*
 * Decides whether a plugin may declare the configured message type: the shared parser reads the
 * text, then the agent's own types are refused. type is written only on success and error only on
 * failure.
 */
#include "MessageTypeProperty.h"

#include "MessageTypeParser.h"

namespace TargetAgent {
namespace Plugins {

namespace {
const int kHighestPluginType = 20;
}  // namespace

bool parseMessageTypeProperty(const std::string& text, PluginInterface::MessageType& type,
                              std::string& error) {
    using Protocol::MessageTypeParser;
    const auto parsed = MessageTypeParser::parse(text, MessageTypeParser::Spelling::kExact);
    // An empty optional compares unequal to a value, so unreadable text goes on to the next test.
    if (parsed == Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL) {
        error = "type 3 carries the agent's control messages and cannot be declared by a plugin";
        return false;
    }
    // The calibration type 99 is the agent's own as well.
    if (!parsed || *parsed > kHighestPluginType) {
        error = "expected a number 0 to 20 or a name such as MSG_TYPE_7";
        return false;
    }
    type = *parsed;
    return true;
}

}  // namespace Plugins
}  // namespace TargetAgent
