#ifndef TARGET_AGENT_MEDIATOR_C_TARGET_AGENT_RUNTIME_H
#define TARGET_AGENT_MEDIATOR_C_TARGET_AGENT_RUNTIME_H

#include <Poco/SharedPtr.h>

#include <atomic>
#include <memory>
#include <mutex>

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

namespace Mediator {

// The process-wide mediator: owns every component and is the only way components reach
// one another. Accessors answer null before a component is created and after shutdown()
// has released it.
class CTargetAgentRuntime {
public:
    static CTargetAgentRuntime* getUniqueInstance();

    virtual ~CTargetAgentRuntime();

    void run();
    void shutdown();

    Configuration::ConfigProvider* getConfigProvider();
    PluginManagement::PluginProxy* getPluginManager() const;
    Communicator::ComController* getComController();
    MessageRecorder::CMessageRecorder* getMessageRecorder();
    logger::CLogger* getLogger() const;

    // The agent-wide timestamp source; ProtocolMessage takes a copy for each request.
    Poco::SharedPtr<PluginInterface::CTimestampProvider> mTimestampProvider;

private:
    CTargetAgentRuntime() = default;

    Poco::SharedPtr<Configuration::ConfigProvider> mConfigProvider;
    std::atomic<PluginManagement::PluginProxy*> mPluginManager{nullptr};
    Poco::SharedPtr<Communicator::ComController> mComController;
    Poco::SharedPtr<MessageRecorder::CMessageRecorder> mMessageRecorder;
    std::atomic<logger::CLogger*> mLogger{nullptr};

    static std::unique_ptr<CTargetAgentRuntime> single;
    static std::once_flag m_onceFlag;
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
