/*
 * Collects configuration values through chained setters and writes them out as one XML document in
 * xml(). The fixed elements come from the named setters; free settings are keyed "Section.name"
 * and pass through writtenSettings(), which adds the free-space default, and settingsOf(), which
 * picks those of one section. Values are inserted without XML escaping, so a `<` or `&` in one
 * alters the markup.
 */
#include "ConfBuilder.h"

#include <sstream>
#include <vector>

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

// Sets all five values together: a later call that gives only `enabled` puts the other four back
// to the defaults of the declaration.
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
    // Calls add up, and the plugins are written in call order; the same name twice gives two
    // elements.
    mPlugins.push_back(Plugin{name, libraryPath, properties});
    return *this;
}

ConfBuilder& ConfBuilder::setting(const std::string& key, const std::string& value) {
    // Nothing is replaced here: a key given twice is written twice, in the order given.
    mSettings.emplace_back(key, value);
    return *this;
}

ConfBuilder& ConfBuilder::agentFreeSpaceFloor() {
    mAgentFreeSpaceFloor = true;
    return *this;
}

namespace {
const char* const kFreeSpaceFloorKey = "Recorder.keepFreePercent";
// The sections xml() writes itself. The list must match its settingsOf() calls: a name listed here
// without such a call would lose its settings, and one left out would get a second element.
const char* const kSharedSections[] = {"Network", "Logging", "Recorder", "Units"};

// "Network.SendQueueLimit" gives "Network". A key needs a dot: without one the whole key is the
// section, and the substr in settingsOf() throws std::out_of_range.
std::string sectionOf(const std::string& key) { return key.substr(0, key.find('.')); }

// Settings inside a one-line section element go on lines of their own; without settings the
// element stays on one line, as tests that edit the document expect it.
std::string block(const std::string& settings) {
    // The two blanks at the end indent the closing tag, which then stands on its own line.
    return settings.empty() ? settings : "\n" + settings + "  ";
}
}  // namespace

std::vector<std::pair<std::string, std::string>> ConfBuilder::writtenSettings() const {
    std::vector<std::pair<std::string, std::string>> settings = mSettings;
    // Either the request for the agent's own floor or a value from the test keeps the "0" out.
    // After agentFreeSpaceFloor() alone the key is not written at all.
    bool floorSet = mAgentFreeSpaceFloor;
    for (const auto& setting : mSettings)
        floorSet = floorSet || setting.first == kFreeSpaceFloorKey;
    if (!floorSet) settings.emplace_back(kFreeSpaceFloorKey, "0");
    return settings;
}

std::string ConfBuilder::settingsOf(const std::string& section) const {
    std::ostringstream x;
    for (const auto& setting : writtenSettings()) {
        if (sectionOf(setting.first) != section) continue;
        // Skips the section and its dot: for "Network.SendQueueLimit" the name starts at 7 + 1 =
        // 8.
        const std::string name = setting.first.substr(section.size() + 1);
        x << "    <" << name << ">" << setting.second << "</" << name << ">\n";
    }
    return x.str();
}

std::string ConfBuilder::xml() const {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<TargetAgent>\n"
      << "  <Network><Port>" << mPort << "</Port>" << block(settingsOf("Network")) << "</Network>\n"
      << "  <Logging>\n    <LoggingLevel>" << mLevel << "</LoggingLevel>\n    <Channels>\n"
      << "      <Console><ChannelActive>" << flag(mConsole) << "</ChannelActive></Console>\n"
      << "      <File><ChannelActive>" << flag(mFile) << "</ChannelActive></File>\n"
      << "      <Socket><ChannelActive>" << flag(mSocket) << "</ChannelActive></Socket>\n"
      << "    </Channels>\n"
      << settingsOf("Logging") << "  </Logging>\n"
      << "  <Recorder>\n    <enabled>" << flag(mRecorderEnabled) << "</enabled>\n"
      << "    <fileSizeLimit>" << mFileSizeLimit << "</fileSizeLimit>\n"
      << "    <doCreateOutputPath>" << flag(mCreateOutputPath) << "</doCreateOutputPath>\n"
      << "    <filePrefix>" << mPrefix << "</filePrefix>\n"
      << "    <targetDirPath>" << mTargetDir << "</targetDirPath>\n"
      << settingsOf("Recorder") << "  </Recorder>\n"
      << "  <Units><TimeReference>" << mTimeReference << "</TimeReference>"
      << block(settingsOf("Units")) << "</Units>\n";
    // Sections of their own, in order of first use and once each: keys A.x, B.y, A.z give A with x
    // and z, then B with y. Reading mSettings is enough, as the one key writtenSettings() can add
    // belongs to Recorder, a shared section.
    std::vector<std::string> ownSections;
    for (const auto& setting : mSettings) {
        const std::string section = sectionOf(setting.first);
        bool shared = false;
        for (const char* name : kSharedSections) shared = shared || section == name;
        bool seen = false;
        for (const std::string& own : ownSections) seen = seen || own == section;
        if (!shared && !seen) ownSections.push_back(section);
    }
    for (const std::string& section : ownSections)
        x << "  <" << section << ">\n" << settingsOf(section) << "  </" << section << ">\n";
    // Written even without plugins, as an empty element.
    x << "  <Plugin>\n";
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
