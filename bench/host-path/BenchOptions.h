#ifndef TARGET_AGENT_BENCH_BENCH_OPTIONS_H
#define TARGET_AGENT_BENCH_BENCH_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A benchmark's command line: every option it knows with a line of help, so that an unknown
// option or a missing or malformed value is an error with the usage, not a run with defaults.
class BenchOptions {
public:
    enum class Kind { Flag, Text, Number };
    struct Option {
        std::string name;  // "--runs"
        Kind kind;
        std::string value;  // what the value stands for in the usage ("N", "LIST"); flags: ""
        std::string help;
    };

    BenchOptions(std::string synopsis, std::vector<Option> options);

    // False, with the reason in error(), when the command line is not one the options allow.
    // "--help" and "-h" are always known.
    bool parse(int argc, char** argv);
    // parse() for main: false when the program is to end at once with `exitStatus` (0 after
    // the help, 2 after an error and the usage on standard error).
    bool accept(int argc, char** argv, int& exitStatus);
    const std::string& error() const { return mError; }
    bool helpAsked() const { return mHelp; }
    void printUsage(std::FILE* to, const char* program) const;

    bool has(const std::string& name) const { return mValues.count(name) != 0; }
    std::string text(const std::string& name, const std::string& fallback = "") const;
    uint64_t number(const std::string& name, uint64_t fallback) const;

private:
    const Option* find(const std::string& name) const;

    std::string mSynopsis;
    std::vector<Option> mOptions;
    std::map<std::string, std::string> mValues;
    std::string mError;
    bool mHelp = false;
};

#endif
