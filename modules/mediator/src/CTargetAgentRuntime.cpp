#include "CTargetAgentRuntime.h"

#include <Poco/Exception.h>
#include <Poco/Message.h>

#include <algorithm>
#include <chrono>

#include "CAgentClock.h"
#include "CBufferingHandler.h"
#include "CConfigurationReport.h"
#include "CLogger.h"
#include "CMonitoringServer.h"
#include "COfflineRecorder.h"
#include "CServiceManager.h"
#include "ComController.h"
#include "ConfigProvider.h"
#include "LogWriter.h"
#include "PluginProxy.h"
#include "TimestampProviderFactory.h"

namespace TargetAgent {
namespace Mediator {

using logger::LoggerId;
using logger::LogWriter;

namespace {
const Poco::Message::Priority kInfo = Poco::Message::PRIO_INFORMATION;
// How long the report of a finished start-up waits for the host port to listen.
const long kHostPortWaitMs = 10000;
}  // namespace

std::unique_ptr<CTargetAgentRuntime> CTargetAgentRuntime::single;
std::once_flag CTargetAgentRuntime::m_onceFlag;

CTargetAgentRuntime* CTargetAgentRuntime::getUniqueInstance() {
    std::call_once(m_onceFlag, [] { single.reset(new CTargetAgentRuntime()); });
    return single.get();
}

// The plugin proxy and the logger set-up are released by shutdown(), not here.
CTargetAgentRuntime::~CTargetAgentRuntime() {
    PluginInterface::CAgentClock::install(Poco::SharedPtr<PluginInterface::CTimestampProvider>());
    mTimestampProvider.reset();
    mMessageRecorder.reset();
    mComController.reset();
    mConfigProvider.reset();
}

void CTargetAgentRuntime::run() {
    mConfigProvider = new Configuration::ConfigProvider();
    mConfigProvider->setConfigurationFile(mConfigurationFile);
    mConfigProvider->initialize();

    // The factory keeps every source it made, so it lives as long as the process.
    static PluginManagement::TimestampProviderFactory* timestampFactory =
        new PluginManagement::TimestampProviderFactory();
    mTimestampProvider = timestampFactory->createTimestamp(mConfigProvider->mTimeReference);
    PluginInterface::CAgentClock::install(
        mTimestampProvider, mConfigProvider->mTimeReference == PluginManagement::UP_TIME);

    mLogger = new logger::CLogger(*mConfigProvider);
    reportConfiguration();

    mPluginManager = new PluginManagement::PluginProxy(mConfigProvider.get());
    LogWriter::log(LoggerId::RuntimeComponent, kInfo, "Plugin Proxy created");

    // The recorders replay to the controller, so it comes first.
    mComController =
        new Communicator::ComController(mConfigProvider->TCPPort(), mConfigProvider->settings());

    Poco::SharedPtr<MessageRecorder::CMessageRecorder> recorder;
    if (mConfigProvider->isRecorderOn())
        recorder =
            new MessageRecorder::COfflineRecorder(mConfigProvider.get(), mComController.get());
    else
        recorder =
            new MessageRecorder::CBufferingHandler(mConfigProvider.get(), mComController.get());
    recorder->startRecording();
    mMessageRecorder = recorder;

    // The components meet at interfaces; this is where they are wired together.
    PluginManagement::PluginProxy* proxy = mPluginManager.load();
    proxy->setHostSink(mComController.get());
    proxy->setMessageRecorder(mMessageRecorder.get());
    mComController->setConnectionStatusNotifier(proxy);
    proxy->initializePluginProvider();
    LogWriter::log(LoggerId::RuntimeComponent, kInfo, "Plugin Manager Initialized");

    mComController->start();
    LogWriter::log(LoggerId::RuntimeComponent, kInfo, "Communication Handler Started");
    startMonitoring();
    reportReady();
}

void CTargetAgentRuntime::startMonitoring() {
    const Configuration::OptionalSettings& settings = mConfigProvider->settings();
    if (settings.monitoringHttpPort == 0) return;
    // Rather no server than one in plain text when its TLS cannot be set up (logged).
    if (settings.metricsTls() && mComController->tlsUnusable()) return;
    std::unique_ptr<Monitoring::CMonitoringServer> server(
        new Monitoring::CMonitoringServer(mComController->eventLoopPulse()));
    if (server->start(settings.monitoringBindAddress,
                      static_cast<unsigned short>(settings.monitoringHttpPort),
                      settings.metricsTls() ? mComController->tlsContext() : nullptr,
                      static_cast<int>(settings.tlsHandshakeTimeoutSeconds * 1000)))
        mMonitoringServer = std::move(server);
}

void CTargetAgentRuntime::reportReady() {
    if (!ServiceManager::CServiceManager::notifying()) return;
    // The host port opens on the connection server's thread, which retries a port that is
    // taken; a start-up that cannot get it is still reported, with an error line.
    if (!mComController->waitUntilHostPortListens(kHostPortWaitMs))
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                       "Reporting ready while the host port does not listen yet");
    ServiceManager::CServiceManager::notifyReady();
}

void CTargetAgentRuntime::reportConfiguration() {
    LogWriter::log(LoggerId::CommunicationHandler, kInfo, "Zelk Target Agent Started");
    for (const CConfigurationReport::Line& line : CConfigurationReport::lines(*mConfigProvider))
        LogWriter::log(line.logger, kInfo, line.text);
    LogWriter::log(LoggerId::RuntimeComponent, kInfo, "Target Agent Main Loop");
    LogWriter::log(LoggerId::RuntimeComponent, kInfo, "XML Configuration successfully loaded");
    // A typo in a key leaves the setting at its default without a word otherwise.
    for (const Configuration::ConfigProblem& unused : mConfigProvider->findUnusedElements())
        LogWriter::logf(LoggerId::ConfigProvider, Poco::Message::PRIO_WARNING,
                        "Configuration element %s ignored: %s", unused.key, unused.text);
}

void CTargetAgentRuntime::shutdown() {
    ServiceManager::CServiceManager::notifyStopping();
    // Plugins get a bounded time to stop, their callbacks on the event loop included; one that
    // does not return is left behind, and the process ends without it.
    const std::chrono::seconds bound(mConfigProvider->settings().pluginStopTimeoutSeconds);
    // An empty recorder or controller (run() ended early) raises NullPointerException here.
    // The host connection closes first: what was handed to it and not written is known
    // then, and a kept backlog keeps exactly that for the next run.
    bool loopIdle = mComController->stop(eventLoopWait(bound));
    mMessageRecorder->stopRecording();
    bool pluginsStopped = true;
    if (PluginManagement::PluginProxy* proxy = mPluginManager.load())
        pluginsStopped = proxy->deinitializePluginProvider(bound);

    // From here on the accessors answer null; an event handler that fetched the proxy before
    // finishes before the proxy goes.
    PluginManagement::PluginProxy* proxy = mPluginManager.exchange(nullptr);
    mComController->setConnectionStatusNotifier(nullptr);
    if (loopIdle) loopIdle = mComController->waitForIdleEventLoop(eventLoopWait(bound));
    if (!loopIdle)
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "Plugin %s has not returned from a call on the communication thread "
                        "within %Ld s; the shutdown goes on without it",
                        proxy != nullptr && !proxy->pluginInCallback().empty()
                            ? proxy->pluginInCallback()
                            : std::string("(unknown)"),
                        static_cast<Poco::Int64>(eventLoopWait(bound).count() / 1000));
    // A plugin still running in the proxy keeps it to the end of the process.
    if (pluginsStopped && loopIdle) delete proxy;

    // Logging goes through Poco's registry loggers, never through this object, so clearing
    // the pointer first is enough for late log calls on other threads.
    delete mLogger.exchange(nullptr);
    if (mMonitoringServer) mMonitoringServer->stop();
}

std::chrono::milliseconds CTargetAgentRuntime::eventLoopWait(std::chrono::seconds bound) {
    // Zero is no bound; otherwise the event handler of the moment gets the plugins' time, at
    // least a second however long their stop took.
    if (bound.count() == 0) return std::chrono::milliseconds(0);
    return std::max<std::chrono::milliseconds>(bound, std::chrono::seconds(1));
}

void CTargetAgentRuntime::setConfigurationFile(const std::string& path) {
    mConfigurationFile = path;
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
