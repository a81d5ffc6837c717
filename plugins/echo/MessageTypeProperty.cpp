/*
 * Turns the text of a message type property into a type number that a plugin may declare. It takes
 * two full names, a numbered name or a bare number, reduces each to one integer with -1 for
 * unusable text, and then applies the control type and range checks once. The caller's type
 * changes only on success and the error text only on refusal.
 */
#include "MessageTypeProperty.h"

namespace TargetAgent {
namespace Plugins {

namespace {

const int kHighestPluginType = 20;
const char kNumberedPrefix[] = "MSG_TYPE_";

// Digits only, at most two of them, so that no overflow or sign slips through.
bool parseSmallNumber(const std::string& digits, int& value) {
    if (digits.empty() || digits.size() > 2) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool parseMessageTypeProperty(const std::string& text, PluginInterface::MessageType& type,
                              std::string& error) {
    int value = -1;
    const std::string prefix = kNumberedPrefix;
    if (text == "MSG_TYPE_RESOURCE_MONITOR") {
        value = Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR;
    } else if (text == "MSG_TYPE_PROT_HANDLER_CTRL") {
        value = Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL;
    } else if (text.compare(0, prefix.size(), prefix) == 0) {
        // MSG_TYPE_2 and MSG_TYPE_3 are not enumerator names: those types have their own.
        const std::string digits = text.substr(prefix.size());
        // Converting back refuses leading zeros: "MSG_TYPE_07" parses to 7, whose text "7" differs
        // from "07". A bare "07" has no such check and means 7.
        if (!parseSmallNumber(digits, value) || std::to_string(value) != digits || value == 2 ||
            value == 3)
            value = -1;
    } else if (!parseSmallNumber(text, value)) {
        // A failed parse can leave a partial value behind, such as 1 for "1x", which would pass
        // the range check below.
        value = -1;
    }
    if (value == Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL) {
        error = "type 3 carries the agent's control messages and cannot be declared by a plugin";
        return false;
    }
    if (value < 0 || value > kHighestPluginType) {
        error = "expected a number 0 to 20 or a name such as MSG_TYPE_7";
        return false;
    }
    type = static_cast<PluginInterface::MessageType>(value);
    return true;
}

}  // namespace Plugins
}  // namespace TargetAgent
