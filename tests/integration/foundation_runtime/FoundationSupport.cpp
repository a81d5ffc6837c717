/*
 * Runs the agent from start to clean stop, and turns log text into lines that tests can search by
 * exact text or cut into sections.
 */
#include "FoundationSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <sstream>

namespace TargetAgent {
namespace Testing {

std::vector<LogLine> parseLogLines(const std::string& output) {
    // Group 2 is only the optional suffix inside group 1, so the text is group 3: after the time
    // stamp, "TargetAgent.Core: a: b" gives logger "TargetAgent.Core" and text "a: b".
    static const std::regex form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (TargetAgent(\.\w+)?): (.*)$)");
    std::vector<LogLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_match(line, match, form))
            lines.push_back(LogLine{match[1], match[3]});
        else
            lines.push_back(LogLine{"", line});
    }
    return lines;
}

std::vector<LogLine> logSection(const std::vector<LogLine>& lines, const std::string& firstText,
                                const std::string& lastText) {
    auto isText = [](const std::string& text) {
        return [&text](const LogLine& line) { return line.text == text; };
    };
    auto first = std::find_if(lines.begin(), lines.end(), isText(firstText));
    if (first == lines.end()) return {};
    // The search starts at the first match itself, so equal texts give a section of one line; a
    // missing end gives an empty section, not the rest of the log.
    auto last = std::find_if(first, lines.end(), isText(lastText));
    if (last == lines.end()) return {};
    return std::vector<LogLine>(first, last + 1);
}

bool containsText(const std::vector<LogLine>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const LogLine& line) { return line.text == text; });
}

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "[" << line.logger << "] " << line.text;
}

const char* const kStartupLine = "Target Agent->Zelk Protocol Version\t4477\t\n";

// A failed ASSERT returns from this helper only; the calling test runs on unless it checks for a
// fatal failure.
void runThroughStartUp(AgentProcess& agent, const std::string& conf) {
    agent.writeConf(conf);
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForStdout(kStartupLine));
    ASSERT_EQ(agent.stop(), 0);
}

}  // namespace Testing
}  // namespace TargetAgent
