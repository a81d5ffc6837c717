#ifndef TARGET_AGENT_TESTS_TAHOST_PROCESS_H
#define TARGET_AGENT_TESTS_TAHOST_PROCESS_H

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// Runs the tahost binary as a child process; stdout and stderr go to files in a scratch
// directory that is removed with the object.
class TahostProcess {
public:
    TahostProcess();

    bool start(const std::vector<std::string>& args);
    // Exit code, 128 + signal for a signal death, -1 when it had to be killed at the time-out.
    int waitExit(int timeoutMs = kEventTimeoutMs);
    int stop(int signal = 15, int timeoutMs = kEventTimeoutMs);

    std::string out() const { return mProcess.stdoutText(); }
    std::string err() const { return mProcess.stderrText(); }
    bool waitForErr(const std::string& needle, int timeoutMs = kEventTimeoutMs) const;
    bool waitForOut(const std::string& needle, int timeoutMs = kEventTimeoutMs) const;
    // Non-empty lines of stdout.
    std::vector<std::string> outLines() const;

    const std::string& dir() const { return mDir.path(); }

    struct Result {
        int code;
        std::string out;
        std::string err;
        std::vector<std::string> lines;
    };
    static Result run(const std::vector<std::string>& args, int timeoutMs = kEventTimeoutMs);

private:
    ScratchDir mDir;
    ChildProcess mProcess;
};

// The text of a field in a one-line JSON object ("type" -> "99", "text" -> "\"hi\""), or ""
// when the line has no such field; good enough for the flat objects tahost prints.
std::string jsonField(const std::string& line, const std::string& key);
// The line without its "received" field (the part that differs between monitor and dump).
std::string withoutField(const std::string& line, const std::string& key);

}  // namespace Testing
}  // namespace TargetAgent

#endif
