#include "ConfigProvider.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <iostream>
#include <limits>
#include <string>

#include "CKnownKeys.h"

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
// A recording file size limit in MiB: beyond 1 TiB no file system here holds the file, and a
// negative size means nothing; both are as wrong as a value that does not parse.
int toFileSizeLimit(int value) {
    const int kMaxFileSizeLimitMiB = 1 << 20;
    if (value < 0 || value > kMaxFileSizeLimitMiB)
        throw Poco::RangeException("Recorder.fileSizeLimit is not within 0..1048576 (MiB)",
                                   std::to_string(value));
    return value;
}
// Optional numbers are unsigned decimals within a range; "-1" or "1.5" is as wrong as "abc".
uint64_t parseUnsigned(const std::string& key, const std::string& text, uint64_t min,
                       uint64_t max) {
    Poco::UInt64 value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        !Poco::NumberParser::tryParseUnsigned64(text, value))
        throw Poco::SyntaxException(key + " is not a whole number", text);
    if (value < min || value > max)
        throw Poco::RangeException(
            key + " is not within " + std::to_string(min) + ".." + std::to_string(max), text);
    return value;
}

// A file mode in octal ("0640", "640"): owner read and write, at most read for group and others.
uint64_t parseFileMode(const std::string& key, const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        throw Poco::SyntaxException(key + " is not an octal file mode", text);
    const uint64_t mode = std::stoull(text, nullptr, 8);
    if ((mode & OptionalSettings::kRequiredFileMode) != OptionalSettings::kRequiredFileMode ||
        (mode & ~OptionalSettings::kAllowedFileMode) != 0)
        throw Poco::RangeException(
            key + " must give the owner read and write and others at most read (0600..0644)", text);
    return mode;
}

// Bounds of the optional settings: sizes up to 1 TiB, durations up to 24 days (a socket
// time-out in milliseconds must fit 31 bits).
const uint64_t kMaxMiB = uint64_t(1) << 20;
const uint64_t kMaxSeconds = 2000000;
const uint64_t kMaxCount = 1000000;
// Each host served takes two threads and a descriptor.
const uint64_t kMaxHosts = 64;

void printException(const Poco::Exception& exception) {
    std::cout << "initialize::" << kInitializeHandlerLine << "::Exception"
              << exception.displayText() << std::endl;
}

std::string describe(const Poco::Exception& exception) {
    if (dynamic_cast<const Poco::NotFoundException*>(&exception) != nullptr) return "missing";
    return exception.displayText();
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
        load();
    } catch (Poco::Exception& exception) {
        printException(exception);
    }
}

void ConfigProvider::load() { initializePlugins(initializeGlobal()); }

std::vector<ConfigProblem> ConfigProvider::findProblems(const ValueCheck& checkValues) const {
    // A scratch reader, so that this object keeps what the agent itself would use.
    ConfigProvider reader;
    std::vector<ConfigProblem> problems, unused;
    if (!readEveryKey(reader, problems, unused)) return problems;
    problems.insert(problems.end(), unused.begin(), unused.end());
    if (checkValues) checkValues(reader, problems);
    return problems;
}

std::vector<ConfigProblem> ConfigProvider::findUnusedElements() const {
    ConfigProvider reader;
    std::vector<ConfigProblem> problems, unused;
    readEveryKey(reader, problems, unused);
    return unused;
}

bool ConfigProvider::readEveryKey(ConfigProvider& reader, std::vector<ConfigProblem>& problems,
                                  std::vector<ConfigProblem>& unused) const {
    reader.mConfigFilePath = mConfigFilePath;
    if (!Poco::File(reader.configurationFile()).exists()) {
        problems.push_back({reader.configurationFile(), "file not found"});
        return false;
    }
    CKnownKeys known;
    reader.mProblems = &problems;
    reader.mKnownKeys = &known;
    bool read = true;
    try {
        Poco::AutoPtr<Poco::Util::XMLConfiguration> config = reader.initializeGlobal();
        reader.initializePlugins(config);
        unused = known.findUnused(*config);
    } catch (Poco::Exception& exception) {  // only the file itself fails this way
        problems.push_back({reader.configurationFile(), exception.displayText()});
        read = false;
    }
    reader.mProblems = nullptr;
    reader.mKnownKeys = nullptr;
    return read;
}

void ConfigProvider::noteKey(const std::string& key) {
    if (mKnownKeys != nullptr) mKnownKeys->add(key);
}

void ConfigProvider::noteFreeSection(const std::string& key) {
    if (mKnownKeys != nullptr) mKnownKeys->addFreeSection(key);
}

void ConfigProvider::readKey(const std::string& key, const std::function<void()>& read) {
    noteKey(key);
    if (mProblems == nullptr) return read();
    try {
        read();
    } catch (Poco::Exception& exception) {
        // A key read twice (Path, a repeated element) is reported once.
        if (mProblems->empty() || mProblems->back().key != key)
            mProblems->push_back({key, describe(exception)});
    }
}

std::string ConfigProvider::configurationFile() const {
    if (!mConfigFilePath.empty()) return mConfigFilePath;
    return Poco::Path(Poco::Path::current()).setFileName(mConfigFileName).toString();
}

Poco::Path ConfigProvider::findConfigurationFile(const std::string& name) const {
    // Only the working directory is searched; when the file is not there the directory itself
    // comes back and loading it fails.
    Poco::Path path(Poco::Path::current());
    Poco::Path::find(path.toString(), name, path);
    return path;
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ConfigProvider::initializeGlobal() {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> config(new Poco::Util::XMLConfiguration(
        mConfigFilePath.empty() ? findConfigurationFile(mConfigFileName).toString()
                                : mConfigFilePath));

    // Every read below throws on a missing key or a value that does not parse; the values read
    // before it stay, the rest keep their defaults.
    ConfigView network = config->createView("Network");
    readKey("Network.Port", [&] { mTcpPort = toPort(network->getInt("Port")); });

    ConfigView channels = config->createView("Logging.Channels");
    noteKey("Logging.Channels");  // its elements are the channels, whatever their names
    Keys channelNames;
    channels->keys(channelNames);
    for (const std::string& name : channelNames) {
        const std::string key = name + ".ChannelActive";
        readKey("Logging.Channels." + key, [&] {
            ConfigChannel channel;
            channel.mActive = channels->getBool(key);
            channel.mName = name;
            mChannels.push_back(channel);
        });
    }

    ConfigView logging = config->createView("Logging");
    readKey("Logging.LoggingLevel", [&] { mLoggingLevel = logging->getString("LoggingLevel"); });

    ConfigView recorder = config->createView("Recorder");
    readKey("Recorder.enabled", [&] { mRecorderEnabled = recorder->getBool("enabled"); });
    readKey("Recorder.fileSizeLimit",
            [&] { mFileSizeLimit = toFileSizeLimit(recorder->getInt("fileSizeLimit")); });
    readKey("Recorder.doCreateOutputPath",
            [&] { mDoCreateOutputPath = recorder->getBool("doCreateOutputPath"); });
    readKey("Recorder.filePrefix", [&] { mFilePrefix = recorder->getString("filePrefix"); });
    readKey("Recorder.targetDirPath",
            [&] { mTargetDirPath = recorder->getString("targetDirPath"); });

    ConfigView units = config->createView("Units");
    readKey("Units.TimeReference", [&] { readTimeReference(units->getString("TimeReference")); });

    readOptionalSettings(*config);
    return config;
}

void ConfigProvider::readOptionalKey(const Poco::Util::AbstractConfiguration& config,
                                     const std::string& key, const std::function<void()>& read) {
    noteKey(key);
    if (!config.hasProperty(key)) return;
    try {
        read();
    } catch (Poco::Exception& exception) {
        if (mProblems != nullptr)
            mProblems->push_back({key, describe(exception)});
        else if (mConsoleReports)
            printException(exception);
    }
}

void ConfigProvider::readOptionalSettings(const Poco::Util::AbstractConfiguration& config) {
    OptionalSettings& settings = mSettings;
    const auto number = [&](const std::string& key, uint64_t& target, uint64_t min, uint64_t max) {
        readOptionalKey(config, key, [&] {
            target = parseUnsigned(key, Poco::trim(config.getRawString(key)), min, max);
        });
    };
    const auto text = [&](const std::string& key, std::string& target) {
        readOptionalKey(config, key, [&] { target = Poco::trim(config.getString(key)); });
    };
    const auto onOff = [&](const std::string& key, bool& target) {
        readOptionalKey(config, key, [&] {
            const std::string text = Poco::trim(config.getRawString(key));
            bool value = false;
            if (!Poco::NumberParser::tryParseBool(text, value))
                throw Poco::SyntaxException(key + " is not a boolean (true/false, yes/no, on/off)",
                                            text);
            target = value;
        });
    };
    number("Network.SendQueueLimit", settings.sendQueueLimitMiB, 0, kMaxMiB);
    number("Network.MaxPayloadSize", settings.maxPayloadSizeMiB, 1, kMaxMiB);
    number("Network.DeadHostTimeout", settings.deadHostTimeoutSeconds, 0, kMaxSeconds);
    text("Network.BindAddress", settings.hostBindAddress);
    number("Network.SocketUnsentLimit", settings.socketUnsentLimitKiB, 0, kMaxMiB);
    number("Network.MaxHosts", settings.maxHosts, 1, kMaxHosts);
    number("Network.ObserverQueueLimit", settings.observerQueueLimitMiB, 1, kMaxMiB);
    onOff("Network.ObserverMessagesToPlugins", settings.observerMessagesToPlugins);
    text("Recorder.bufferDirPath", settings.bufferDirPath);
    number("Recorder.bufferSizeLimit", settings.bufferSizeLimitMiB, 0, kMaxMiB);
    number("Recorder.totalSizeLimit", settings.totalSizeLimitMiB, 0, kMaxMiB);
    readOptionalKey(config, "Recorder.fileMode", [&] {
        settings.recordingFileMode = parseFileMode(
            "Recorder.fileMode", Poco::trim(config.getRawString("Recorder.fileMode")));
    });
    number("Recorder.keepFreePercent", settings.keepFreePercent, 0, 99);
    number("Logging.FileArchives", settings.fileArchives, 0, kMaxCount);
    number("CommandAndControl.IdleTimeout", settings.controlIdleTimeoutSeconds, 0, kMaxSeconds);
    number("CommandAndControl.MaxClients", settings.controlMaxClients, 1, kMaxCount);
    text("CommandAndControl.BindAddress", settings.controlBindAddress);
    number("Plugins.StopTimeout", settings.pluginStopTimeoutSeconds, 0, kMaxSeconds);
    number("Monitoring.HttpPort", settings.monitoringHttpPort, 0, 65535);
    text("Monitoring.BindAddress", settings.monitoringBindAddress);
    text("Tls.CertificateFile", settings.tlsCertificateFile);
    text("Tls.PrivateKeyFile", settings.tlsPrivateKeyFile);
    text("Tls.ClientCaFile", settings.tlsClientCaFile);
    text("Tls.AllowedSubjects", settings.tlsAllowedSubjects);
    onOff("Tls.HostPort", settings.tlsHostPort);
    onOff("Tls.CommandAndControl", settings.tlsCommandControl);
    onOff("Tls.Metrics", settings.tlsMetrics);
    number("Tls.HandshakeTimeout", settings.tlsHandshakeTimeoutSeconds, 1, 600);
}

void ConfigProvider::readTimeReference(const std::string& text) {
    if (text == "UP_TIME")
        mTimeReference = PluginManagement::UP_TIME;
    else if (text == "ABSOLUTE_SYSTEM_TIME")
        mTimeReference = PluginManagement::ABSOLUTE_SYSTEM_TIME;
    else if (mProblems != nullptr)  // the agent keeps UP_TIME silently; a check points it out
        mProblems->push_back(
            {"Units.TimeReference", "unknown time reference \"" + text + "\", UP_TIME is used"});
}

void ConfigProvider::initializePlugins(Poco::AutoPtr<Poco::Util::XMLConfiguration> config) {
    ConfigView plugins = config->createView("Plugin");
    noteFreeSection("Plugin");  // what a plugin's element holds is the plugin's business
    Keys pluginNames;
    plugins->keys(pluginNames);
    for (const std::string& name : pluginNames) {
        Keys childNames;
        plugins->keys(name, childNames);
        PluginConfigItem item;
        item.mName = name;
        const std::string pathKey = name + ".Path[@attr]";
        readKey("Plugin." + pathKey, [&] { item.mLibraryPath = plugins->getString(pathKey); });
        for (const std::string& child : childNames) {
            const std::string key = name + "." + child + "[@attr]";
            readKey("Plugin." + key, [&] {
                item.mProperties.insert({child, plugins->getString(key)});
            });
        }
        // A plugin joins the list only once all of its children have been read.
        mPlugins.push_back(item);
    }
}

}  // namespace Configuration
}  // namespace TargetAgent
