#ifndef TARGET_AGENT_TESTS_FOUNDATION_LOG_LINES_H
#define TARGET_AGENT_TESTS_FOUNDATION_LOG_LINES_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace Testing {

// One output line of the agent's logging: "YYYY-MM-DD hh:mm:ss <logger>: <text>".
struct LogLine {
    std::string logger;
    std::string text;
    bool operator==(const LogLine& other) const {
        return logger == other.logger && text == other.text;
    }
};

// Splits log output into lines; a line that does not have the agent's form is kept with an
// empty logger and its whole content as text, so that comparisons show it.
std::vector<LogLine> parseLogLines(const std::string& output);

// The lines from the first with `firstText` up to and including the next with `lastText`.
std::vector<LogLine> logSection(const std::vector<LogLine>& lines, const std::string& firstText,
                                const std::string& lastText);

bool containsText(const std::vector<LogLine>& lines, const std::string& text);

std::ostream& operator<<(std::ostream& out, const LogLine& line);

}  // namespace Testing
}  // namespace TargetAgent

#endif
