#include "CLogger.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Event.h>
#include <Poco/FileChannel.h>
#include <Poco/Format.h>
#include <Poco/FormattingChannel.h>
#include <Poco/NullChannel.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "CAsyncChannel.h"
#include "CConsoleChannel.h"
#include "CSocketChannel.h"
#include "ConfigProvider.h"

namespace TargetAgent {
namespace logger {

std::atomic<bool> CLogger::sSetUp{false};

const std::map<std::string, Poco::Message::Priority>& CLogger::levelNames() {
    static const std::map<std::string, Poco::Message::Priority> names{
        {"PRIO_FATAL", Poco::Message::PRIO_FATAL},
        {"PRIO_CRITICAL", Poco::Message::PRIO_CRITICAL},
        {"PRIO_ERROR", Poco::Message::PRIO_ERROR},
        {"PRIO_WARNING", Poco::Message::PRIO_WARNING},
        {"PRIO_NOTICE", Poco::Message::PRIO_NOTICE},
        {"PRIO_INFORMATION", Poco::Message::PRIO_INFORMATION},
        {"PRIO_DEBUG", Poco::Message::PRIO_DEBUG},
        {"PRIO_TRACE", Poco::Message::PRIO_TRACE}};
    return names;
}

bool CLogger::isLevelName(const std::string& name) { return levelNames().count(name) != 0; }

CLogger::CLogger(const Configuration::ConfigProvider& configuration)
    : mTargetAgentLogger(nullptr),
      mCommunicationLogger(nullptr),
      mConfigLogger(nullptr),
      mRecorderLogger(nullptr),
      mPluginLogger(nullptr),
      mRuntimeLogger(nullptr),
      mLogLevels(levelNames()),
      mConfiguration(configuration) {
    // Standard error never holds up the log writer (nor the stop, which waits for it).
    Poco::AutoPtr<CConsoleChannel> console(new CConsoleChannel());
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel("ta.log"));
    file->setProperty(Poco::FileChannel::PROP_ROTATION, rotationSize());
    file->setProperty(Poco::FileChannel::PROP_ARCHIVE, "timestamp");
    const uint64_t archives = mConfiguration.settings().fileArchives;
    if (archives > 0)
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, std::to_string(archives));
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel());

    // The splitter writes to its outputs in the order they are added: console, log reader, file.
    bool outputActive = false;
    if (isChannelActive("Console")) {
        splitter->addChannel(console);
        outputActive = true;
    }
    if (isChannelActive("Socket") && isSocketReaderActive()) {
        mSocketChannel = new CSocketChannel();
        splitter->addChannel(mSocketChannel);
        CSocketChannel* channel = mSocketChannel.get();
        mSocketThread = std::thread([channel] { channel->run(); });
        outputActive = true;
    }
    if (isChannelActive("File")) {
        splitter->addChannel(file);
        outputActive = true;
    }

    if (outputActive) {
        attachChain(Poco::AutoPtr<Poco::Channel>(splitter));
        applyLevel(mConfiguration.mLoggingLevel);
    } else {
        reportNoOutput();
    }

    // Fetched last, so that each copies the root's final channel and the level of its parent.
    mTargetAgentLogger = &Poco::Logger::get("TargetAgent");
    mCommunicationLogger = &Poco::Logger::get("TargetAgent.CommunicationHandler");
    mConfigLogger = &Poco::Logger::get("TargetAgent.ConfigProvider");
    mRecorderLogger = &Poco::Logger::get("TargetAgent.MessageRecorder");
    mPluginLogger = &Poco::Logger::get("TargetAgent.PluginProvider");
    mRuntimeLogger = &Poco::Logger::get("TargetAgent.RuntimeComponent");
    sSetUp.store(true, std::memory_order_release);
}

std::string CLogger::rotationSize() {
    // A test hook, not a setting: the tests rotate after a few lines instead of 10 MiB.
    const char* forTests = std::getenv("TA_TEST_LOG_ROTATION_SIZE");
    return forTests != nullptr && *forTests != '\0' ? forTests : "10 M";
}

bool CLogger::isSetUp() { return sSetUp.load(std::memory_order_acquire); }

// The channels stay attached to the root logger, so logging keeps working after this.
CLogger::~CLogger() {
    // The forwarding start-up thread must have finished before its thread object goes; it
    // ends at the latest after the start-up delay. The channel itself stays in the chain.
    if (mSocketThread.joinable()) mSocketThread.join();
}

void CLogger::attachChain(const Poco::AutoPtr<Poco::Channel>& outputs) {
    Poco::AutoPtr<CAsyncChannel> async(new CAsyncChannel(outputs));
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter());
    formatter->setProperty(Poco::PatternFormatter::PROP_PATTERN, "%Y-%m-%d %H:%M:%S %s: %t");
    Poco::AutoPtr<Poco::FormattingChannel> formatting(
        new Poco::FormattingChannel(formatter, async));
    Poco::Logger::root().setChannel(formatting);
}

void CLogger::applyLevel(const std::string& levelName) {
    // "TargetAgent" is first fetched here: with a valid name it copies the new root level.
    const auto level = mLogLevels.find(levelName);
    if (level != mLogLevels.end()) {
        Poco::Logger::root().setLevel(level->second);
        Poco::Logger::get("TargetAgent").warning(Poco::format("Set logging level %s", levelName));
    } else {
        Poco::Logger::get("TargetAgent").error(Poco::format("Invalid Log level: %s", levelName));
        Poco::Logger::root().setLevel(Poco::Message::PRIO_ERROR);
    }
}

void CLogger::reportNoOutput() {
    Poco::Logger::root().setChannel(new Poco::ConsoleChannel());
    Poco::Logger::get("Logger").warning(
        "You have chosen not to have any logging for target agent.");
    Poco::Logger::root().setChannel(new Poco::NullChannel());
}

bool CLogger::isChannelActive(const std::string& name) {
    for (const Configuration::ConfigChannel& channel : mConfiguration.mChannels)
        if (channel.mName == name) return channel.mActive;
    return false;
}

bool CLogger::isSocketReaderActive() {
    for (const Configuration::PluginConfigItem& plugin : mConfiguration.Plugins())
        if (plugin.mName.find("socket-reader-plugin") != std::string::npos) return true;
    return false;
}

void CLogger::drainOutputs(long timeoutMs) {
    Poco::Channel::Ptr chain = Poco::Logger::root().getChannel();
    // The asynchronous stage stands behind the formatter, or alone.
    if (auto* formatting = dynamic_cast<Poco::FormattingChannel*>(chain.get()))
        chain = formatting->getChannel();
    if (auto* async = dynamic_cast<CAsyncChannel*>(chain.get())) async->drain(timeoutMs);
}

}  // namespace logger
}  // namespace TargetAgent
