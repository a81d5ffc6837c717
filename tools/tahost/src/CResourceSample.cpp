#include "CResourceSample.h"

#include <cmath>
#include <cstdlib>

namespace TargetAgent {
namespace HostTool {

namespace {
// The blanks of the "C" locale, whatever locale the process runs in.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The number that fills text[begin, end) exactly; "12.5%" is a percentage, still a number.
bool parseNumber(const std::string& text, size_t begin, size_t end, double& value) {
    // strtod would skip blanks and read the next word as the value of an empty one.
    if (begin >= end || isBlank(text[begin])) return false;
    const char* start = text.c_str() + begin;
    char* stop = nullptr;
    value = std::strtod(start, &stop);
    if (stop == start) return false;
    if (stop < text.c_str() + end && *stop == '%') ++stop;
    return stop == text.c_str() + end && std::isfinite(value);
}
}  // namespace

void CResourceSample::forEach(const std::string& payload, const Visitor& visit) {
    size_t pos = 0;
    while (pos < payload.size()) {
        while (pos < payload.size() && isBlank(payload[pos])) ++pos;
        size_t end = pos;
        while (end < payload.size() && !isBlank(payload[end])) ++end;
        const std::string_view word(payload.data() + pos, end - pos);
        const size_t equals = word.find('=');
        double value = 0;
        if (equals != std::string_view::npos && equals != 0 &&
            parseNumber(payload, pos + equals + 1, end, value))
            visit(word.substr(0, equals), value);
        pos = end;
    }
}

CResourceSample::Values CResourceSample::parse(const std::string& payload) {
    Values values;
    forEach(payload, [&](std::string_view key, double value) {
        values.emplace_back(std::string(key), value);
    });
    return values;
}

}  // namespace HostTool
}  // namespace TargetAgent
