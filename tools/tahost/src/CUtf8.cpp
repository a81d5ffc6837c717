/*
 * Decodes UTF-8 one sequence at a time; the printable test steps through the text by the lengths
 * the decoder returns and stops at the first 0, which would otherwise keep it at the same byte
 * forever.
 */
#include "CUtf8.h"

namespace TargetAgent {
namespace HostTool {

size_t CUtf8::sequenceLength(const std::string& text, size_t pos) {
    // `pos` must be below text.size(): the unsigned subtraction would wrap past the end, and the
    // lead byte is read before `available` is checked.
    const size_t available = text.size() - pos;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned int codePoint;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (available < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
        codePoint = (codePoint << 6) | (at(i) & 0x3f);
    }
    // Indexed by length, the lowest code point that needs it: e0 80 80 decodes to 0, below 0x800,
    // and is refused.
    static const unsigned int kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[length] || codePoint > 0x10ffff) return 0;
    if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 0;
    return length;
}

bool CUtf8::isPrintable(const std::string& text) {
    if (text.empty()) return false;
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0x7f) return false;
        const size_t length = sequenceLength(text, pos);
        if (length == 0) return false;
        // C1 control characters (U+0080 to U+009F) are not text either.
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[pos + 1]) < 0xa0)
            return false;
        pos += length;
    }
    return true;
}

}  // namespace HostTool
}  // namespace TargetAgent
