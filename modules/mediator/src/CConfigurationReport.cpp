/*
 * Turns a loaded configuration into an ordered list of report lines, each paired with the logger
 * it belongs to. Nothing is written here: the caller logs the lines or prints their text. One
 * helper each builds the body for the channels, the plugins and the further settings, and
 * addSection frames every body before it joins the result. The configuration is only read, so it
 * must be loaded beforehand.
 */
#include "CConfigurationReport.h"

#include <Poco/Format.h>

#include "ConfigProvider.h"

namespace TargetAgent {
namespace Mediator {

using logger::LoggerId;

namespace {
// Each section is opened and closed by the same header line.
void addSection(std::vector<CConfigurationReport::Line>& lines, const char* header,
                const std::vector<CConfigurationReport::Line>& body) {
    // An empty body still gives both header lines, so a configuration without channels shows its
    // section as two equal lines in a row.
    lines.push_back({LoggerId::ConfigProvider, header});
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back({LoggerId::ConfigProvider, header});
}

std::vector<CConfigurationReport::Line> channelLines(const Configuration::ConfigProvider& config) {
    std::vector<CConfigurationReport::Line> lines;
    for (const Configuration::ConfigChannel& channel : config.mChannels)
        lines.push_back(
            {LoggerId::PluginProvider, Poco::format("Log Channel Configuration Active %b Name %s",
                                                    channel.mActive, channel.mName)});
    return lines;
}

std::vector<CConfigurationReport::Line> pluginLines(const Configuration::ConfigProvider& config,
                                                    const std::set<std::string>& unloadable) {
    std::vector<CConfigurationReport::Line> lines;
    for (const Configuration::PluginConfigItem& plugin : config.Plugins()) {
        // The match is by name alone: with "A" in the set, every plugin entry named "A" is listed
        // as not loading. An empty set, the default, marks none.
        const bool loads = unloadable.count(plugin.mName) == 0;
        lines.push_back(
            {LoggerId::PluginProvider,
             Poco::format(loads ? "Loaded plugin %s with the following library name %s"
                                : "Plugin %s with the following library name %s does not load",
                          plugin.mName, plugin.mLibraryPath)});
        // Properties follow their plugin's line even when its library does not load.
        for (const auto& property : plugin.mProperties)
            lines.push_back(
                {LoggerId::PluginProvider,
                 Poco::format("Property %s Value %s", property.first, property.second)});
    }
    return lines;
}

std::vector<CConfigurationReport::Line> settingLines(const Configuration::ConfigProvider& config) {
    std::vector<CConfigurationReport::Line> lines;
    // An empty value is spelled out, so the pair ("K", "") becomes "K (empty)" and not a bare key.
    for (const auto& setting : config.settings().reportLines())
        lines.push_back(
            {LoggerId::ConfigProvider,
             setting.first + " " + (setting.second.empty() ? "(empty)" : setting.second)});
    return lines;
}
}  // namespace

std::vector<CConfigurationReport::Line> CConfigurationReport::lines(
    const Configuration::ConfigProvider& config, const std::set<std::string>& unloadable) {
    std::vector<Line> lines;
    // Poco::format checks each argument's type against its specifier, so %hu needs an unsigned
    // short; another type would put an error marker in the text.
    addSection(lines, "===Network Configuration===",
               {{LoggerId::ConfigProvider, Poco::format("Port Number %hu", config.TCPPort())}});
    addSection(lines, "===Recorder Configuration===",
               {{LoggerId::ConfigProvider, Poco::format("doRecord %b", config.isRecorderOn())},
                {LoggerId::ConfigProvider,
                 Poco::format("RecorderFilePath %s", config.getRecorderFilePrefix())}});
    addSection(lines, "===Logger Configuration===", channelLines(config));
    addSection(lines, "===Per Plugin Configuration===", pluginLines(config, unloadable));
    addSection(lines, "===Further Settings===", settingLines(config));
    return lines;
}

}  // namespace Mediator
}  // namespace TargetAgent
