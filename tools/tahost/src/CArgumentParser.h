#ifndef TARGET_AGENT_HOST_TOOL_C_ARGUMENT_PARSER_H
#define TARGET_AGENT_HOST_TOOL_C_ARGUMENT_PARSER_H

#include <map>
#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// Options of one subcommand: `--name value`, `--name=value`, `-x value`, flags, positionals.
// `--help`/`-h` is always known. Errors are thrown as usage errors naming the option.
class CArgumentParser {
public:
    struct Option {
        std::string name;       // without the leading dashes
        char shortName;         // 0 for none
        std::string valueName;  // empty for a flag
        std::string help;
    };

    explicit CArgumentParser(std::vector<Option> options);

    void parse(const std::vector<std::string>& args);

    bool has(const std::string& name) const;
    std::string value(const std::string& name, const std::string& fallback = "") const;
    long long integer(const std::string& name, long long fallback, long long min,
                      long long max) const;
    double number(const std::string& name, double fallback, double min) const;
    const std::vector<std::string>& positionals() const { return mPositionals; }

    // The option list for --help, one option per line.
    std::string describe() const;

private:
    const Option* find(const std::string& name) const;
    const Option* findShort(char shortName) const;
    void store(const Option& option, const std::string& value);

    std::vector<Option> mOptions;
    std::map<std::string, std::string> mValues;
    std::vector<std::string> mPositionals;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
