/*
 * Converts between raw bytes and hex text; decode accepts both forms encode writes.
 */
#include "CHexCodec.h"

#include <cctype>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string CHexCodec::encode(const std::string& bytes, bool spaced) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * (spaced ? 3 : 2));
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (spaced && i > 0) text += ' ';
        // Without the unsigned cast a byte from 0x80 up could be negative, and the shift would
        // give an index outside kDigits.
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string CHexCodec::decode(const std::string& text) {
    std::string bytes;
    size_t i = 0;
    // The prefix counts only at the very start; after a leading blank its x is reported as a bad
    // digit.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
    int high = -1;
    size_t highPosition = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Blanks may separate bytes but not split one: "1f 2a" gives two bytes, "1 f" fails at
            // position 1.
            if (high >= 0)
                throw CToolError::data("bad hex: lone digit at position " +
                                       std::to_string(highPosition + 1));
            continue;
        }
        const int value = digitValue(c);
        if (value < 0)
            throw CToolError::data("bad hex: '" + std::string(1, c) + "' at position " +
                                   std::to_string(i + 1) + " is not a hex digit");
        if (high < 0) {
            high = value;
            highPosition = i;
        } else {
            bytes += static_cast<char>((high << 4) | value);
            high = -1;
        }
    }
    // Catches a digit left over at the end: "0x1f a" fails at position 6, counted from 1 with the
    // prefix included.
    if (high >= 0)
        throw CToolError::data("bad hex: odd number of digits (lone digit at position " +
                               std::to_string(highPosition + 1) + ")");
    return bytes;
}

}  // namespace HostTool
}  // namespace TargetAgent
