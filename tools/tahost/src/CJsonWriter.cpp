/*
 * Turns C++ values into JSON text and strings them together as the fields of one object. The typed
 * methods first render their value, through the static quote() or number() where it needs that,
 * and then pass it to add(), the single place that writes keys and commas. Fields collect in mBody
 * without the braces, and since add() returns the writer itself, calls can be chained.
 */
#include "CJsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CUtf8.h"

namespace TargetAgent {
namespace HostTool {

std::string CJsonWriter::quote(const std::string& text) {
    std::string json = "\"";
    json.reserve(text.size() + 2);
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        switch (c) {
            case '"':
                json += "\\\"";
                ++pos;
                continue;
            case '\\':
                json += "\\\\";
                ++pos;
                continue;
            case '\n':
                json += "\\n";
                ++pos;
                continue;
            case '\r':
                json += "\\r";
                ++pos;
                continue;
            case '\t':
                json += "\\t";
                ++pos;
                continue;
            case '\b':
                json += "\\b";
                ++pos;
                continue;
            case '\f':
                json += "\\f";
                ++pos;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
            ++pos;
            continue;
        }
        const size_t length = CUtf8::sequenceLength(text, pos);
        // Skipping just one byte lets decoding pick up again at the next one, so a valid character
        // after a bad byte survives.
        if (length == 0) {
            json += "\\ufffd";
            ++pos;
            continue;
        }
        json.append(text, pos, length);
        pos += length;
    }
    json += '"';
    return json;
}

std::string CJsonWriter::number(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Seventeen significant digits identify every double, so this is the fallback when no shorter
    // form does. For 0.1 it reads 0.10000000000000001, but the loop below already succeeds at
    // precision 1 with 0.1.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    // Prefer the shortest form that reads back to the same value.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return buffer;
}

CJsonWriter& CJsonWriter::add(const std::string& key, const std::string& json) {
    // An empty body means this is the first field, which takes no comma. Keys are not compared, so
    // one added twice appears twice.
    if (!mBody.empty()) mBody += ',';
    mBody += quote(key);
    mBody += ':';
    mBody += json;
    return *this;
}

CJsonWriter& CJsonWriter::text(const std::string& key, const std::string& value) {
    return add(key, quote(value));
}

CJsonWriter& CJsonWriter::integer(const std::string& key, int64_t value) {
    return add(key, std::to_string(value));
}

CJsonWriter& CJsonWriter::unsignedInteger(const std::string& key, uint64_t value) {
    return add(key, std::to_string(value));
}

CJsonWriter& CJsonWriter::real(const std::string& key, double value) {
    return add(key, number(value));
}

CJsonWriter& CJsonWriter::fixed(const std::string& key, double value, int decimals) {
    if (!std::isfinite(value)) return add(key, "null");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return add(key, buffer);
}

CJsonWriter& CJsonWriter::boolean(const std::string& key, bool value) {
    return add(key, value ? "true" : "false");
}

CJsonWriter& CJsonWriter::raw(const std::string& key, const std::string& json) {
    return add(key, json);
}

}  // namespace HostTool
}  // namespace TargetAgent
