/*
 * Forks and execs one program at a time and gives tests its output and exit code. start() sets
 * mPid, which stays positive until collectExit() or a timed-out waitExit() has reaped the child,
 * and that alone decides whether a child counts as running. Output goes to two files, or to one
 * pipe whose text is fetched when the child is reaped, so pipe text needs a call to running(),
 * waitExit() or stop() first.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

namespace {

// Signals are mapped above 128 as shells do: a child ended by SIGKILL (9) gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// In the child, between fork and exec: only calls that are safe there.
void redirect(const char* path, int flags, int target) {
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) _exit(126);
    ::dup2(fd, target);
    ::close(fd);
}

}  // namespace

ChildProcess::ChildProcess(std::string stdoutPath, std::string stderrPath)
    : mStdoutPath(std::move(stdoutPath)), mStderrPath(std::move(stderrPath)) {}

ChildProcess::~ChildProcess() {
    if (mPid > 0) stop(SIGKILL, 5000);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& workDir,
                         const Environment& environment) {
    if (argv.empty() || mPid > 0) return false;
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    mExitCode = -1;
    int pipeEnds[2] = {-1, -1};
    if (mPipeCapacity > 0) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
        ::fcntl(pipeEnds[1], F_SETPIPE_SZ, static_cast<int>(mPipeCapacity));
        mPipeText.clear();
    }
    mPid = ::fork();
    if (mPid < 0) return false;
    if (mPid == 0) {
        // The output files are opened after this chdir, while readFile() opens them from the
        // parent's directory, so relative output paths match only when `workDir` is empty.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) _exit(126);
        // The pipe's own descriptors close at exec, but the copies made by dup2 do not, so the
        // program keeps just 1 and 2.
        if (pipeEnds[1] >= 0) {
            ::dup2(pipeEnds[1], 1);
            ::dup2(pipeEnds[1], 2);
        } else {
            redirect(mStdoutPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 1);
            redirect(mStderrPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 2);
        }
        redirect("/dev/null", O_RDONLY, 0);
        for (const auto& variable : environment)
            ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        ::execv(arguments[0], arguments.data());
        // Reached only when execv fails. start() has returned true by then, so a missing program
        // shows up as exit code 127, and a failed chdir or redirect as 126.
        _exit(127);
    }
    // The parent gives up its write end, as the pipe reaches end of file only when every write end
    // is closed.
    if (pipeEnds[1] >= 0) {
        ::close(pipeEnds[1]);
        mPipeRead = pipeEnds[0];
    }
    return true;
}

size_t ChildProcess::pipeBytesWaiting() const {
    int bytes = 0;
    if (mPipeRead < 0 || ::ioctl(mPipeRead, FIONREAD, &bytes) != 0) return 0;
    return static_cast<size_t>(bytes);
}

// Non-blocking, so that a grandchild still holding the write end cannot keep the read waiting; the
// loop ends at end of file or when the pipe is empty.
void ChildProcess::collectPipe() {
    if (mPipeRead < 0) return;
    ::fcntl(mPipeRead, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(mPipeRead, buffer, sizeof buffer)) > 0;)
        mPipeText.append(buffer, static_cast<size_t>(got));
    ::close(mPipeRead);
    mPipeRead = -1;
}

bool ChildProcess::collectExit() {
    // Also keeps -1 away from waitpid, which would take it as any child of this process.
    if (mPid <= 0) return true;
    int status = 0;
    if (::waitpid(mPid, &status, WNOHANG) != mPid) return false;
    mExitCode = exitCodeOf(status);
    mPid = -1;
    collectPipe();
    return true;
}

bool ChildProcess::running() { return !collectExit(); }

int ChildProcess::waitExit(int timeoutMs) {
    if (mPid <= 0) return mExitCode;
    if (!waitUntil([this] { return collectExit(); }, timeoutMs)) {
        ::kill(mPid, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it reaps the child, and -1 is reported
        // instead of 137 to mark the time-out.
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        mExitCode = -1;
        collectPipe();
    }
    return mExitCode;
}

int ChildProcess::stop(int signal, int timeoutMs) {
    // The check matters: kill with pid -1 would signal every process this one may signal.
    if (mPid > 0) ::kill(mPid, signal);
    return waitExit(timeoutMs);
}

std::string ChildProcess::findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string ChildProcess::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ChildProcess::stdoutText() const {
    // In pipe mode both streams share one text, which holds nothing of the current run until its
    // exit is collected.
    return mPipeCapacity > 0 ? mPipeText : readFile(mStdoutPath);
}
std::string ChildProcess::stderrText() const {
    return mPipeCapacity > 0 ? mPipeText : readFile(mStderrPath);
}

bool ChildProcess::waitForStdout(const std::string& needle, int timeoutMs) const {
    return waitUntil([&] { return stdoutText().find(needle) != std::string::npos; }, timeoutMs);
}

bool ChildProcess::waitForStderr(const std::string& needle, int timeoutMs) const {
    return waitUntil([&] { return stderrText().find(needle) != std::string::npos; }, timeoutMs);
}

}  // namespace Testing
}  // namespace TargetAgent
