#ifndef TARGET_AGENT_TESTS_FAULTS_LOG_TEXT_H
#define TARGET_AGENT_TESTS_FAULTS_LOG_TEXT_H

#include <initializer_list>
#include <string>

namespace TargetAgent {
namespace Testing {

// True when every needle occurs in `text`, each after the previous one.
inline bool appearInOrder(const std::string& text, std::initializer_list<std::string> needles) {
    size_t at = 0;
    for (const std::string& needle : needles) {
        at = text.find(needle, at);
        if (at == std::string::npos) return false;
        at += needle.size();
    }
    return true;
}

// The whole line of `text` that holds `needle` (the first one), empty when there is none.
inline std::string lineWith(const std::string& text, const std::string& needle,
                            const std::string& alsoNeedle = "") {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos &&
            (alsoNeedle.empty() || line.find(alsoNeedle) != std::string::npos))
            return line;
        start = end + 1;
    }
    return "";
}

}  // namespace Testing
}  // namespace TargetAgent

#endif
