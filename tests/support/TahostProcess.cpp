/*
 * Runs the tahost binary by passing calls on to a ChildProcess; run() does the whole sequence of
 * start, wait and collect in one call. Two helpers then work on its JSON lines as plain text,
 * tracking quotes and brackets instead of using a parser.
 */
#include "TahostProcess.h"

#include <sstream>

namespace TargetAgent {
namespace Testing {

TahostProcess::TahostProcess()
    : mDir("tahost-test"), mProcess(mDir / "stdout.txt", mDir / "stderr.txt") {}

bool TahostProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TAHOST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return mProcess.start(argv);
}

int TahostProcess::waitExit(int timeoutMs) { return mProcess.waitExit(timeoutMs); }

int TahostProcess::stop(int signal, int timeoutMs) { return mProcess.stop(signal, timeoutMs); }

bool TahostProcess::waitForErr(const std::string& needle, int timeoutMs) const {
    return mProcess.waitForStderr(needle, timeoutMs);
}

bool TahostProcess::waitForOut(const std::string& needle, int timeoutMs) const {
    return mProcess.waitForStdout(needle, timeoutMs);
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
    TahostProcess process;
    // Also the answer when start() fails, so a code of -1 can mean never started as well as
    // killed.
    Result result{-1, "", "", {}};
    if (!process.start(args)) return result;
    // Comes before the output is read, which is complete only once the process has ended.
    result.code = process.waitExit(timeoutMs);
    result.out = process.out();
    result.err = process.err();
    result.lines = process.outLines();
    return result;
}

std::string jsonField(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t start = line.find(marker);
    if (start == std::string::npos) return "";
    size_t pos = start + marker.size();
    const size_t valueStart = pos;
    int depth = 0;
    bool inString = false;
    // Stops at the first comma or closing brace outside strings and nested brackets. In
    // {"a":[1,2],"b":3} the '[' raises depth to 1, so the comma after 1 is passed over and "a"
    // gives [1,2].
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
    // One comma goes with the field, the one after it or, for the last field, the one before:
    // {"a":1,"b":2} without "b" becomes {"a":1}.
    if (end < rest.size() && rest[end] == ',')
        ++end;
    else if (start > 0 && rest[start - 1] == ',')
        return rest.erase(start - 1, end - start + 1);
    return rest.erase(start, end - start);
}

}  // namespace Testing
}  // namespace TargetAgent
