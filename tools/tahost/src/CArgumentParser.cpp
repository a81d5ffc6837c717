/*
 * Turns a subcommand's argument list into option values and positionals, then hands them out as
 * text or checked numbers. The constructor takes the known options, parse() fills the value map
 * and the positional list, and the getters read them, so parse() has to run first. Values stay
 * text until integer() or number() converts them, which is why a malformed number is reported only
 * when it is asked for.
 */
#include "CArgumentParser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

CArgumentParser::CArgumentParser(std::vector<Option> options) : mOptions(std::move(options)) {
    // Added last, so it ends the help list. The lookups return the first match, so a caller's own
    // "help" or 'h' would win over it.
    mOptions.push_back({"help", 'h', "", "show this help and exit"});
}

// The pointer leads into mOptions and stays valid because the list doesn't grow after
// construction.
const CArgumentParser::Option* CArgumentParser::find(const std::string& name) const {
    for (const auto& option : mOptions)
        if (option.name == name) return &option;
    return nullptr;
}

const CArgumentParser::Option* CArgumentParser::findShort(char shortName) const {
    // Options without a short letter hold 0 and are skipped, so they can't match by accident.
    for (const auto& option : mOptions)
        if (option.shortName != 0 && option.shortName == shortName) return &option;
    return nullptr;
}

void CArgumentParser::store(const Option& option, const std::string& value) {
    // A repeated option overwrites the earlier value, so the last one on the command line counts.
    mValues[option.name] = value;
}

// Results add up over several calls, since nothing is cleared. A throw leaves the arguments before
// the faulty one stored.
void CArgumentParser::parse(const std::vector<std::string>& args) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are positionals. "-5" is looked up as a short option,
        // so a negative positional has to come after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            mPositionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* option = nullptr;
        std::string inlineValue;
        // Kept apart from the text because "--name=" gives a value that is empty but present, and
        // it must not take the next argument.
        bool hasInlineValue = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            // Splits at the first '=' only: "--filter=a=b" gives the name "filter" and the value
            // "a=b".
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                hasInlineValue = true;
                name.resize(equals);
            }
            option = find(name);
        } else if (arg.size() == 2) {
            // Short options are exactly two characters. "-xv" and "-x=5" leave option null and are
            // reported as unknown.
            option = findShort(arg[1]);
        }
        if (option == nullptr) throw CToolError::usage("unknown option " + arg);
        if (option->valueName.empty()) {
            if (hasInlineValue)
                throw CToolError::usage("option --" + option->name + " takes no value");
            store(*option, "");
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= args.size())
                throw CToolError::usage("option --" + option->name + " needs a value (" +
                                        option->valueName + ")");
            // The next argument is taken whatever it looks like, so "--offset -5" works, but
            // "--out --help" stores "--help" as the value. Moving i on keeps it from being parsed
            // again.
            inlineValue = args[++i];
        }
        store(*option, inlineValue);
    }
}

bool CArgumentParser::has(const std::string& name) const { return mValues.count(name) != 0; }

std::string CArgumentParser::value(const std::string& name, const std::string& fallback) const {
    const auto found = mValues.find(name);
    // The fallback is for absent options only; a flag that was given returns an empty string.
    return found == mValues.end() ? fallback : found->second;
}

namespace {
// "a whole number from 1 to 65535"; a bound no one would type (2^62) is left out.
std::string wholeNumberRange(long long min, long long max) {
    const long long kBeyondTyping = 1000000000000LL;
    if (max >= kBeyondTyping) return "a whole number of at least " + std::to_string(min);
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

// 0.001 rather than 0.001000.
std::string plainNumber(double value) {
    // A stream prints up to six significant digits without trailing zeros, where std::to_string
    // always writes six decimals.
    std::ostringstream text;
    text << value;
    return text.str();
}
}  // namespace

long long CArgumentParser::integer(const std::string& name, long long fallback, long long min,
                                   long long max) const {
    // The fallback is returned without a range check, so it may lie outside min and max to mark
    // "not given".
    if (!has(name)) return fallback;
    const std::string text = value(name);
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    const long long result = std::strtoll(text.c_str(), &end, 10);
    // The empty check is needed because strtoll turns "" into 0 with end at the terminator. "12x"
    // fails as end stops at the 'x'.
    if (text.empty() || *end != '\0' || errno != 0 || result < min || result > max)
        throw CToolError::usage("option --" + name + ": '" + text + "' is not " +
                                wholeNumberRange(min, max));
    return result;
}

double CArgumentParser::number(const std::string& name, double fallback, double min) const {
    if (!has(name)) return fallback;
    const std::string text = value(name);
    char* end = nullptr;
    const double result = std::strtod(text.c_str(), &end);
    // isfinite rejects "inf", "nan" and overflow such as "1e999". NaN would pass the minimum test,
    // since comparing with it is always false.
    if (text.empty() || *end != '\0' || !std::isfinite(result) || result < min)
        throw CToolError::usage("option --" + name + ": '" + text +
                                "' is not a number of at least " + plainNumber(min));
    return result;
}

std::string CArgumentParser::describe() const {
    std::string text;
    for (const auto& option : mOptions) {
        std::string left = "  ";
        left += option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
        left += "--" + option.name;
        if (!option.valueName.empty()) left += " " + option.valueName;
        // Help texts start at column 26: "  -h, --help" is 12 characters and gets 14 blanks. A
        // left part of 26 or more gets two blanks, so it never runs into its help.
        if (left.size() < 26)
            left.resize(26, ' ');
        else
            left += "  ";
        text += left + option.help + "\n";
    }
    return text;
}

}  // namespace HostTool
}  // namespace TargetAgent
