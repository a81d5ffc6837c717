/*
 * Turns a command line into a map from option name to value text, checked against a table of known
 * options. parse() fills the map and stops at the first error, and accept() turns its outcome into
 * usage output and an exit status. text() and number() read the map afterwards and return the
 * fallback for an option that was not given.
 */
#include "BenchOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

BenchOptions::BenchOptions(std::string synopsis, std::vector<Option> options)
    : mSynopsis(std::move(synopsis)), mOptions(std::move(options)) {}

const BenchOptions::Option* BenchOptions::find(const std::string& name) const {
    for (const Option& option : mOptions)
        if (option.name == name) return &option;
    return nullptr;
}

bool BenchOptions::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after the help option, so "--help --bogus" still ends as an error
            // with status 2.
            mHelp = true;
            continue;
        }
        const Option* option = find(name);
        if (option == nullptr) {
            mError = "unknown option " + name;
            return false;
        }
        if (option->kind == Kind::Flag) {
            // has() looks only for the entry; text() treats its empty value as not given.
            mValues[name] = "";
            continue;
        }
        if (i + 1 >= argc) {
            mError = name + " needs a value (" + option->value + ")";
            return false;
        }
        // The next argument is taken whatever it looks like: after a Text option, "--tls" is its
        // value.
        const std::string value = argv[++i];
        // all_of is true for an empty string, hence the separate test. A sign fails as well, so
        // number() never passes "-5" to strtoull, which would wrap it to a huge value.
        const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (option->kind == Kind::Number && !digits) {
            mError = name + " takes a whole number, not \"" + value + "\"";
            return false;
        }
        mValues[name] = value;
    }
    return true;
}

bool BenchOptions::accept(int argc, char** argv, int& exitStatus) {
    if (!parse(argc, argv)) {
        std::fprintf(stderr, "%s: %s\n\n", argv[0], mError.c_str());
        printUsage(stderr, argv[0]);
        exitStatus = 2;
        return false;
    }
    if (mHelp) {
        printUsage(stdout, argv[0]);
        exitStatus = 0;
        return false;
    }
    return true;
}

void BenchOptions::printUsage(std::FILE* to, const char* program) const {
    std::fprintf(to, "usage: %s [options]\n%s\n\noptions:\n", program, mSynopsis.c_str());
    for (const Option& option : mOptions) {
        const std::string left = option.name + (option.value.empty() ? "" : " " + option.value);
        std::fprintf(to, "  %-28s %s\n", left.c_str(), option.help.c_str());
    }
    std::fprintf(to, "  %-28s %s\n", "-h, --help", "this help; runs nothing");
}

std::string BenchOptions::text(const std::string& name, const std::string& fallback) const {
    const auto found = mValues.find(name);
    return found == mValues.end() || found->second.empty() ? fallback : found->second;
}

uint64_t BenchOptions::number(const std::string& name, uint64_t fallback) const {
    const std::string value = text(name);
    return value.empty() ? fallback : std::strtoull(value.c_str(), nullptr, 10);
}
