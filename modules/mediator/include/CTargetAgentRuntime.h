#ifndef TARGET_AGENT_MEDIATOR_C_TARGET_AGENT_RUNTIME_H
#define TARGET_AGENT_MEDIATOR_C_TARGET_AGENT_RUNTIME_H

#include <Poco/SharedPtr.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace PluginManagement {
class PluginProxy;
}
namespace Communicator {
class ComController;
}
namespace MessageRecorder {
class CMessageRecorder;
}
namespace logger {
class CLogger;
}
namespace PluginInterface {
class CTimestampProvider;
}
namespace Monitoring {
class CMonitoringServer;
}

namespace Mediator {

// The process-wide mediator: owns every component and is the only way components reach
// one another. Accessors answer null before a component is created and after shutdown()
// has released it.
class CTargetAgentRuntime {
public:
    static CTargetAgentRuntime* getUniqueInstance();

    virtual ~CTargetAgentRuntime();

    // The configuration file run() reads instead of conf.xml of the working directory.
    void setConfigurationFile(const std::string& path);
    // Builds and starts the components; an exception ends it where it occurs and leaves the
    // components built so far in place.
    void run();
    // Stops recording, the plugins and the communication, then releases the plugin proxy and
    // the logger set-up.
    void shutdown();

    Configuration::ConfigProvider* getConfigProvider();
    PluginManagement::PluginProxy* getPluginManager() const;
    Communicator::ComController* getComController();
    MessageRecorder::CMessageRecorder* getMessageRecorder();
    logger::CLogger* getLogger() const;

private:
    // How long the shutdown waits for the event loop's handler of the moment.
    static std::chrono::milliseconds eventLoopWait(std::chrono::seconds pluginStopBound);

    CTargetAgentRuntime() = default;

    void reportConfiguration();
    // The health and metrics server, when Monitoring.HttpPort asks for one.
    void startMonitoring();
    // Tells the service manager (if one started the agent) that the start-up has finished.
    void reportReady();

    std::string mConfigurationFile;
    Poco::SharedPtr<Configuration::ConfigProvider> mConfigProvider;
    // Other threads read the proxy and the logger through the accessors while shutdown()
    // releases them, hence atomics that are cleared before the object is deleted.
    std::atomic<PluginManagement::PluginProxy*> mPluginManager{nullptr};
    Poco::SharedPtr<Communicator::ComController> mComController;
    Poco::SharedPtr<MessageRecorder::CMessageRecorder> mMessageRecorder;
    std::atomic<logger::CLogger*> mLogger{nullptr};
    std::unique_ptr<Monitoring::CMonitoringServer> mMonitoringServer;

public:
    // The agent-wide timestamp source, installed as the agent clock that stamps records.
    Poco::SharedPtr<PluginInterface::CTimestampProvider> mTimestampProvider;

private:
    static std::unique_ptr<CTargetAgentRuntime> single;
    static std::once_flag m_onceFlag;
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
