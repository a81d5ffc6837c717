#include "ConfBuilder.h"

#include <sstream>

namespace TargetAgent {
namespace Testing {

ConfBuilder& ConfBuilder::level(const std::string& level) {
    mLevel = level;
    return *this;
}

ConfBuilder& ConfBuilder::channels(bool console, bool file, bool socket) {
    mConsole = console;
    mFile = file;
    mSocket = socket;
    return *this;
}

ConfBuilder& ConfBuilder::recorder(bool enabled, int fileSizeLimitMiB, bool createOutputPath,
                                   const std::string& prefix, const std::string& targetDir) {
    mRecorderEnabled = enabled;
    mFileSizeLimit = fileSizeLimitMiB;
    mCreateOutputPath = createOutputPath;
    mPrefix = prefix;
    mTargetDir = targetDir;
    return *this;
}

ConfBuilder& ConfBuilder::timeReference(const std::string& reference) {
    mTimeReference = reference;
    return *this;
}

ConfBuilder& ConfBuilder::plugin(
    const std::string& name, const std::string& libraryPath,
    const std::vector<std::pair<std::string, std::string>>& properties) {
    mPlugins.push_back(Plugin{name, libraryPath, properties});
    return *this;
}

std::string ConfBuilder::xml() const {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<TargetAgent>\n"
      << "  <Network><Port>" << mPort << "</Port></Network>\n"
      << "  <Logging>\n    <LoggingLevel>" << mLevel << "</LoggingLevel>\n    <Channels>\n"
      << "      <Console><ChannelActive>" << flag(mConsole) << "</ChannelActive></Console>\n"
      << "      <File><ChannelActive>" << flag(mFile) << "</ChannelActive></File>\n"
      << "      <Socket><ChannelActive>" << flag(mSocket) << "</ChannelActive></Socket>\n"
      << "    </Channels>\n  </Logging>\n"
      << "  <Recorder>\n    <enabled>" << flag(mRecorderEnabled) << "</enabled>\n"
      << "    <fileSizeLimit>" << mFileSizeLimit << "</fileSizeLimit>\n"
      << "    <doCreateOutputPath>" << flag(mCreateOutputPath) << "</doCreateOutputPath>\n"
      << "    <filePrefix>" << mPrefix << "</filePrefix>\n"
      << "    <targetDirPath>" << mTargetDir << "</targetDirPath>\n  </Recorder>\n"
      << "  <Units><TimeReference>" << mTimeReference << "</TimeReference></Units>\n"
      << "  <Plugin>\n";
    for (const Plugin& plugin : mPlugins) {
        x << "    <" << plugin.name << ">\n      <Path attr=\"" << plugin.path << "\"/>\n";
        for (const auto& property : plugin.properties)
            x << "      <" << property.first << " attr=\"" << property.second << "\"/>\n";
        x << "    </" << plugin.name << ">\n";
    }
    x << "  </Plugin>\n</TargetAgent>\n";
    return x.str();
}

}  // namespace Testing
}  // namespace TargetAgent
