/*
 * Turns text into a message type along one of two paths: text made only of digits is read as a
 * number, and anything else, the empty string included, is looked up as a name. The spelling sets
 * how strict each path is. Both end in the generated enumeration helpers, so an undeclared number
 * or name yields nothing.
 */
#include "MessageTypeParser.h"

#include <algorithm>
#include <cctype>

namespace TargetAgent {
namespace Protocol {

namespace {

using CommonDefinitions::MessageType;

const char kNamePrefix[] = "MSG_TYPE_";
const size_t kMostExactDigits = 2;
// Above every enumerator; digits beyond it cannot make a valid type, only an overflow.
const int kBeyondEveryType = 1000;

// The cast matters for bytes above 127: as a negative char they would be undefined input for
// isdigit.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

std::string upperCase(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::optional<MessageType> enumeratorNamed(const std::string& name) {
    MessageType type;
    if (!CommonDefinitions::MessageType_Parse(name, &type)) return std::nullopt;
    return type;
}

}  // namespace

std::optional<MessageType> MessageTypeParser::parse(const std::string& text, Spelling spelling) {
    return allDigits(text) ? parseNumber(text, spelling) : parseName(text, spelling);
}

std::optional<MessageType> MessageTypeParser::parseNumber(const std::string& digits,
                                                          Spelling spelling) {
    if (spelling == Spelling::kExact && digits.size() > kMostExactDigits) return std::nullopt;
    int value = 0;
    for (char digit : digits) {
        value = value * 10 + (digit - '0');
        // Tested after each digit, so value never passes 9999 and cannot overflow, however long
        // the text; leading zeros do no harm.
        if (value >= kBeyondEveryType) return std::nullopt;
    }
    if (!CommonDefinitions::MessageType_IsValid(value)) return std::nullopt;
    return static_cast<MessageType>(value);
}

std::optional<MessageType> MessageTypeParser::parseName(const std::string& name,
                                                        Spelling spelling) {
    if (spelling == Spelling::kExact) return enumeratorNamed(name);
    const std::string upper = upperCase(name);
    // "resource_monitor" is not found as RESOURCE_MONITOR, so the second lookup tries
    // MSG_TYPE_RESOURCE_MONITOR.
    if (const auto type = enumeratorNamed(upper)) return type;
    return enumeratorNamed(kNamePrefix + upper);
}

}  // namespace Protocol
}  // namespace TargetAgent
