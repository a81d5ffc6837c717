/*
 * Runs the tahost binary as a child process and follows it through two files in a temporary
 * directory that take its stdout and stderr. Waiting for text polls those files and waiting for
 * the end polls waitpid, both through one shared loop. The pid is positive only while a child
 * still has to be reaped; without one, stopping and waiting return -1. The JSON helpers at the end
 * work on printed lines alone.
 */
#include "TahostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TargetAgent {
namespace Testing {

namespace {
// A file that cannot be opened yields an empty string, so polling may begin before the child has
// created its output file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a time-out
    // of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
}  // namespace

TahostProcess::TahostProcess() {
    char pattern[] = "/tmp/tahost-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    mDir = pattern;
}

TahostProcess::~TahostProcess() {
    if (mPid > 0) stop(SIGKILL, 5000);
    const std::string command = "rm -rf '" + mDir + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

bool TahostProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TAHOST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = mDir + "/stdout.txt";
    const std::string errPath = mDir + "/stderr.txt";
    mPid = ::fork();
    if (mPid < 0) return false;
    if (mPid == 0) {
        const int out = ::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);
        ::execv(cargs[0], cargs.data());
        // Reached only when execv fails: start() has still returned true, and waitExit() then
        // reports 127. _exit neither runs the exit handlers nor flushes the stdio buffers copied
        // from the test process.
        _exit(127);
    }
    return true;
}

int TahostProcess::waitExit(int timeoutMs) {
    if (mPid <= 0) return -1;
    int status = 0;
    const bool exited =
        waitFor([&] { return ::waitpid(mPid, &status, WNOHANG) == mPid; }, timeoutMs);
    if (!exited) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return -1;
    }
    // The child has been reaped and the system may reuse its pid; clearing it keeps stop() and the
    // destructor from signalling another process.
    mPid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int TahostProcess::stop(int signal, int timeoutMs) {
    if (mPid <= 0) return -1;
    ::kill(mPid, signal);
    return waitExit(timeoutMs);
}

std::string TahostProcess::out() const { return readText(mDir + "/stdout.txt"); }
std::string TahostProcess::err() const { return readText(mDir + "/stderr.txt"); }

bool TahostProcess::waitForErr(const std::string& needle, int timeoutMs) const {
    return waitFor([&] { return err().find(needle) != std::string::npos; }, timeoutMs);
}

bool TahostProcess::waitForOut(const std::string& needle, int timeoutMs) const {
    return waitFor([&] { return out().find(needle) != std::string::npos; }, timeoutMs);
}

std::vector<std::string> TahostProcess::outLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out());
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TahostProcess::Result TahostProcess::run(const std::vector<std::string>& args, int timeoutMs) {
    // The directory goes away with this object on return, so all output is copied into the result
    // first.
    TahostProcess process;
    Result result{-1, "", "", {}};
    if (!process.start(args)) return result;
    result.code = process.waitExit(timeoutMs);
    result.out = process.out();
    result.err = process.err();
    result.lines = process.outLines();
    return result;
}

// Scans from the first match of the quoted key to the comma or closing brace that ends the value
// at depth 0; brackets and commas inside strings do not count. In
// {"control":{"id":11,"idName":"X"},"length":2} the inner comma is at depth 1, so "control" yields
// {"id":11,"idName":"X"}.
std::string jsonField(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t start = line.find(marker);
    if (start == std::string::npos) return "";
    size_t pos = start + marker.size();
    const size_t valueStart = pos;
    int depth = 0;
    bool inString = false;
    for (; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++pos;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
        else if ((c == ',' || c == '}') && depth == 0)
            break;
    }
    return line.substr(valueStart, pos - valueStart);
}

std::string withoutField(const std::string& line, const std::string& key) {
    const std::string value = jsonField(line, key);
    const std::string marker = "\"" + key + "\":" + value;
    const size_t start = line.find(marker);
    if (start == std::string::npos) return line;
    std::string rest = line;
    size_t end = start + marker.size();
    // One comma leaves with the field. From {"a":1,"b":2}, removing a takes the comma after it and
    // leaves {"b":2}; removing b takes the one before it and leaves {"a":1}.
    if (end < rest.size() && rest[end] == ',')
        ++end;
    else if (start > 0 && rest[start - 1] == ',')
        return rest.erase(start - 1, end - start + 1);
    return rest.erase(start, end - start);
}

}  // namespace Testing
}  // namespace TargetAgent
