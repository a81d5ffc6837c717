#ifndef TARGET_AGENT_TESTS_HEX_BYTES_H
#define TARGET_AGENT_TESTS_HEX_BYTES_H

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace TargetAgent {
namespace Testing {

// "0A 08 05" -> the three bytes; blanks between the digit pairs are optional.
inline std::string fromHex(const std::string& text) {
    std::string bytes;
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hex digit in: " + text);
        digits.push_back(c);
        if (digits.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits in: " + text);
    return bytes;
}

// The bytes as "0A 08 05", for readable assertion messages.
inline std::string toHex(const std::string& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", c);
        text += pair;
    }
    return text;
}

}  // namespace Testing
}  // namespace TargetAgent

#endif
