#ifndef TARGET_AGENT_TESTS_CONF_BUILDER_H
#define TARGET_AGENT_TESTS_CONF_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace Testing {

// Builds a conf.xml for a test. Defaults: File logging on, Console and Socket off,
// PRIO_INFORMATION, recorder off (buffering), no size limit, UP_TIME, no plugins.
class ConfBuilder {
public:
    explicit ConfBuilder(unsigned short port) : mPort(port) {}

    ConfBuilder& level(const std::string& level);
    ConfBuilder& channels(bool console, bool file, bool socket);
    ConfBuilder& recorder(bool enabled, int fileSizeLimitMiB = 0, bool createOutputPath = true,
                          const std::string& prefix = "rec",
                          const std::string& targetDir = "recordings/");
    ConfBuilder& timeReference(const std::string& reference);
    // Properties become child elements with an attr attribute, in the given order.
    ConfBuilder& plugin(const std::string& name, const std::string& libraryPath,
                        const std::vector<std::pair<std::string, std::string>>& properties = {});

    // An optional setting such as ("Network.SendQueueLimit", "8"): one element below its
    // section (the section's element is shared with the keys above). The value is written as
    // it is, so a test can give one that does not parse.
    ConfBuilder& setting(const std::string& key, const std::string& value);

    // The agent's own free-space floor (Recorder.keepFreePercent), for the tests of the floor
    // and of the defaults. Every other configuration turns it off, unless a test sets the key
    // itself: what a test buffers or records must not depend on how full the disk of the
    // machine that builds it is.
    ConfBuilder& agentFreeSpaceFloor();

    std::string xml() const;

private:
    // The settings given, and the floor turned off unless a test asked otherwise.
    std::vector<std::pair<std::string, std::string>> writtenSettings() const;
    // The elements of the settings of `section` ("Network"), one per line, indented.
    std::string settingsOf(const std::string& section) const;

    struct Plugin {
        std::string name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> properties;
    };

    unsigned short mPort;
    std::string mLevel = "PRIO_INFORMATION";
    bool mConsole = false, mFile = true, mSocket = false;
    bool mRecorderEnabled = false;
    int mFileSizeLimit = 0;
    bool mCreateOutputPath = true;
    std::string mPrefix = "rec";
    std::string mTargetDir = "recordings/";
    std::string mTimeReference = "UP_TIME";
    std::vector<Plugin> mPlugins;
    std::vector<std::pair<std::string, std::string>> mSettings;
    bool mAgentFreeSpaceFloor = false;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
