#ifndef TARGET_AGENT_TESTS_FOUNDATION_SUPPORT_H
#define TARGET_AGENT_TESTS_FOUNDATION_SUPPORT_H

#include <string>
#include <vector>

#include "AgentProcess.h"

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

extern const char* const kStartupLine;

// Starts the agent on `conf`, waits for the start-up line and stops it with SIGTERM, expecting
// exit code 0. The start-up runs to its end before a termination request is taken, so the
// whole start-up sequence is logged.
void runThroughStartUp(AgentProcess& agent, const std::string& conf);

}  // namespace Testing
}  // namespace TargetAgent

#endif
