#include "AgentProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TargetAgent {
namespace Testing {

namespace {
using Clock = std::chrono::steady_clock;

bool pollUntil(int timeoutMs, const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string makeTempDir() {
    char pattern[] = "/tmp/ta-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}
}  // namespace

AgentProcess::AgentProcess(std::string workDir)
    : mWorkDir(std::move(workDir)), mOwnsDir(false), mPid(-1), mLockFd(-1) {
    if (mWorkDir.empty()) {
        mWorkDir = makeTempDir();
        mOwnsDir = true;
    }
}

AgentProcess::~AgentProcess() {
    if (mPid > 0) stop(SIGKILL, 5000);
    releaseLock();
    if (mOwnsDir && std::getenv("TA_KEEP_TEST_DIRS") == nullptr) {
        std::string command = "rm -rf '" + mWorkDir + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
}

void AgentProcess::writeFile(const std::string& relative, const std::string& content) const {
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string AgentProcess::agentBinary() { return TA_AGENT_BINARY; }
std::string AgentProcess::pluginDir() { return TA_PLUGIN_DIR; }
std::string AgentProcess::testPluginDir() { return TA_TEST_PLUGIN_DIR; }

bool AgentProcess::start(const std::vector<std::string>& args, unsigned short hostPort,
                         int timeoutMs) {
    if (!lockFixedPorts()) return false;
    std::vector<std::string> argv{mBinary.empty() ? agentBinary() : mBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = path("stdout.txt");
    const std::string errPath = path("stderr.txt");
    mPid = ::fork();
    if (mPid < 0) return false;
    if (mPid == 0) {
        if (::chdir(mWorkDir.c_str()) != 0) _exit(126);
        int out = ::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        for (const auto& variable : mEnvironment)
            ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);
        ::execv(cargs[0], cargs.data());
        _exit(127);
    }
    if (hostPort != 0) return waitUntilServing(hostPort, timeoutMs);
    return true;
}

void AgentProcess::setEnvironment(const std::string& name, const std::string& value) {
    mEnvironment.emplace_back(name, value);
}

bool AgentProcess::lockFixedPorts() {
    if (mLockFd >= 0) return true;
    mLockFd = ::open("/tmp/target-agent-fixed-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (mLockFd < 0) return false;
    if (::flock(mLockFd, LOCK_EX) != 0) {
        ::close(mLockFd);
        mLockFd = -1;
        return false;
    }
    return true;
}

bool AgentProcess::waitUntilServing(unsigned short hostPort, int timeoutMs) {
    // Gives up early when the agent has exited; either way a failure says what the agent
    // printed, which is all there is to go on when it happens on a loaded CI machine.
    bool exited = false;
    const bool listening = pollUntil(timeoutMs, [&] {
        if (isListening(hostPort)) return true;
        exited = !running();
        return exited;
    });
    if (listening && !exited && running()) return true;
    auto tail = [](const std::string& text) {
        return text.size() > 2000 ? "..." + text.substr(text.size() - 2000) : text;
    };
    std::cerr << "agent " << (exited ? "exited" : "still running") << " without listening on port "
              << hostPort << " after " << timeoutMs << " ms\n--- stdout:\n"
              << tail(stdoutText()) << "\n--- stderr:\n"
              << tail(stderrText()) << "\n--- ta.log:\n"
              << tail(logText()) << std::endl;
    return false;
}

bool AgentProcess::running() {
    if (mPid <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == 0) return true;
    mPid = -1;
    releaseLock();
    return false;
}

int AgentProcess::waitExit(int timeoutMs) {
    if (mPid <= 0) return -1;
    int result = -1;
    const bool exited = pollUntil(timeoutMs, [&] {
        int status = 0;
        pid_t r = ::waitpid(mPid, &status, WNOHANG);
        if (r == mPid) {
            result = decodeStatus(status);
            return true;
        }
        return false;
    });
    if (!exited) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        result = -1;
    }
    mPid = -1;
    releaseLock();
    const std::string report = sanitizerReport();
    if (!report.empty()) ADD_FAILURE() << "the agent reported a sanitizer finding:\n" << report;
    return result;
}

std::string AgentProcess::sanitizerReport() const {
    static const char* const kMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                           "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                                           "runtime error:"};
    const std::string text = stderrText();
    size_t first = std::string::npos;
    for (const char* marker : kMarkers) first = std::min(first, text.find(marker));
    if (first == std::string::npos) return std::string();
    const size_t lineStart = text.rfind('\n', first);
    // Enough of the report to act on without the work directory, which is removed.
    return text.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 3000);
}

int AgentProcess::stop(int signal, int timeoutMs) {
    if (mPid <= 0) return -1;
    ::kill(mPid, signal);
    return waitExit(timeoutMs);
}

void AgentProcess::releaseLock() {
    if (mLockFd >= 0) {
        ::flock(mLockFd, LOCK_UN);
        ::close(mLockFd);
        mLockFd = -1;
    }
}

std::string AgentProcess::readFile(const std::string& filePath) {
    std::ifstream in(filePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string AgentProcess::stdoutText() const { return readFile(path("stdout.txt")); }
std::string AgentProcess::stderrText() const { return readFile(path("stderr.txt")); }
std::string AgentProcess::logText() const { return readFile(path("ta.log")); }

bool AgentProcess::waitForStdout(const std::string& needle, int timeoutMs) const {
    return pollUntil(timeoutMs, [&] { return stdoutText().find(needle) != std::string::npos; });
}

bool AgentProcess::waitForLog(const std::string& needle, int timeoutMs) const {
    return pollUntil(timeoutMs, [&] { return logText().find(needle) != std::string::npos; });
}

size_t AgentProcess::countInLog(const std::string& needle) const {
    const std::string text = logText();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

AgentProcess::Result AgentProcess::runToCompletion(const std::vector<std::string>& args,
                                                   int timeoutMs) {
    AgentProcess agent;
    Result result{-1, "", ""};
    if (!agent.start(args)) return result;
    result.exitCode = agent.waitExit(timeoutMs);
    result.out = agent.stdoutText();
    result.err = agent.stderrText();
    return result;
}

bool AgentProcess::isListening(unsigned short port) {
    // Reads the kernel's socket tables, so checking never connects to the agent.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "0A")
                return true;
        }
    }
    return false;
}

bool AgentProcess::waitListening(unsigned short port, int timeoutMs) {
    return pollUntil(timeoutMs, [&] { return isListening(port); });
}

}  // namespace Testing
}  // namespace TargetAgent
