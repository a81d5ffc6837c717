#ifndef TARGET_AGENT_TESTS_AGENT_PROCESS_H
#define TARGET_AGENT_TESTS_AGENT_PROCESS_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// Runs the real target-agent binary in a fresh working directory.
//
// Ports 1235 and 1223 are fixed, so only one agent may run at a time in a network namespace:
// start() takes a lock of the namespace (the abstract socket name target-agent-fixed-ports)
// that is held until the agent has exited. This serialises agents across test processes as
// well as within one; agents in network namespaces of their own run side by side.
class AgentProcess {
public:
    // An empty workDir makes a new scratch directory, removed by the destructor (kept when
    // the environment variable TA_KEEP_TEST_DIRS is set).
    explicit AgentProcess(std::string workDir = "");
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    const std::string& workDir() const { return mWorkDir; }
    std::string path(const std::string& relative) const { return mWorkDir + "/" + relative; }
    void writeFile(const std::string& relative, const std::string& content) const;
    void writeConf(const std::string& xml) const { writeFile("conf.xml", xml); }

    // Starts the agent with the given arguments; stdout and stderr go to files in workDir.
    // `hostPort` (when non-zero) makes start() wait until the agent listens on it; the
    // time-out is generous because sanitizer builds on a loaded machine start slowly.
    bool start(const std::vector<std::string>& args = {}, unsigned short hostPort = 0,
               int timeoutMs = kEventTimeoutMs);
    bool running();
    pid_t pid() const { return mProcess.pid(); }

    // Runs the agent as a daemon (`--daemon --pidfile=<workDir>/agent.pid` after `args`): waits
    // for the launching process to exit with 0, for the pid file and for the daemon to listen on
    // `hostPort`. The fixed ports stay locked until stopDaemon() or the destructor ended it.
    bool startDaemon(const std::vector<std::string>& args, unsigned short hostPort);
    // Sends SIGTERM to the daemon named in the pid file; true once it is gone.
    bool stopDaemon(int timeoutMs = kEventTimeoutMs);
    pid_t daemonPid() const { return mDaemonPid; }

    // Runs this executable instead of the build tree's agent (an installed copy, say).
    void setBinary(const std::string& binary) { mBinary = binary; }
    // From the next start(): standard output and error into a pipe of `capacity` bytes that
    // nobody reads while the agent runs (see ChildProcess).
    void setUnreadPipeOutput(size_t capacity) { mProcess.setUnreadPipeOutput(capacity); }
    size_t pipeBytesWaiting() const { return mProcess.pipeBytesWaiting(); }
    // Extra environment variables for the agent, applied by the next start().
    void setEnvironment(const std::string& name, const std::string& value);
    // Takes the lock of the fixed ports now (start() takes it otherwise), so that
    // a test can occupy a fixed port itself before the agent starts. Held until the agent exits.
    bool lockFixedPorts();

    // Sends `signal` and waits for the exit. Returns the exit code, 128 + signal number when
    // the process died by a signal, or -1 when it had to be killed after the time-out.
    int stop(int signal = 15, int timeoutMs = kEventTimeoutMs);
    // Waits for the process to exit by itself; same results as stop().
    int waitExit(int timeoutMs = kEventTimeoutMs);

    std::string stdoutText() const;
    std::string stderrText() const;
    // In the sanitizer builds: the agent's first sanitizer report on stderr, empty when there
    // is none. Once the agent has ended (seen by waitExit(), stop() or running()), a
    // non-empty report is flagged as a test failure.
    std::string sanitizerReport() const;
    std::string logText() const;  // ta.log in the working directory
    bool waitForStdout(const std::string& needle, int timeoutMs = kEventTimeoutMs) const;
    bool waitForLog(const std::string& needle, int timeoutMs = kEventTimeoutMs) const;
    // Number of occurrences of needle in ta.log.
    size_t countInLog(const std::string& needle) const;
    // The agent's threads as they are now, name by thread id; empty when it is not running.
    std::map<pid_t, std::string> threads() const;

    // Runs the agent to completion (for informational options).
    struct Result {
        int exitCode;
        std::string out;
        std::string err;
    };
    static Result runToCompletion(const std::vector<std::string>& args,
                                  int timeoutMs = kEventTimeoutMs);

    static std::string agentBinary();
    static std::string pluginDir();      // sample plugins built with the agent
    static std::string testPluginDir();  // small plugins built by the test tree
    static bool isListening(unsigned short port);
    static bool waitListening(unsigned short port, int timeoutMs = kEventTimeoutMs);
    static std::string readFile(const std::string& path) { return ChildProcess::readFile(path); }

private:
    // What follows the end of the agent: the fixed ports are free, a sanitizer report fails.
    void noteExit();
    void releaseLock();
    bool waitUntilServing(unsigned short hostPort, int timeoutMs);
    bool daemonGone() const;

    std::unique_ptr<ScratchDir> mScratchDir;
    std::string mWorkDir;
    ChildProcess mProcess;
    bool mExitNoted = true;
    int mLockFd = -1;
    ChildProcess::Environment mEnvironment;
    std::string mBinary;
    pid_t mDaemonPid = -1;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
