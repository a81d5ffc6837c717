#ifndef TARGET_AGENT_CONFIGURATION_CONFIG_PROVIDER_H
#define TARGET_AGENT_CONFIGURATION_CONFIG_PROVIDER_H

#include <Poco/AutoPtr.h>
#include <Poco/Path.h>
#include <Poco/Util/XMLConfiguration.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ConfigChannel.h"
#include "ConfigProblem.h"
#include "ETimeRef.h"
#include "OptionalSettings.h"
#include "PluginConfigItem.h"

namespace TargetAgent {
namespace Configuration {

class CKnownKeys;

// Reads conf.xml from the working directory (or a file given instead) once at start-up;
// read-only afterwards.
class ConfigProvider {
public:
    ConfigProvider();
    virtual ~ConfigProvider() {}

    // Reads `path` instead of conf.xml of the working directory; empty restores that.
    void setConfigurationFile(const std::string& path) { mConfigFilePath = path; }
    // The file that is read.
    std::string configurationFile() const;

    // Reads the file; reports failures on standard output and keeps the defaults.
    void initialize();
    // Reads the file as initialize() does, but lets the first failure escape.
    void load();
    // Checks the values a reading of every key gave; adds what is wrong to the list.
    using ValueCheck = std::function<void(const ConfigProvider&, std::vector<ConfigProblem>&)>;
    // Reads every key of the file on its own and lists each one that is missing or does not
    // parse, in reading order, then the elements the agent does not read (with the nearest key
    // it knows) and those given more than once, a time reference that is not known and what
    // `checkValues` finds; this object is left as it is.
    std::vector<ConfigProblem> findProblems(const ValueCheck& checkValues = nullptr) const;
    // Only the elements the agent does not read and those given more than once: what the agent
    // warns of at start-up. Empty when the file cannot be read.
    std::vector<ConfigProblem> findUnusedElements() const;
    // Whether a value that does not parse is reported on standard output (the default); the
    // configuration check lists it with the other problems instead.
    void setConsoleReports(bool on) { mConsoleReports = on; }

    unsigned short TCPPort() const { return mTcpPort; }
    const std::list<PluginConfigItem>& Plugins() const { return mPlugins; }
    std::string getRecorderFilePrefix() const { return mFilePrefix; }
    std::string getTargetDirPath() const { return mTargetDirPath; }
    bool isRecorderOn() const { return mRecorderEnabled; }
    const OptionalSettings& settings() const { return mSettings; }
    Poco::Path findConfigurationFile(const std::string& name) const;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> initializeGlobal();
    void initializePlugins(Poco::AutoPtr<Poco::Util::XMLConfiguration> config);

    uint16_t mTcpPort;
    std::list<PluginConfigItem> mPlugins;
    std::string mLoggingLevel;
    std::list<ConfigChannel> mChannels;
    bool mRecorderEnabled;
    int mFileSizeLimit;
    bool mDoCreateOutputPath;
    std::string mFilePrefix;
    std::string mTargetDirPath;
    std::string mConfigFileName;
    PluginManagement::ETimeRef mTimeReference;
    OptionalSettings mSettings;

private:
    // Runs `read`; while problems are collected, a failure is noted under `key` instead of
    // ending the reading.
    void readKey(const std::string& key, const std::function<void()>& read);
    // A key read without readKey(), or a section whose elements the plugins own, noted while
    // the keys that are read are collected.
    void noteKey(const std::string& key);
    void noteFreeSection(const std::string& key);
    // A scratch reading of every key into `reader`: what does not parse into `problems`, and
    // the elements nothing read into `unused`. False when the file itself cannot be read (the
    // reason is in `problems`).
    bool readEveryKey(ConfigProvider& reader, std::vector<ConfigProblem>& problems,
                      std::vector<ConfigProblem>& unused) const;
    void readTimeReference(const std::string& text);
    // Reads the optional settings; each one on its own, so that one that does not parse is
    // reported and the reading goes on with the next.
    void readOptionalSettings(const Poco::Util::AbstractConfiguration& config);
    // Runs `read` when `key` is present; a failure is reported under `key` (standard output,
    // or the problem list while problems are collected) and the value keeps its default.
    void readOptionalKey(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                         const std::function<void()>& read);

    std::string mConfigFilePath;
    // Set only while findProblems() reads.
    std::vector<ConfigProblem>* mProblems = nullptr;
    // Set only while the keys that are read are collected (readEveryKey()).
    CKnownKeys* mKnownKeys = nullptr;
    bool mConsoleReports = true;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
