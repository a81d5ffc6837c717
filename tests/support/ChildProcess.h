#ifndef TARGET_AGENT_TESTS_CHILD_PROCESS_H
#define TARGET_AGENT_TESTS_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace Testing {

// A program run as a child process: standard input from /dev/null, standard output and error
// into files that the test reads while it runs and after it has ended. A child still running
// when the object goes is killed.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildProcess(std::string stdoutPath, std::string stderrPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // From the next start(): standard output and error go into one pipe of `capacity` bytes
    // that nobody reads while the child runs (the console of a reader that has stopped).
    // Once the child has ended, stdoutText() and stderrText() give what the pipe held.
    void setUnreadPipeOutput(size_t capacity) { mPipeCapacity = capacity; }
    // Bytes waiting in that pipe.
    size_t pipeBytesWaiting() const;

    // Runs argv[0] with the other arguments, in `workDir` (this process's when empty), with
    // `environment` added to this process's. The output files are truncated.
    bool start(const std::vector<std::string>& argv, const std::string& workDir = "",
               const Environment& environment = {});
    // False once the child has exited; its exit is then collected, for exitCode().
    bool running();
    pid_t pid() const { return mPid; }

    // Waits for the child to end. Returns its exit code, 128 + the signal number when a signal
    // ended it, or -1 when there was no child or it had to be killed after the time-out.
    int waitExit(int timeoutMs);
    // Sends `signal`, then waits as waitExit() does.
    int stop(int signal, int timeoutMs);

    std::string stdoutText() const;
    std::string stderrText() const;
    // Waits until the output holds `needle`.
    bool waitForStdout(const std::string& needle, int timeoutMs) const;
    bool waitForStderr(const std::string& needle, int timeoutMs) const;

    // The program's path as the shell would find it on PATH; empty when it is not installed.
    static std::string findProgram(const std::string& name);
    // A whole file as it is now; empty when it does not exist.
    static std::string readFile(const std::string& path);

private:
    // Collects the child's exit without waiting; true when it has ended.
    bool collectExit();

    // Reads what the unread pipe holds, once the child has ended.
    void collectPipe();

    std::string mStdoutPath;
    std::string mStderrPath;
    size_t mPipeCapacity = 0;
    int mPipeRead = -1;
    std::string mPipeText;
    pid_t mPid = -1;
    int mExitCode = -1;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
