#include "ConfigProvider.h"

#include <Poco/Exception.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <iostream>
#include <limits>
#include <string>

namespace TargetAgent {
namespace Configuration {

namespace {
// The console reports configuration errors with this handler line; readers of the console
// output match on it, so it stays fixed.
const int kInitializeHandlerLine = 48;

using ConfigView = Poco::Util::AbstractConfiguration::Ptr;
using Keys = Poco::Util::AbstractConfiguration::Keys;

// A port is read as an integer; a value outside the 16-bit range is as wrong as one that does
// not parse, rather than a different port by truncation.
uint16_t toPort(int value) {
    if (value < 0 || value > std::numeric_limits<uint16_t>::max())
        throw Poco::RangeException("Network.Port is not within 0..65535", std::to_string(value));
    return static_cast<uint16_t>(value);
}
}  // namespace

ConfigProvider::ConfigProvider()
    : mTcpPort(1234),
      mRecorderEnabled(false),
      mFileSizeLimit(0),
      mDoCreateOutputPath(false),
      mConfigFileName("conf.xml"),
      mTimeReference(PluginManagement::UP_TIME) {}

void ConfigProvider::initialize() {
    try {
        initializePlugins(initializeGlobal());
    } catch (Poco::Exception& exception) {
        std::cout << "initialize::" << kInitializeHandlerLine << "::Exception"
                  << exception.displayText() << std::endl;
    }
}

Poco::Path ConfigProvider::findConfigurationFile(const std::string& name) const {
    // Only the working directory is searched; when the file is not there the directory itself
    // comes back and loading it fails.
    Poco::Path path(Poco::Path::current());
    Poco::Path::find(path.toString(), name, path);
    return path;
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ConfigProvider::initializeGlobal() {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> config(
        new Poco::Util::XMLConfiguration(findConfigurationFile(mConfigFileName).toString()));

    // Every read below throws on a missing key or a value that does not parse; the values read
    // before it stay, the rest keep their defaults.
    ConfigView network = config->createView("Network");
    mTcpPort = toPort(network->getInt("Port"));

    ConfigView channels = config->createView("Logging.Channels");
    Keys channelNames;
    channels->keys(channelNames);
    for (const std::string& name : channelNames) {
        ConfigChannel channel;
        channel.mActive = channels->getBool(name + ".ChannelActive");
        channel.mName = name;
        mChannels.push_back(channel);
    }

    ConfigView logging = config->createView("Logging");
    mLoggingLevel = logging->getString("LoggingLevel");

    ConfigView recorder = config->createView("Recorder");
    mRecorderEnabled = recorder->getBool("enabled");
    mFileSizeLimit = recorder->getInt("fileSizeLimit");
    mDoCreateOutputPath = recorder->getBool("doCreateOutputPath");
    mFilePrefix = recorder->getString("filePrefix");
    mTargetDirPath = recorder->getString("targetDirPath");

    ConfigView units = config->createView("Units");
    const std::string timeReference = units->getString("TimeReference");
    if (timeReference == "UP_TIME")
        mTimeReference = PluginManagement::UP_TIME;
    else if (timeReference == "ABSOLUTE_SYSTEM_TIME")
        mTimeReference = PluginManagement::ABSOLUTE_SYSTEM_TIME;

    return config;
}

void ConfigProvider::initializePlugins(Poco::AutoPtr<Poco::Util::XMLConfiguration> config) {
    ConfigView plugins = config->createView("Plugin");
    Keys pluginNames;
    plugins->keys(pluginNames);
    for (const std::string& name : pluginNames) {
        Keys childNames;
        plugins->keys(name, childNames);
        PluginConfigItem item;
        item.mName = name;
        item.mLibraryPath = plugins->getString(name + ".Path[@attr]");
        for (const std::string& child : childNames)
            item.mProperties.insert({child, plugins->getString(name + "." + child + "[@attr]")});
        // A plugin joins the list only once all of its children have been read.
        mPlugins.push_back(item);
    }
}

}  // namespace Configuration
}  // namespace TargetAgent
