#include "ConfigProvider.h"

namespace TargetAgent {
namespace Configuration {

// Placeholder: reading conf.xml lands with the foundation work.
ConfigProvider::ConfigProvider()
    : mTcpPort(1234),
      mRecorderEnabled(false),
      mFileSizeLimit(0),
      mDoCreateOutputPath(false),
      mConfigFileName("conf.xml"),
      mTimeReference(PluginManagement::UP_TIME) {}

void ConfigProvider::initialize() {}

Poco::Path ConfigProvider::findConfigurationFile(const std::string&) const {
    return Poco::Path::current();
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ConfigProvider::initializeGlobal() { return nullptr; }

void ConfigProvider::initializePlugins(Poco::AutoPtr<Poco::Util::XMLConfiguration>) {}

}  // namespace Configuration
}  // namespace TargetAgent
