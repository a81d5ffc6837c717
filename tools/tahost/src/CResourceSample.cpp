#include "CResourceSample.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace TargetAgent {
namespace HostTool {

namespace {
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    if (*end == '%') ++end;  // "cpu=12.5%" is a percentage, still a number
    return *end == '\0' && std::isfinite(value);
}
}  // namespace

CResourceSample::Values CResourceSample::parse(const std::string& payload) {
    Values values;
    size_t pos = 0;
    while (pos < payload.size()) {
        while (pos < payload.size() && std::isspace(static_cast<unsigned char>(payload[pos])))
            ++pos;
        size_t end = pos;
        while (end < payload.size() && !std::isspace(static_cast<unsigned char>(payload[end])))
            ++end;
        const std::string word = payload.substr(pos, end - pos);
        pos = end;
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        double value = 0;
        if (parseNumber(word.substr(equals + 1), value))
            values.emplace_back(word.substr(0, equals), value);
    }
    return values;
}

}  // namespace HostTool
}  // namespace TargetAgent
