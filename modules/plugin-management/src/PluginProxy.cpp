#include "PluginProxy.h"

#include <Poco/Exception.h>
#include <dlfcn.h>
#include <pthread.h>

#include <memory>

#include "CAgentClock.h"
#include "CAgentMetrics.h"
#include "CBriefLock.h"
#include "CMessageRecorder.h"
#include "CPluginLibraryLocator.h"
#include "CPluginStates.h"
#include "CSenderSlots.h"
#include "ConfigProvider.h"
#include "LogWriter.h"
#include "TimestampProviderFactory.h"

namespace TargetAgent {
namespace PluginManagement {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;
using PluginInterface::TargetAgentPluginInterface;

namespace {

const char* const kFactorySymbol = TARGET_AGENT_PLUGIN_FACTORY_NAME;

// The source of every plugin's timestamp provider. It lives as long as the process, so the
// providers handed to plugins stay valid even after the proxy is gone.
TimestampProviderFactory& pluginTimestampFactory() {
    static TimestampProviderFactory* factory = new TimestampProviderFactory();
    return *factory;
}

// Runs one call into a plugin (or the recorder on its behalf). Whatever it throws is logged
// and stops only this call: the next plugin, and the caller's own work, go on.
template <typename Call>
void guarded(Call call) {
    try {
        call();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::PluginProvider);
    }
}

}  // namespace

PluginProxy::PluginProxy(const Configuration::ConfigProvider* configuration)
    : mConfiguration(configuration),
      mHostConnected(false),
      mBacklogPending(false),
      mHostSink(nullptr),
      mRecorder(nullptr),
      mPluginsStarted(false) {}

void PluginProxy::setHostSink(PluginInterface::CHostMessageSink* host) {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostSink = host;
    updateLive();
}

void PluginProxy::setMessageRecorder(MessageRecorder::CMessageRecorder* recorder) {
    Poco::Mutex::ScopedLock lock(mMutex);
    mRecorder = recorder;
    updateLive();
}

ETimeRef PluginProxy::configuredTimeReference() const {
    return mConfiguration != nullptr ? mConfiguration->mTimeReference : UP_TIME;
}

bool PluginProxy::isRecorderSwitchOn() const {
    return mConfiguration != nullptr && mConfiguration->isRecorderOn();
}

PluginProxy::~PluginProxy() {
    if (mStopThread.joinable()) mStopThread.join();
    mPluginInstances.clear();
}

void PluginProxy::initializePluginProvider() {
    LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_TRACE,
                   "Plugin Provider initialize begin");
    LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_INFORMATION, "Load plugins");
    loadPlugins();
    LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_INFORMATION,
                   "Set static plugins configuration");
    setPluginsConfig();
    LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_INFORMATION, "Start plugins");
    startPlugins();
    LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_TRACE,
                   "Plugin Provider initialize end");
}

void PluginProxy::deinitializePluginProvider() { stopPlugins(); }

bool PluginProxy::deinitializePluginProvider(std::chrono::milliseconds bound) {
    if (bound.count() <= 0 || !mPluginsStarted) {
        stopPlugins();
        return true;
    }
    mStopFinished = false;
    mStopThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "PluginStop");
        for (const auto& entry : mPluginInstances) {
            mStopping.store(entry.second);
            guarded([&] { entry.first->stop(); });
        }
        mStopping.store(nullptr);
        std::lock_guard<std::mutex> lock(mStopMutex);
        mStopFinished = true;
        mStopDone.notify_all();
    });
    std::unique_lock<std::mutex> lock(mStopMutex);
    if (!mStopDone.wait_for(lock, bound, [this] { return mStopFinished; })) {
        LogWriter::logf(LoggerId::PluginProvider, Poco::Message::PRIO_ERROR,
                        "Plugin %s did not stop within %Ld s; the shutdown goes on without it",
                        nameOf(mStopping.load()),
                        static_cast<Poco::Int64>(
                            std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
        return false;
    }
    lock.unlock();
    mStopThread.join();
    mPluginsStarted = false;
    return true;
}

std::string PluginProxy::nameOf(const Configuration::PluginConfigItem* item) {
    return item != nullptr ? item->mName : std::string("(unknown)");
}

std::string PluginProxy::pluginInCallback() const {
    const Configuration::PluginConfigItem* item = mInCallback.load();
    return item != nullptr ? item->mName : std::string();
}

template <typename Call>
void PluginProxy::callOnEventThread(const Configuration::PluginConfigItem* plugin,
                                    Call call) const {
    mInCallback.store(plugin, std::memory_order_relaxed);
    guarded(call);
    mInCallback.store(nullptr, std::memory_order_relaxed);
}

void PluginProxy::loadPlugins() {
    if (mConfiguration != nullptr) loadPlugins(mConfiguration->Plugins());
}

void PluginProxy::loadPlugins(const std::list<Configuration::PluginConfigItem>& items) {
    for (const Configuration::PluginConfigItem& item : items) {
        // The handle object is dropped after each item without unloading, so a registered
        // plugin's library stays loaded for the life of the process.
        Poco::SharedLibrary library;
        if (!loadLibrary(item, library)) {
            Metrics::pluginStates().record(item.mName, false);
            continue;
        }
        // A factory that throws ends the start-up on purpose: it is not caught here.
        TargetAgentPluginInterface* plugin = createPluginInstance(library);
        Metrics::pluginStates().record(item.mName, plugin != nullptr);
        if (plugin != nullptr)
            storePluginInList(plugin, &item);
        else
            library.unload();
    }
}

bool PluginProxy::loadLibrary(const Configuration::PluginConfigItem& item,
                              Poco::SharedLibrary& library) {
    std::unique_ptr<Poco::LibraryLoadException> firstFailure;
    for (const std::string& name : CPluginLibraryLocator().candidates(item.mLibraryPath)) {
        try {
            library.load(name);
        } catch (const Poco::LibraryLoadException& exception) {
            if (!firstFailure) firstFailure.reset(new Poco::LibraryLoadException(exception));
            continue;
        }
        LogWriter::logf(LoggerId::PluginProvider, Poco::Message::PRIO_WARNING,
                        "Loaded plugin %s with the following library name %s", item.mName,
                        item.mLibraryPath);
        LogWriter::logf(LoggerId::PluginProvider, Poco::Message::PRIO_INFORMATION,
                        "Plugin %s loaded from %s", item.mName, loadedFile(library, name));
        return true;
    }
    // The system's own message says best why the name as configured did not load.
    LogWriter::logException(LoggerId::PluginProvider, *firstFailure);
    return false;
}

std::string PluginProxy::loadedFile(Poco::SharedLibrary& library, const std::string& name) {
    // The system search may have found it anywhere; the factory's address tells where.
    Dl_info info;
    if (library.hasSymbol(kFactorySymbol) &&
        ::dladdr(library.getSymbol(kFactorySymbol), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return name;
}

TargetAgentPluginInterface* PluginProxy::createPluginInstance(Poco::SharedLibrary& library) {
    if (!library.hasSymbol(kFactorySymbol)) return nullptr;
    void* symbol = library.getSymbol(kFactorySymbol);
    if (symbol == nullptr) return nullptr;
    PluginInterface::CTimestampProvider* timestampProvider =
        pluginTimestampFactory().createTimestamp(configuredTimeReference());
    TargetAgentPluginFactory factory = reinterpret_cast<TargetAgentPluginFactory>(symbol);
    return factory(this, timestampProvider);
}

void PluginProxy::storePluginInList(TargetAgentPluginInterface* plugin,
                                    const Configuration::PluginConfigItem* item) {
    mPluginInstances.insert(std::make_pair(plugin, item));
}

void PluginProxy::setPluginsConfig() {
    for (const auto& entry : mPluginInstances)
        guarded([&] { entry.first->setConfiguration(entry.second->mProperties); });
}

void PluginProxy::startPlugins() {
    if (mPluginsStarted) {
        LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_ERROR,
                       "Plugin already started");
        return;
    }
    for (const auto& entry : mPluginInstances) guarded([&] { entry.first->start(); });
    mPluginsStarted = true;
}

void PluginProxy::stopPlugins() {
    if (!mPluginsStarted) {
        LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_ERROR,
                       "Try to stop plugin which is not running");
        return;
    }
    for (const auto& entry : mPluginInstances) guarded([&] { entry.first->stop(); });
    mPluginsStarted = false;
}

void PluginProxy::sendMessage(PluginInterface::MessageType type, int length,
                              unsigned char* payload) const {
    sendMessage(type, length, payload, 0);
}

void PluginProxy::sendMessage(PluginInterface::MessageType type, int length, unsigned char* payload,
                              unsigned long long timestamp) const {
    Metrics::metrics().pluginMessages.add(type);
    if (sendLive(type, length, payload, timestamp)) return;
    // Stamped under the lock: records reach the host (or the backlog) in the order of their
    // stamps.
    const PluginInterface::CBriefLock<Poco::Mutex> lock(mMutex);
    routeRecord(type, length, payload,
                timestamp != 0 ? timestamp : PluginInterface::CAgentClock::now());
}

bool PluginProxy::sendLive(PluginInterface::MessageType type, int length,
                           const unsigned char* payload, unsigned long long timestamp) const {
    using PluginInterface::CSenderSlots;
    if (length < 0) return false;
    PluginInterface::CSenderSlot* slot = CSenderSlots::mine();
    if (slot == nullptr) return false;
    // Inside the slot before the flag is read: a change of the way waits for this send.
    const CSenderSlots::Inside inside(*slot);
    if (!mLive.load(std::memory_order_acquire)) return false;
    // Only a proxy with a recorder has a backlog to divert to when the host is behind.
    return mHostSink->sendRecord(type, length, payload, timestamp, mRecorder != nullptr);
}

void PluginProxy::updateLive() const {
    const bool live =
        mHostConnected && !mBacklogPending && mHostSink != nullptr && !isRecorderSwitchOn();
    if (live || !mLive.load(std::memory_order_relaxed)) {
        mLive.store(live, std::memory_order_release);
        return;
    }
    mLive.store(false, std::memory_order_seq_cst);
    PluginInterface::CSenderSlots::waitUntilOutside();
}

void PluginProxy::routeRecord(PluginInterface::MessageType type, int length,
                              const unsigned char* payload, unsigned long long stamp) const {
    std::unique_ptr<ProtocolMessage> message(
        ProtocolMessage::create(type, length, payload, false, stamp));
    if (mHostConnected && !mBacklogPending && mHostSink != nullptr && mRecorder != nullptr &&
        !mHostSink->hasRoomFor(*message))
        startDiverting();
    const bool live = mHostConnected && !mBacklogPending;
    if (!live && mHostConnected) Metrics::metrics().messagesDiverted.add(1);
    if (!live || isRecorderSwitchOn()) {
        if (mRecorder != nullptr) guarded([&] { mRecorder->recordMessage(message.get(), false); });
    }
    if (live && mHostSink != nullptr) mHostSink->sendMessage(message.release());
}

void PluginProxy::startDiverting() const {
    // The sends under way go to the host first: the backlog begins behind them.
    mBacklogPending = true;
    updateLive();
    reportDivert();
    // Before the message that found no room is recorded: with recording on, the backlog
    // begins at the mark this sets.
    guarded([this] { mRecorder->resumeBuffering(); });
    mHostSink->requestDrainSignal();
}

void PluginProxy::reportDivert() const {
    // A host that stays slow makes a round of divert and replay every fraction of a second:
    // one line for all the rounds of a report interval.
    ++mDivertsUnreported;
    if (mDivertReported && mLastDivertReport.elapsed() < kDivertReportInterval) return;
    LogWriter::logf(LoggerId::PluginProvider, Poco::Message::PRIO_WARNING,
                    "The host takes messages slower than the plugins send them: they go to the "
                    "backlog until it has caught up (%u times since the last report)",
                    mDivertsUnreported);
    mDivertReported = true;
    mLastDivertReport.update();
    mDivertsUnreported = 0;
    mCatchUpReportDue = true;
}

void PluginProxy::onHostConnectionEstablished() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mHostConnected = true;
    mCatchUpReportDue = true;
    // The backlog goes first; plugins that send meanwhile are recorded behind it.
    mBacklogPending = mRecorder != nullptr;
    replayBacklogStep();
    updateLive();
    for (const auto& entry : mPluginInstances)
        callOnEventThread(entry.second, [&] { entry.first->onHostConnectionEstablished(); });
}

void PluginProxy::onHostQueueDrained() {
    Poco::Mutex::ScopedLock lock(mMutex);
    replayBacklogStep();
}

bool PluginProxy::isBacklogPending() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    return mHostConnected && mBacklogPending;
}

void PluginProxy::replayBacklogStep() {
    if (!mHostConnected || !mBacklogPending) return;
    for (;;) {
        const size_t allowance = mHostSink != nullptr
                                     ? mHostSink->replayAllowance()
                                     : PluginInterface::CHostMessageSink::kUnboundedStep;
        if (allowance > 0 && !replayNextPart(allowance)) {
            mBacklogPending = false;
            updateLive();
            if (mCatchUpReportDue)
                LogWriter::log(LoggerId::PluginProvider, Poco::Message::PRIO_INFORMATION,
                               "Backlog replayed: plugin messages go to the host again");
            mCatchUpReportDue = false;
            return;
        }
        if (mHostSink != nullptr && mHostSink->requestDrainSignal()) return;
        // A sink without a drain signal has room for the whole replay now; one that has no
        // room and no signal leaves the rest to the next connection.
        if (allowance == 0) return;
    }
}

bool PluginProxy::replayNextPart(size_t maxBytes) {
    // A replay that fails goes no further: the live stream must not wait for it.
    bool left = false;
    guarded([&] { left = mRecorder->replaySome(maxBytes); });
    return left;
}

void PluginProxy::onHostConnectionLost() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // A backlog still pending simply goes on for the next host; only a live stream needs a
    // new start for the backlog.
    if (mRecorder != nullptr && !mBacklogPending) guarded([this] { mRecorder->resumeBuffering(); });
    // Cleared before the plugins hear of it: what they send from their callback is kept for
    // the next host instead of going to a connection that is already gone.
    mHostConnected = false;
    mBacklogPending = false;
    updateLive();
    for (const auto& entry : mPluginInstances)
        callOnEventThread(entry.second, [&] { entry.first->onHostConnectionLost(); });
}

void PluginProxy::onMessageReceived(const ProtocolMessage* message) {
    // A record whose payload could not be allocated reads as type 0 with no payload; it is
    // not a message of type 0.
    if (message == nullptr || !message->isValid()) return;
    const PluginInterface::MessageType type = message->getMessageType();
    for (const auto& entry : mPluginInstances) {
        bool delivered = false;
        callOnEventThread(entry.second, [&] {
            if (entry.first->getMessageType() != type) return;
            delivered = true;
            entry.first->onMessageReceived(message->getMessageLength(), message->getPayloadData());
        });
        if (delivered) return;
    }
}

}  // namespace PluginManagement
}  // namespace TargetAgent
