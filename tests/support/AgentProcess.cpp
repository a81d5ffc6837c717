#include "AgentProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace TargetAgent {
namespace Testing {

namespace {
std::string makeWorkDir(const std::string& given, std::unique_ptr<ScratchDir>& scratch) {
    if (!given.empty()) return given;
    scratch.reset(new ScratchDir("ta-test"));
    return scratch->path();
}
}  // namespace

AgentProcess::AgentProcess(std::string workDir)
    : mWorkDir(makeWorkDir(workDir, mScratchDir)),
      mProcess(mWorkDir + "/stdout.txt", mWorkDir + "/stderr.txt") {}

AgentProcess::~AgentProcess() {
    if (mProcess.pid() > 0) stop(SIGKILL, 5000);
    if (mDaemonPid > 0 && !daemonGone()) ::kill(mDaemonPid, SIGKILL);
    releaseLock();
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
    if (!mProcess.start(argv, mWorkDir, mEnvironment)) return false;
    mExitNoted = false;
    if (hostPort != 0) return waitUntilServing(hostPort, timeoutMs);
    return true;
}

bool AgentProcess::startDaemon(const std::vector<std::string>& args, unsigned short hostPort) {
    if (!lockFixedPorts()) return false;
    std::vector<std::string> argv{mBinary.empty() ? agentBinary() : mBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--daemon", "--pidfile=" + path("agent.pid")});
    // The launcher ends as soon as the daemon is forked; the lock stays taken for the daemon.
    if (!mProcess.start(argv, mWorkDir, mEnvironment) || mProcess.waitExit(kEventTimeoutMs) != 0)
        return false;
    // The framework writes the pid file while it reads the options, before the agent starts.
    const std::string pidFile = path("agent.pid");
    if (!waitUntil([&] { return !readFile(pidFile).empty(); })) return false;
    mDaemonPid = std::stoi(readFile(pidFile));
    return waitUntil([&] { return isListening(hostPort) || daemonGone(); }) && !daemonGone();
}

bool AgentProcess::stopDaemon(int timeoutMs) {
    if (mDaemonPid <= 0) return false;
    ::kill(mDaemonPid, SIGTERM);
    const bool gone = waitUntil([&] { return daemonGone(); }, timeoutMs);
    if (gone) releaseLock();
    return gone;
}

bool AgentProcess::daemonGone() const {
    // The daemon is not this process's child: it is gone once it no longer exists or only its
    // zombie is left for whoever adopted it.
    const std::string stat = readFile("/proc/" + std::to_string(mDaemonPid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end + 1, 3, " Z ") == 0;
}

void AgentProcess::setEnvironment(const std::string& name, const std::string& value) {
    mEnvironment.emplace_back(name, value);
}

bool AgentProcess::lockFixedPorts() {
    if (mLockFd >= 0) return true;
    // The lock is a bound abstract socket name: such names belong to a network namespace, as
    // the ports do, so agents in namespaces of their own never wait for each other. The kernel
    // frees the name with the last descriptor, also when the test process dies.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    static const char kName[] = "target-agent-fixed-ports";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kName, sizeof kName - 1);  // leading zero: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName);
    while (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mLockFd = fd;
    return true;
}

bool AgentProcess::waitUntilServing(unsigned short hostPort, int timeoutMs) {
    // Gives up early when the agent has exited; either way a failure says what the agent
    // printed, which is all there is to go on when it happens on a loaded CI machine.
    bool exited = false;
    const bool listening = waitUntil(
        [&] {
            if (isListening(hostPort)) return true;
            exited = !running();
            return exited;
        },
        timeoutMs);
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
    if (mProcess.running()) return true;
    noteExit();
    return false;
}

int AgentProcess::waitExit(int timeoutMs) {
    const int result = mProcess.waitExit(timeoutMs);
    noteExit();
    return result;
}

int AgentProcess::stop(int signal, int timeoutMs) {
    const int result = mProcess.stop(signal, timeoutMs);
    noteExit();
    return result;
}

void AgentProcess::noteExit() {
    releaseLock();
    if (mExitNoted) return;
    mExitNoted = true;
    const std::string report = sanitizerReport();
    if (!report.empty()) ADD_FAILURE() << "the agent reported a sanitizer finding:\n" << report;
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

void AgentProcess::releaseLock() {
    if (mLockFd >= 0) {
        ::close(mLockFd);
        mLockFd = -1;
    }
}

std::string AgentProcess::stdoutText() const { return mProcess.stdoutText(); }
std::string AgentProcess::stderrText() const { return mProcess.stderrText(); }
std::string AgentProcess::logText() const { return readFile(path("ta.log")); }

bool AgentProcess::waitForStdout(const std::string& needle, int timeoutMs) const {
    return mProcess.waitForStdout(needle, timeoutMs);
}

bool AgentProcess::waitForLog(const std::string& needle, int timeoutMs) const {
    return waitUntil([&] { return logText().find(needle) != std::string::npos; }, timeoutMs);
}

size_t AgentProcess::countInLog(const std::string& needle) const {
    const std::string text = logText();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

std::map<pid_t, std::string> AgentProcess::threads() const {
    std::map<pid_t, std::string> threads;
    if (pid() <= 0) return threads;
    std::error_code error;  // threads come and go meanwhile: the map holds what was found
    const std::string tasks = "/proc/" + std::to_string(pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name = readFile(task.path().string() + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (!name.empty()) threads[std::stoi(task.path().filename().string())] = name;
    }
    return threads;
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
    return waitUntil([&] { return isListening(port); }, timeoutMs);
}

}  // namespace Testing
}  // namespace TargetAgent
