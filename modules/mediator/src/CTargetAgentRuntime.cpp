#include "CTargetAgentRuntime.h"

#include <Poco/Exception.h>

#include "CBufferingHandler.h"
#include "CLogger.h"
#include "COfflineRecorder.h"
#include "ComController.h"
#include "ConfigProvider.h"
#include "PluginProxy.h"
#include "TimestampProviderFactory.h"

namespace TargetAgent {
namespace Mediator {

std::unique_ptr<CTargetAgentRuntime> CTargetAgentRuntime::single;
std::once_flag CTargetAgentRuntime::m_onceFlag;

CTargetAgentRuntime* CTargetAgentRuntime::getUniqueInstance() {
    std::call_once(m_onceFlag, [] { single.reset(new CTargetAgentRuntime()); });
    return single.get();
}

CTargetAgentRuntime::~CTargetAgentRuntime() {}

// Placeholder start-up order; the configuration report and the rest land with the
// foundation work.
void CTargetAgentRuntime::run() {
    mConfigProvider = new Configuration::ConfigProvider();
    mConfigProvider->initialize();
    static PluginManagement::TimestampProviderFactory* factory =
        new PluginManagement::TimestampProviderFactory();
    mTimestampProvider = factory->createTimestamp(mConfigProvider->mTimeReference);
    mLogger = new logger::CLogger();
    mPluginManager = new PluginManagement::PluginProxy();
    mComController = new Communicator::ComController();
    MessageRecorder::CMessageRecorder* recorder = nullptr;
    if (mConfigProvider->isRecorderOn())
        recorder = new MessageRecorder::COfflineRecorder();
    else
        recorder = new MessageRecorder::CBufferingHandler();
    recorder->startRecording();
    mMessageRecorder = recorder;
    mPluginManager.load()->initializePluginProvider();
    mComController->start();
}

void CTargetAgentRuntime::shutdown() {
    mMessageRecorder->stopRecording();
    mPluginManager.load()->deinitializePluginProvider();
    mComController->stop();
    delete mPluginManager.exchange(nullptr);
    delete mLogger.exchange(nullptr);
}

Configuration::ConfigProvider* CTargetAgentRuntime::getConfigProvider() {
    return mConfigProvider.get();
}
PluginManagement::PluginProxy* CTargetAgentRuntime::getPluginManager() const {
    return mPluginManager.load();
}
Communicator::ComController* CTargetAgentRuntime::getComController() {
    return mComController.get();
}
MessageRecorder::CMessageRecorder* CTargetAgentRuntime::getMessageRecorder() {
    return mMessageRecorder.get();
}
logger::CLogger* CTargetAgentRuntime::getLogger() const { return mLogger.load(); }

}  // namespace Mediator
}  // namespace TargetAgent
