#ifndef TARGET_AGENT_TESTS_TAHOST_PROCESS_H
#define TARGET_AGENT_TESTS_TAHOST_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace TargetAgent {
namespace Testing {

// Runs the tahost binary as a child process; stdout and stderr go to files in a temporary
// directory that is removed with the object.
class TahostProcess {
public:
    TahostProcess();
    ~TahostProcess();
    TahostProcess(const TahostProcess&) = delete;
    TahostProcess& operator=(const TahostProcess&) = delete;

    bool start(const std::vector<std::string>& args);
    // Exit code, 128 + signal for a signal death, -1 when it had to be killed at the time-out.
    int waitExit(int timeoutMs = 20000);
    int stop(int signal = 15, int timeoutMs = 10000);

    std::string out() const;
    std::string err() const;
    bool waitForErr(const std::string& needle, int timeoutMs = 10000) const;
    bool waitForOut(const std::string& needle, int timeoutMs = 10000) const;
    // Non-empty lines of stdout.
    std::vector<std::string> outLines() const;

    const std::string& dir() const { return mDir; }

    struct Result {
        int code;
        std::string out;
        std::string err;
        std::vector<std::string> lines;
    };
    static Result run(const std::vector<std::string>& args, int timeoutMs = 20000);

private:
    std::string mDir;
    pid_t mPid = -1;
};

// The text of a field in a one-line JSON object ("type" -> "99", "text" -> "\"hi\""), or ""
// when the line has no such field; good enough for the flat objects tahost prints.
std::string jsonField(const std::string& line, const std::string& key);
// The line without its "received" field (the part that differs between monitor and dump).
std::string withoutField(const std::string& line, const std::string& key);

}  // namespace Testing
}  // namespace TargetAgent

#endif
