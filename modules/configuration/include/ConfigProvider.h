#ifndef TARGET_AGENT_CONFIGURATION_CONFIG_PROVIDER_H
#define TARGET_AGENT_CONFIGURATION_CONFIG_PROVIDER_H

#include <Poco/AutoPtr.h>
#include <Poco/Path.h>
#include <Poco/Util/XMLConfiguration.h>

#include <cstdint>
#include <list>
#include <string>

#include "ConfigChannel.h"
#include "ETimeRef.h"
#include "PluginConfigItem.h"

namespace TargetAgent {
namespace Configuration {

// Reads conf.xml from the working directory once at start-up; read-only afterwards.
class ConfigProvider {
public:
    ConfigProvider();
    virtual ~ConfigProvider() {}

    // Reads the file; reports failures on standard output and keeps the defaults.
    void initialize();

    unsigned short TCPPort() const { return mTcpPort; }
    const std::list<PluginConfigItem>& Plugins() const { return mPlugins; }
    std::string getRecorderFilePrefix() const { return mFilePrefix; }
    std::string getTargetDirPath() const { return mTargetDirPath; }
    bool isRecorderOn() const { return mRecorderEnabled; }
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
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
